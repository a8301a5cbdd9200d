// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractNativeEventFilter>

namespace vzp {

class TForm1;

// Hands the form the system-menu commands the program adds («О программе», «Протокол»); the
// system's own (move, minimize, close, Alt+F4) go on to Windows untouched, so they behave as
// in every other window.
class SystemCommandFilter : public QAbstractNativeEventFilter {
public:
    explicit SystemCommandFilter(TForm1& form);
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    TForm1& m_form;
};

} // namespace vzp
