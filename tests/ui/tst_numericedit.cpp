// SPDX-License-Identifier: GPL-3.0-or-later
// The answer field on its own: what typing does to its text and value.
#include "NumericEdit.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

using namespace vzp;

class TestNumericEdit : public QObject {
    Q_OBJECT
private slots:
    void typing_data();
    void typing();
    void leavingRewritesTheText_data();
    void leavingRewritesTheText();
    void enteringSelectsAndAlignsLeft();
    void zeroShowsEmpty();
    void keyUpPassesTheKeyByReference();
    void keypadKeyReleasesAsItWasPressed_data();
    void keypadKeyReleasesAsItWasPressed();
};

namespace {

struct Window {
    Window() {
        auto* layout = new QVBoxLayout(&top);
        field = new NumericEdit;
        other = new QLineEdit;
        layout->addWidget(field);
        layout->addWidget(other);
        field->setRange(0, 99);
        field->setDecimalSeparator(QLatin1Char(','));
        field->setDisplayAlignment(Qt::AlignHCenter);
        field->setBeep([this] { ++beeps; });
        top.show();
        QApplication::setActiveWindow(&top);
        field->setFocus();
    }
    QWidget top;
    NumericEdit* field = nullptr;
    QLineEdit* other = nullptr;
    int beeps = 0;
};

QTestEventList typed(const QString& text) {
    QTestEventList events;
    for (QChar c : text) {
        if (c == QLatin1Char('\x1b'))
            events.addKeyClick(Qt::Key_Escape);
        else if (c == QLatin1Char('\b'))
            events.addKeyClick(Qt::Key_Backspace);
        else
            events.addKeyClick(c.toLatin1());
    }
    return events;
}

} // namespace

void TestNumericEdit::typing_data() {
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("beeps");

    QTest::newRow("digits") << typed("38") << "38" << 38.0 << 0;
    QTest::newRow("no length limit while typing, value clamped on reading")
        << typed("1234") << "1234" << 99.0 << 0;
    QTest::newRow("a point becomes the system's separator") << typed("3.5") << "3,5" << 3.5 << 0;
    QTest::newRow("a comma stays the separator") << typed("3,25") << "3,25" << 3.25 << 0;
    QTest::newRow("a third decimal is refused") << typed("3,251") << "3,25" << 3.25 << 1;
    QTest::newRow("a second separator is refused") << typed("3,2,") << "3,2" << 3.2 << 1;
    QTest::newRow("letters are refused with a beep") << typed("4a2") << "42" << 42.0 << 1;
    QTest::newRow("a minus on an empty field is taken") << typed("-") << "-" << 0.0 << 0;
    QTest::newRow("a minus that would make it negative is refused")
        << typed("5-") << "5" << 5.0 << 1;
    QTest::newRow("digits after a lone minus would go negative") << typed("-5") << "-" << 0.0 << 1;
    QTest::newRow("leading zero kept while typing") << typed("05") << "05" << 5.0 << 0;
    QTest::newRow("esc restores the value at entry") << typed("42\x1b") << "" << 0.0 << 0;
    QTest::newRow("backspace edits") << typed("42\b") << "4" << 4.0 << 0;
}

void TestNumericEdit::typing() {
    QFETCH(QTestEventList, events);
    QFETCH(QString, text);
    QFETCH(double, value);
    QFETCH(int, beeps);
    Window w;
    events.simulate(w.field);
    QCOMPARE(w.field->text(), text);
    QCOMPARE(w.field->value(), value);
    QCOMPARE(w.beeps, beeps);
}

void TestNumericEdit::leavingRewritesTheText_data() {
    QTest::addColumn<QString>("typedText");
    QTest::addColumn<QString>("shownAway"); // unfocused: whole number, "" for 0
    QTest::addColumn<QString>("shownBack"); // focused again: plain value
    QTest::addColumn<double>("value");
    QTest::newRow("leading zero dropped") << "05"
                                          << "5"
                                          << "5" << 5.0;
    QTest::newRow("above the range clamps silently") << "150"
                                                     << "99"
                                                     << "99" << 99.0;
    QTest::newRow("decimals show whole away, plain back") << "3,5"
                                                          << "4"
                                                          << "3,5" << 3.5;
    QTest::newRow("zero shows empty") << "00"
                                      << ""
                                      << "" << 0.0;
    QTest::newRow("trailing separator dropped") << "7,"
                                                << "7"
                                                << "7" << 7.0;
}

