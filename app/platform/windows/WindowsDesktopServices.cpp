// SPDX-License-Identifier: GPL-3.0-or-later
// PlaySound from the executable's resources, keyboard layouts, the taskbar and the system menu.
#include "WindowsDesktopServices.h"

// Without WIN32_LEAN_AND_MEAN this brings in mmsystem.h too (PlaySound).
#include <dwmapi.h>
#include <windows.h>

namespace vzp {

namespace {

HWND toHwnd(NativeWindow window) {
    return reinterpret_cast<HWND>(window);
}

// The item's text arrives as UTF-8; the ANSI menu call would read it in the system's code
// page, which shows the Cyrillic only on a Russian-locale system, so the text goes in as UTF-16.
std::wstring fromUtf8(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int wideSize = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (wideSize <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), wideSize);
    return wide;
}

std::string toUtf8(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    const int narrowSize =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (narrowSize <= 0) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(narrowSize), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, narrow.data(), narrowSize, nullptr, nullptr);
    return narrow;
}

// Position -1 with MF_BYPOSITION appends at the end of the menu.
constexpr UINT EndOfMenu = static_cast<UINT>(-1);

} // namespace

WindowsDesktopServices::WindowsDesktopServices(HINSTANCE__* resourceModule)
    : m_resourceModule(resourceModule != nullptr ? resourceModule : GetModuleHandleW(nullptr)) {}

void WindowsDesktopServices::playSoundResource(const std::string& name) {
    // No SND_NODEFAULT: a missing resource plays the system's default sound instead.
    PlaySoundA(name.c_str(), m_resourceModule, SND_RESOURCE | SND_ASYNC);
}

void WindowsDesktopServices::activateKeyboardLayout(const std::string& layoutId) {
    LoadKeyboardLayoutA(layoutId.c_str(), KLF_ACTIVATE);
}

void WindowsDesktopServices::appendSystemMenuSeparator(NativeWindow window, int id) {
    if (HMENU menu = GetSystemMenu(toHwnd(window), FALSE)) {
        InsertMenuA(menu, EndOfMenu, MF_BYPOSITION | MF_SEPARATOR, static_cast<UINT_PTR>(id),
                    nullptr);
    }
}

void WindowsDesktopServices::appendSystemMenuItem(NativeWindow window, int id,
                                                  const std::string& text) {
    if (HMENU menu = GetSystemMenu(toHwnd(window), FALSE)) {
        const std::wstring wide = fromUtf8(text);
        InsertMenuW(menu, EndOfMenu, MF_BYPOSITION | MF_STRING, static_cast<UINT_PTR>(id),
                    wide.c_str());
    }
}

std::vector<SystemMenuItem> WindowsDesktopServices::systemMenuItems(NativeWindow window) const {
    // The window's own menu as Windows holds it, so the stand-in offers exactly what the title
    // bar's menu does, in its order and in the system's language.
    std::vector<SystemMenuItem> items;
    HMENU menu = GetSystemMenu(toHwnd(window), FALSE);
    if (menu == nullptr) {
        return items;
    }
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) {
            continue;
        }
        if ((info.fType & MFT_SEPARATOR) != 0) {
            items.push_back({static_cast<int>(info.wID), {}, true});
            continue;
        }
        // Greyed items (Restore, Size and Move of a maximized window) are not offered, nor
        // pictures: the stand-in shows text.
        if ((info.fState & MFS_DISABLED) != 0 || (info.fType & (MFT_BITMAP | MFT_OWNERDRAW)) != 0) {
            continue;
        }
        wchar_t text[256] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        std::wstring label;
        for (const wchar_t* c = text; *c != L'\0' && *c != L'\t'; ++c) {
            if (*c == L'&' && c[1] != L'&') {
                continue; // the mnemonic's marker; "&&" is a literal ampersand
            }
            if (*c == L'&') {
                ++c;
            }
            label += *c;
        }
        items.push_back({static_cast<int>(info.wID), toUtf8(label), false});
    }
    // Drop separators left at the edges or doubled by the items skipped.
    std::vector<SystemMenuItem> tidy;
    for (const SystemMenuItem& item : items) {
        if (item.separator && (tidy.empty() || tidy.back().separator)) {
            continue;
        }
        tidy.push_back(item);
    }
    if (!tidy.empty() && tidy.back().separator) {
        tidy.pop_back();
    }
    return tidy;
}

NativeWindow WindowsDesktopServices::findTaskbar() {
    return reinterpret_cast<NativeWindow>(FindWindowA("Shell_TrayWnd", nullptr));
}

void WindowsDesktopServices::showWindow(NativeWindow window, bool show) {
    if (window == 0) {
        return;
    }
    ShowWindow(toHwnd(window), show ? SW_SHOW : SW_HIDE);
    if (window != findTaskbar()) {
        return;
    }
    if (show) {
        restoreWorkArea();
        return;
    }
    // The hidden taskbar's room goes to the programs: a maximized window then covers the whole
    // monitor.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT found{};
    if (m_workAreaChanged || !SystemParametersInfoW(SPI_GETWORKAREA, 0, &found, 0) ||
        !GetMonitorInfoW(MonitorFromWindow(toHwnd(window), MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        return;
    }
    if (SystemParametersInfoW(SPI_SETWORKAREA, 0, &monitor.rcMonitor, SPIF_SENDCHANGE)) {
        m_workAreaChanged = true;
        m_workArea[0] = found.left;
        m_workArea[1] = found.top;
        m_workArea[2] = found.right;
        m_workArea[3] = found.bottom;
    }
}

void WindowsDesktopServices::restoreWorkArea() {
    if (!m_workAreaChanged) {
        return;
    }
    RECT area{m_workArea[0], m_workArea[1], m_workArea[2], m_workArea[3]};
    SystemParametersInfoW(SPI_SETWORKAREA, 0, &area, SPIF_SENDCHANGE);
    m_workAreaChanged = false;
}

WindowsDesktopServices::~WindowsDesktopServices() {
    restoreWorkArea();
}

double WindowsDesktopServices::displayRefreshHz(NativeWindow /*window*/) const {
    // Loaded when asked, so the program starts where the desktop window manager is missing.
    using TimingInfo = HRESULT(WINAPI*)(HWND, DWM_TIMING_INFO*);
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    if (dwm == nullptr) {
        return 0;
    }
    double hz = 0;
    // Through void*: the address comes typeless and is the function's own.
    const auto timingInfo = reinterpret_cast<TimingInfo>(
        reinterpret_cast<void*>(GetProcAddress(dwm, "DwmGetCompositionTimingInfo")));
    DWM_TIMING_INFO info{};
    info.cbSize = sizeof info;
    if (timingInfo != nullptr && SUCCEEDED(timingInfo(nullptr, &info)) &&
        info.rateRefresh.uiDenominator != 0) {
        hz = static_cast<double>(info.rateRefresh.uiNumerator) / info.rateRefresh.uiDenominator;
    }
    FreeLibrary(dwm);
    return hz;
}

int WindowsDesktopServices::showCursor(bool show) {
    return ShowCursor(show ? TRUE : FALSE);
}

} // namespace vzp
