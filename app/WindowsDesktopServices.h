// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "seams/DesktopServices.h"

// Declared here so that <windows.h> and its macros stay out of every file that includes this.
struct HINSTANCE__;

namespace vzp {

// The desktop services on Windows: user32 and winmm, nothing else.
class WindowsDesktopServices : public DesktopServices {
public:
    // The module whose resources hold the sounds; nullptr means the program's own executable.
    explicit WindowsDesktopServices(HINSTANCE__* resourceModule = nullptr);

    void playSoundResource(const std::string& name) override;
    void activateKeyboardLayout(const std::string& layoutId) override;
    void appendSystemMenuSeparator(NativeWindow window, int id) override;
    void appendSystemMenuItem(NativeWindow window, int id, const std::string& text) override;
    std::vector<SystemMenuItem> systemMenuItems(NativeWindow window) const override;
    NativeWindow findTaskbar() override;
    void showWindow(NativeWindow window, bool show) override;
    int showCursor(bool show) override;

private:
    HINSTANCE__* m_resourceModule;
};

} // namespace vzp
