// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>
#include <QString>
#include <functional>
#include <map>

namespace vzp {

// The answer field: a line edit for a number in [minimum, maximum] with up to two decimals.
// While focused it shows exactly what was typed, left-aligned; otherwise the value as a whole
// number ("" for 0) with the display alignment. Reading the value clamps it silently.
class NumericEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit NumericEdit(QWidget* parent = nullptr);

    double value() const;
    void setValue(double value);
    void setRange(double minimum, double maximum);
    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    void setDisplayAlignment(Qt::Alignment alignment);
    void setDecimalSeparator(QChar separator);
    QChar decimalSeparator() const { return m_separator; }
    // The refusal sound; the system's beep unless a test listens.
    void setBeep(std::function<void()> beep) { m_beep = std::move(beep); }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    // The value in plain form: no leading zeros, up to two decimals, "" for 0.
    QString plainText(double value) const;

signals:
    // Raised on every key release, with the key code its press had (the keypad's keys change
    // meaning when NumLock changes in between); the handler may change the key code.
    void keyUp(int& key, Qt::KeyboardModifiers modifiers);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    double parse(const QString& text) const;
    double clamp(double value) const;
    bool acceptsInsertion(const QString& inserted) const;
    void showDisplayText();
    void beep();

    double m_value = 0;
    double m_minimum = 0;
    double m_maximum = 0; // 0..0 means no range, as in the component it stands in for
    Qt::Alignment m_displayAlignment = Qt::AlignRight;
    QChar m_separator = QLatin1Char('.');
    int m_tag = 0;
    bool m_editing = false;
    std::function<void()> m_beep;
    std::map<quint32, int> m_pressedKeys; // scan code -> key code at its press
};

// The key code a desktop would report for this key event: 13 Enter, 27 Esc, 37/39 arrows,
// 48..57 main-block digits (layout and Shift aside), 96..105 keypad digits, 112 F1; else 0.
int virtualKeyCode(const QKeyEvent* event);

} // namespace vzp
