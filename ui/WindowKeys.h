// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every key pressed in the window, before the control with the focus sees it: the window menu's
// keys, then the design's FormKeyDown, then Russian typed into the registration fields by the
// keys' places where the desktop will not hold the Russian layout; the instruction box keeps
// Tab.

#include <QObject>
#include <cstdint>
#include <functional>

class QKeyEvent;
class QWidget;

namespace vzp {

class FormLayout;
class SystemMenu;

class WindowKeys final : public QObject {
    Q_OBJECT
public:
    // screenState: which screen has the keyboard (ScreenState); formKeyDown gets each key's
    // virtual key code.
    WindowKeys(QWidget& window, const FormLayout& layout, SystemMenu& menu,
               std::function<std::int32_t()> screenState, std::function<void(int)> formKeyDown);

    // The registration begins: its fields type Russian by the keys' places, or as the keyboard
    // does, until the person switches the keyboard's layout themselves.
    void typeRussianByKey(bool byKey);
    bool typesRussianByKey() const { return m_russianByKey; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Types the Russian letter of the pressed key into a registration field; false where the
    // key goes on as it is.
    bool typeRussian(const QKeyEvent& event, QWidget* focus);

    QWidget& m_window;
    const FormLayout& m_layout;
    SystemMenu& m_menu;
    std::function<std::int32_t()> m_screenState;
    std::function<void(int)> m_formKeyDown;
    bool m_russianByKey = false;
    int m_registrationGroup = -1; // the keyboard group the registration began with
};

} // namespace vzp
