// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "About.h"
#include "FakeClock.h"
#include "FakeTimer.h"
#include "FormFakes.h"
#include "NumericEdit.h"
#include "RecordingDesktopServices.h"
#include "VisualMemoryUnit.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

namespace vzp::test {

// A fresh main window and About box on fakes, shown and active, as the program wires them.
struct FormHarness {
    explicit FormHarness(FixedOperator op = {}, bool withResults = true)
        : operatorCheck(std::move(op)) {
        form = std::make_unique<TForm1>(FormSeams{desktop, clock, timer, operatorCheck, prompts,
                                                  withResults ? &results : nullptr,
                                                  [this] { return regional; }});
        about = std::make_unique<TAboutBox>([this] { form->AboutConfirmed(); });
        form->setAboutBox(about.get());
        form->show();
        form->activateWindow();
        form->setFocus();
        QApplication::processEvents();
    }
    ~FormHarness() {
        if (form->isVisible())
            form->close();
    }

    template <typename W = QWidget> W* child(const char* name) const {
        return form->findChild<W*>(QLatin1String(name));
    }
    QGroupBox* groupBox(const char* name) const { return child<QGroupBox>(name); }
    QLineEdit* edit(const char* name) const { return child<QLineEdit>(name); }

    // The keyboard: keys go to whatever has the focus.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(static_cast<QWidget*>(nullptr), k, mods);
    }
    void type(const QString& text) {
        for (QChar c : text)
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown,
                                QString(c), Qt::NoModifier);
    }
    // A digit on the main block, as a keyboard sends it: press and release with the digit key.
    void digits(const QString& text) {
        for (QChar c : text)
            QTest::keyClick(static_cast<QWidget*>(nullptr), static_cast<Qt::Key>(c.unicode()));
    }

    void openAboutAndConfirm() {
        form->WMSysCommand(AboutCommandId);
        QTest::mouseClick(about->findChild<QPushButton*>(QStringLiteral("OKButton")),
                          Qt::LeftButton);
    }
    void register_(const QString& code, const QString& name) {
        edit("EditUser")->setText(code);
        edit("EditPassword")->setText(name);
        edit("EditPassword")->setFocus();
        key(Qt::Key_Return);
    }
    // From a fresh start to the practice screen.
    void startSession(const QString& code = QStringLiteral("K-17"),
                      const QString& name = QStringLiteral("Иванов И.И.")) {
        openAboutAndConfirm();
        register_(code, name);
    }
    // Lets the fake timer's current interval run out.
    void elapse() {
        clock.advance(timer.interval());
        timer.fire();
    }

    RecordingDesktopServices desktop;
    RegionalSettings regional; // what the form is told the user's settings are
    FakeClock clock;
    FakeTimer timer;
    FixedOperator operatorCheck;
    RecordingPrompts prompts;
    MemoryResults results;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TAboutBox> about;
};

} // namespace vzp::test
