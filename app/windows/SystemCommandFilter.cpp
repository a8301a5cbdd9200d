// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemCommandFilter.h"

#include "DesktopServices.h"
#include "VisualMemoryUnit.h"

#include <windows.h>

namespace vzp {

SystemCommandFilter::SystemCommandFilter(TForm1& form)
    : m_form(form) {}

bool SystemCommandFilter::nativeEventFilter(const QByteArray& eventType, void* message,
                                            qintptr* result) {
    if (eventType != "windows_generic_MSG")
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_SYSCOMMAND ||
        msg->hwnd != reinterpret_cast<HWND>(m_form.internalWinId()))
        return false;
    // The program's ids are below the system's range (0xF000 and up), where Windows keeps its
    // own flags in the low four bits; ours arrive exactly as they were inserted.
    const WPARAM command = msg->wParam;
    if (command != static_cast<WPARAM>(AboutCommandId) &&
        command != static_cast<WPARAM>(ProtocolCommandId))
        return false;
    m_form.WMSysCommand(static_cast<int>(command));
    if (result != nullptr)
        *result = 0;
    return true;
}

} // namespace vzp
