// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/Commands.h" // the ids of the system menu's items

#include <cstdint>
#include <string>
#include <vector>

namespace vzp {

// A native top-level window: an HWND on Windows, an X11 window id on Linux; 0 means none.
using NativeWindow = std::uintptr_t;

struct SystemMenuItem {
    int id = 0;
    std::string text; // UTF-8; empty for a separator
    bool separator = false;
    bool operator==(const SystemMenuItem&) const = default;
};

// The handful of desktop-system operations the program relies on. Plain C++ on purpose: each
// platform's implementation builds and is tested on its own.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Starts playback of one of the program's own sound resources and returns at once; an
    // unknown name plays the system's default sound.
    virtual void playSoundResource(const std::string& name) = 0;
    // "00000409" English (US), "00000419" Russian.
    virtual void activateKeyboardLayout(const std::string& layoutId) = 0;
    // Whether that layout is the keyboard's now; false where activating could not make it so.
    virtual bool keyboardLayoutActive(const std::string& /*layoutId*/) { return true; }
    // Appends to the end of the window's system menu.
    virtual void appendSystemMenuSeparator(NativeWindow window, int id) = 0;
    virtual void appendSystemMenuItem(NativeWindow window, int id, const std::string& text) = 0;
    // The menu as the window's own stand-in must show it: the system's own items and ours.
    virtual std::vector<SystemMenuItem> systemMenuItems(NativeWindow window) const = 0;
    // The desktop's taskbar window, or 0.
    virtual NativeWindow findTaskbar() = 0;
    virtual void showWindow(NativeWindow window, bool show) = 0;
    // One step of the cursor's display counter; returns the new counter (shown while >= 0).
    virtual int showCursor(bool show) = 0;
    // The refresh rate the desktop itself reports for the window's screen, where it knows one
    // better than the window system does; 0 where it does not.
    virtual double displayRefreshHz(NativeWindow /*window*/) const { return 0; }
    // Whether the layouts activated stay active; false where the desktop's compositor resets
    // them at its will (a Wayland session), so that the window must type Russian itself.
    virtual bool holdsKeyboardLayout() const { return true; }
    // Whether hiding the taskbar hides every panel of the desktop; false where the desktop keeps
    // panels no program can hide (a Wayland session).
    virtual bool hidesPanels() const { return true; }
};

} // namespace vzp
