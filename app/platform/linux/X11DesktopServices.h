// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/DesktopServices.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QSoundEffect;
using Display = struct _XDisplay;

namespace vzp {

// The names an X keyboard is built from, as in the root's _XKB_RULES_NAMES.
struct KeyboardNames {
    std::string rules;
    std::string model;
    std::string layout; // comma list, one per group
    std::string variant;
    std::string options;
    bool operator==(const KeyboardNames&) const = default;
};

// Desktop services on Linux. Sound and cursor go through Qt; the keyboard group and the panels
// through the X server the application is connected to. A layout the keyboard lacks (Russian for
// the registration, English at start) is added as one more group for the program's run, as
// setxkbmap would, and the user's own keyboard is put back by restore(). Without an X11 connection
// (Wayland, offscreen) the X parts do nothing. Construct after the QApplication, destroy before it.
//
// The taskbar is the set of the desktop's dock windows (_NET_WM_WINDOW_TYPE_DOCK); findTaskbar()
// returns one of their ids standing for all of them, and keeps finding the ones it hid, so the
// lookup at close brings back exactly what the lookup at start-up took away.
//
// In a Wayland session the program is an XWayland client: the compositor owns the keyboard's
// layout and resets any group a client locks, and its panels are no X11 windows. There the
// keyboard is left as the person has it (the window types Russian itself) and the panels are
// said to stay.
class X11DesktopServices final : public DesktopServices {
public:
    enum class Session { X11, Wayland };
    // The session the desktop runs, from the environment it gives its programs.
    static Session sessionOf(const std::string& sessionType, const std::string& waylandDisplay);
    static Session currentSession();

    explicit X11DesktopServices(Session session = currentSession());
    ~X11DesktopServices() override; // restore()s
    X11DesktopServices(const X11DesktopServices&) = delete;
    X11DesktopServices& operator=(const X11DesktopServices&) = delete;

    void playSoundResource(const std::string& name) override;
    // Sounds asked for while held are played, in order, when released. The first sound starts
    // the audio system, which the first frame need not wait for.
    void holdSounds();
    void releaseSounds();
    void activateKeyboardLayout(const std::string& layoutId) override;
    bool keyboardLayoutActive(const std::string& layoutId) override;
    void appendSystemMenuSeparator(NativeWindow window, int id) override;
    void appendSystemMenuItem(NativeWindow window, int id, const std::string& text) override;
    std::vector<SystemMenuItem> systemMenuItems(NativeWindow window) const override;
    NativeWindow findTaskbar() override;
    void showWindow(NativeWindow window, bool show) override;
    int showCursor(bool show) override;
    bool holdsKeyboardLayout() const override { return m_session == Session::X11; }
    bool hidesPanels() const override { return m_session == Session::X11; }

    // Puts back what would outlive the program: the user's keyboard if a layout was added, the
    // keyboard group it found at the first switch, the panels it hid, the cursor. Safe to call
    // more than once.
    void restore();

private:
    void applyCursor();
    [[nodiscard]] bool addLayout(Display* display, const std::string& layout);

    void play(const std::string& name);

    Session m_session;
    std::map<std::string, std::unique_ptr<QSoundEffect>> m_sounds;
    std::vector<std::string> m_heldSounds;
    bool m_soundsHeld = false;
    std::map<NativeWindow, std::vector<SystemMenuItem>> m_menus;
    NativeWindow m_taskbar = 0;
    std::vector<NativeWindow> m_taskbarWindows;
    std::set<NativeWindow> m_hiddenWindows;
    std::optional<int> m_originalGroup;
    std::optional<KeyboardNames> m_userKeyboard; // set while a layout of ours is added
    int m_cursorCounter = 0;
    bool m_cursorOverridden = false;
};

} // namespace vzp
