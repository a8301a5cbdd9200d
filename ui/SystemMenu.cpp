// SPDX-License-Identifier: GPL-3.0-or-later
// The window's menu as the desktop lists it, the keys that open it, and its commands' dispatch.
#include "SystemMenu.h"

#include "ports/DesktopServices.h"

#include <QKeyEvent>
#include <QMenu>
#include <QWidget>
#include <utility>

namespace vzp {

SystemMenu::SystemMenu(QWidget& window, DesktopServices& desktop, Commands commands)
    : m_window(window)
    , m_desktop(desktop)
    , m_commands(std::move(commands)) {}

void SystemMenu::addItems() {
    const auto window = static_cast<NativeWindow>(m_window.winId());
    m_desktop.appendSystemMenuSeparator(window, AboutCommandId);
    m_desktop.appendSystemMenuItem(window, AboutCommandId, "О программе");
    m_desktop.appendSystemMenuItem(window, ProtocolCommandId, "Протокол");
}

void SystemMenu::run(int commandId) {
    if (commandId == AboutCommandId)
        m_commands.about();
    if (commandId == ProtocolCommandId)
        m_commands.protocol();
    if (commandId == CloseCommandId)
        m_commands.close();
}

void SystemMenu::open(const QPoint& globalPos) {
    QMenu menu(&m_window);
    menu.setObjectName(QStringLiteral("SystemMenu"));
    for (const SystemMenuItem& item :
         m_desktop.systemMenuItems(static_cast<NativeWindow>(m_window.winId()))) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(item.text));
        action->setData(item.id);
        if (item.id == CloseCommandId)
            action->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    }
    if (QAction* chosen = menu.exec(globalPos))
        run(chosen->data().toInt());
}

bool SystemMenu::keyPressed(const QKeyEvent& event) {
    const bool alt = event.modifiers() & Qt::AltModifier;
    // Alt+Space, which some desktops keep for their own window menu, and the keys no desktop
    // takes: the Menu key and Shift+F10, which open the system menu on the design's platform too.
    const bool shift = event.modifiers() & Qt::ShiftModifier;
    if ((alt && event.key() == Qt::Key_Space) || event.key() == Qt::Key_Menu ||
        (shift && event.key() == Qt::Key_F10)) {
        open(m_window.mapToGlobal(QPoint(0, 0)));
        return true;
    }
    if (alt && event.key() == Qt::Key_F4) {
        run(CloseCommandId);
        return true;
    }
    return false;
}

} // namespace vzp
