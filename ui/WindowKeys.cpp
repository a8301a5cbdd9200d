// SPDX-License-Identifier: GPL-3.0-or-later
// Which delivery of a key press is the window's to act on, and what it does with it.
#include "WindowKeys.h"

#include "FormLayout.h"
#include "KeyCodes.h"
#include "NumericEdit.h"
#include "RussianKeys.h"
#include "Session.h"
#include "SystemMenu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextEdit>
#include <QWidget>
#include <utility>

namespace vzp {

WindowKeys::WindowKeys(QWidget& window, const FormLayout& layout, SystemMenu& menu,
                       std::function<std::int32_t()> screenState,
                       std::function<void(int)> formKeyDown)
    : m_window(window)
    , m_layout(layout)
    , m_menu(menu)
    , m_screenState(std::move(screenState))
    , m_formKeyDown(std::move(formKeyDown)) {
    qApp->installEventFilter(this);
}

void WindowKeys::typeRussianByKey(bool byKey) {
    m_russianByKey = byKey;
    m_registrationGroup = -1;
}

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != &m_window)
        return false;
    // Only the first delivery: the one to the focused widget, or to the window itself.
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == &m_window ? widget != focus : widget != &m_window)
        return false;

    auto* keyEvent = static_cast<QKeyEvent*>(event);
    if (m_menu.keyPressed(*keyEvent))
        return true;
    const int key = virtualKeyCode(keyEvent);
    if (key == keys::Enter && qobject_cast<QAbstractButton*>(focus))
        return false; // the focused button takes it
    if (key != 0)
        m_formKeyDown(key);
    if (typeRussian(*keyEvent, focus))
        return true;
    // The instruction box keeps Tab: it does not move the focus out of it.
    const bool tab = keyEvent->key() == Qt::Key_Tab || keyEvent->key() == Qt::Key_Backtab;
    return tab && widget == m_layout.mInstruction;
}

bool WindowKeys::typeRussian(const QKeyEvent& event, QWidget* focus) {
    if (!m_russianByKey || m_screenState() != ssRegistration)
        return false;
    auto* field = qobject_cast<QLineEdit*>(focus);
    if (field == nullptr || (field != m_layout.EditUser && field != m_layout.EditPassword))
        return false;
    const auto state = static_cast<std::uint32_t>(event.nativeModifiers());
    const int group = keyboardGroupOf(state);
    if (m_registrationGroup < 0) {
        m_registrationGroup = group;
    } else if (group != m_registrationGroup) {
        // The person has switched the layout: from now on the keyboard types what it shows.
        m_russianByKey = false;
        return false;
    }
    const Qt::KeyboardModifiers chords = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const QString typed = event.text();
    // A layout that types Cyrillic itself needs no help.
    if (event.modifiers() & chords || typed.size() != 1 || typed.at(0).unicode() < 0x20 ||
        typed.at(0).unicode() > 0x7e)
        return false;
    const QString russian =
        russianKeyText(event.nativeScanCode(), (event.modifiers() & Qt::ShiftModifier) != 0,
                       (state & XLockMask) != 0);
    if (russian.isEmpty())
        return false;
    field->insert(russian);
    return true;
}

} // namespace vzp
