// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/DesktopServices.h"

// Declared here so that <windows.h> and its macros stay out of every file that includes this.
struct HINSTANCE__;

namespace vzp {

// The desktop services on Windows: user32 and winmm, and the desktop window manager's timing.
//
// A hidden taskbar leaves the work area as it was, and a maximized window fills only that: while
// the taskbar is hidden its monitor's work area is the whole monitor, and the work area found is
// put back when the taskbar is shown again (or when these services go).
class WindowsDesktopServices : public DesktopServices {
public:
    // The module whose resources hold the sounds; nullptr means the program's own executable.
    explicit WindowsDesktopServices(HINSTANCE__* resourceModule = nullptr);
    ~WindowsDesktopServices() override;
    WindowsDesktopServices(const WindowsDesktopServices&) = delete;
    WindowsDesktopServices& operator=(const WindowsDesktopServices&) = delete;

    void playSoundResource(const std::string& name) override;
    void activateKeyboardLayout(const std::string& layoutId) override;
    void appendSystemMenuSeparator(NativeWindow window, int id) override;
    void appendSystemMenuItem(NativeWindow window, int id, const std::string& text) override;
    std::vector<SystemMenuItem> systemMenuItems(NativeWindow window) const override;
    NativeWindow findTaskbar() override;
    void showWindow(NativeWindow window, bool show) override;
    int showCursor(bool show) override;
    // The desktop window manager's refresh rate; 0 where it tells none.
    double displayRefreshHz(NativeWindow window) const override;

private:
    void restoreWorkArea();

    HINSTANCE__* m_resourceModule;
    // The work area found when the taskbar was hidden: left, top, right, bottom.
    bool m_workAreaChanged = false;
    long m_workArea[4] = {};
};

} // namespace vzp