void TestNumericEdit::leavingRewritesTheText() {
    QFETCH(QString, typedText);
    QFETCH(QString, shownAway);
    QFETCH(QString, shownBack);
    QFETCH(double, value);
    Window w;
    typed(typedText).simulate(w.field);
    w.other->setFocus();
    QCOMPARE(w.field->text(), shownAway);
    QCOMPARE(w.field->value(), value);
    QCOMPARE(w.field->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    w.field->setFocus();
    QCOMPARE(w.field->text(), shownBack);
    QCOMPARE(w.field->selectedText(), shownBack);
}

void TestNumericEdit::enteringSelectsAndAlignsLeft() {
    Window w;
    w.field->setValue(38);
    w.other->setFocus();
    w.field->setFocus();
    QCOMPARE(w.field->selectedText(), QStringLiteral("38"));
    QCOMPARE(w.field->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    QTest::keyClick(w.field, Qt::Key_4);
    QCOMPARE(w.field->text(), QStringLiteral("4")); // the selection was replaced
}

void TestNumericEdit::zeroShowsEmpty() {
    Window w;
    w.other->setFocus();
    w.field->setValue(17);
    QCOMPARE(w.field->text(), QStringLiteral("17"));
    w.field->setValue(0);
    QCOMPARE(w.field->text(), QString());
}

void TestNumericEdit::keyUpPassesTheKeyByReference() {
    Window w;
    QList<int> seen;
    QObject::connect(w.field, &NumericEdit::keyUp, [&](int& key, Qt::KeyboardModifiers) {
        seen << key;
        key = 0;
    });
    QTest::keyClick(w.field, Qt::Key_7);
    QTest::keyClick(w.field, Qt::Key_7, Qt::KeypadModifier);
    QTest::keyClick(w.field, Qt::Key_Left);
    QTest::keyClick(w.field, Qt::Key_Right);
    QCOMPARE(seen, (QList<int>{55, 103, 37, 39}));
    // The text the handler sees includes the released key's character.
    QCOMPARE(w.field->text(), QStringLiteral("77"));
}

namespace {

// One keypad key as X reports it: the key, its text and the NumLock state (Mod2) at that moment.
struct KeypadEvent {
    Qt::Key key;
    const char* text;
    bool numLock;
};

void send(QWidget* to, QEvent::Type type, quint32 scan, const KeypadEvent& e) {
    QKeyEvent event(type, e.key, Qt::KeypadModifier, scan, 0, e.numLock ? 0x10 : 0,
                    QString::fromLatin1(e.text));
    QApplication::sendEvent(to, &event);
}

} // namespace

Q_DECLARE_METATYPE(KeypadEvent)

void TestNumericEdit::keypadKeyReleasesAsItWasPressed_data() {
    QTest::addColumn<KeypadEvent>("press");
    QTest::addColumn<KeypadEvent>("release");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("keyUp");
    const KeypadEvent digit{Qt::Key_2, "2", true};
    const KeypadEvent down{Qt::Key_Down, "", false};
    QTest::newRow("NumLock on: a digit") << digit << digit << "2" << 98;
    QTest::newRow("NumLock off: no digit") << down << down << "" << 0;
    QTest::newRow("NumLock off before the release: the digit typed is the key released")
        << digit << down << "2" << 98;
    QTest::newRow("NumLock on before the release: no digit typed, none released")
        << down << digit << "" << 0;
}

void TestNumericEdit::keypadKeyReleasesAsItWasPressed() {
    QFETCH(KeypadEvent, press);
    QFETCH(KeypadEvent, release);
    QFETCH(QString, text);
    QFETCH(int, keyUp);
    Window w;
    QList<int> seen;
    QObject::connect(w.field, &NumericEdit::keyUp,
                     [&](int& key, Qt::KeyboardModifiers) { seen << key; });
    constexpr quint32 Keypad2 = 88;
    send(w.field, QEvent::KeyPress, Keypad2, press);
    send(w.field, QEvent::KeyRelease, Keypad2, release);
    QCOMPARE(w.field->text(), text);
    QCOMPARE(seen, QList<int>{keyUp});
}

QTEST_MAIN(TestNumericEdit)
#include "tst_numericedit.moc"
