// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window's chrome: the items the program adds to the desktop's menu of the window, the
// window's own stand-in for that menu (the right mouse button, Alt+Space, the Menu key,
// Shift+F10), Alt+F4, and what each of the menu's commands does.

#include <functional>

class QKeyEvent;
class QPoint;
class QWidget;

namespace vzp {

class DesktopServices;

class SystemMenu {
public:
    // What the program's commands and the close command do.
    struct Commands {
        std::function<void()> about;
        std::function<void()> protocol;
        std::function<void()> close;
    };
    SystemMenu(QWidget& window, DesktopServices& desktop, Commands commands);

    // «О программе» and «Протокол», after a separator, at the end of the desktop's menu.
    void addItems();
    // A command of the menu, from the desktop's menu or the window's own.
    void run(int commandId);
    // The window's own menu at that place, with the desktop's items and the program's.
    void open(const QPoint& globalPos);
    // The keys of the menu: true where the key was one of them and has been acted on.
    bool keyPressed(const QKeyEvent& event);

private:
    QWidget& m_window;
    DesktopServices& m_desktop;
    Commands m_commands;
};

} // namespace vzp
