// SPDX-License-Identifier: GPL-3.0-or-later
// The system menu's own items added, and WM_SYSCOMMAND for them sent to the window's handler.
#include "SystemMenuForm.h"

#include "ports/Commands.h"

#include <windows.h>

namespace vzp {

namespace {

// A maximized window fills its monitor's work area. Where the monitor still reports the area it
// had before the taskbar was hidden (wine does) while the desktop's own work area is already the
// whole monitor, the window is fitted to the desktop's, its frame left outside as before: else
// the hidden taskbar's strip of desktop stays visible below it.
void fitMaximized(HWND window, WINDOWPOS& pos) {
    if ((pos.flags & SWP_NOSIZE) != 0 || !IsZoomed(window))
        return;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT desktop{};
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor) ||
        (monitor.dwFlags & MONITORINFOF_PRIMARY) == 0 ||
        !SystemParametersInfoW(SPI_GETWORKAREA, 0, &desktop, 0) ||
        EqualRect(&monitor.rcWork, &desktop) != 0)
        return;
    RECT now{};
    if ((pos.flags & SWP_NOMOVE) != 0 && GetWindowRect(window, &now)) {
        pos.x = now.left;
        pos.y = now.top;
    }
    // Only the placement Windows gives a maximized window: the work area and the same frame on
    // every side.
    const RECT& work = monitor.rcWork;
    const int frame = work.left - pos.x;
    if (frame < 0 || work.top - pos.y != frame || pos.x + pos.cx - work.right != frame ||
        pos.y + pos.cy - work.bottom != frame)
        return;
    pos.x = desktop.left - frame;
    pos.y = desktop.top - frame;
    pos.cx = desktop.right - desktop.left + 2 * frame;
    pos.cy = desktop.bottom - desktop.top + 2 * frame;
    pos.flags &= ~static_cast<UINT>(SWP_NOMOVE);
}

} // namespace

bool SystemMenuForm::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    const MSG* msg = static_cast<const MSG*>(message);
    if (eventType == "windows_generic_MSG" && msg->message == WM_WINDOWPOSCHANGING) {
        fitMaximized(msg->hwnd, *reinterpret_cast<WINDOWPOS*>(msg->lParam));
        return TForm1::nativeEvent(eventType, message, result);
    }
    if (eventType != "windows_generic_MSG" || msg->message != WM_SYSCOMMAND)
        return TForm1::nativeEvent(eventType, message, result);
    // The program's ids lie below the system's range (0xF000 and up, where Windows keeps flags
    // in the low four bits), so they arrive exactly as they were inserted.
    const WPARAM command = msg->wParam;
    if (command != static_cast<WPARAM>(AboutCommandId) &&
        command != static_cast<WPARAM>(ProtocolCommandId))
        return TForm1::nativeEvent(eventType, message, result);
    WMSysCommand(static_cast<int>(command));
    *result = 0;
    return true;
}

} // namespace vzp
