// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowsDesktopServices.h"

// Without WIN32_LEAN_AND_MEAN this brings in mmsystem.h too (PlaySound).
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

std::vector<SystemMenuItem> WindowsDesktopServices::systemMenuItems(NativeWindow) const {
    return {};
}

NativeWindow WindowsDesktopServices::findTaskbar() {
    return reinterpret_cast<NativeWindow>(FindWindowA("Shell_TrayWnd", nullptr));
}

void WindowsDesktopServices::showWindow(NativeWindow window, bool show) {
    if (window != 0) {
        ShowWindow(toHwnd(window), show ? SW_SHOW : SW_HIDE);
    }
}

int WindowsDesktopServices::showCursor(bool show) {
    return ShowCursor(show ? TRUE : FALSE);
}

} // namespace vzp
