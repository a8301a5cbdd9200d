// SPDX-License-Identifier: GPL-3.0-or-later
// What typing does to the answer field's text and value, and the key codes it reports.
#include "NumericEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <cmath>

namespace vzp {

namespace {

constexpr int MaxDecimals = 2;

// Delphi-style "#" display: whole number, halves away from zero, nothing for zero.
QString wholeNumberText(double value) {
    const double rounded = std::round(value);
    if (rounded == 0)
        return {};
    return QString::number(static_cast<long long>(rounded));
}

} // namespace

NumericEdit::NumericEdit(QWidget* parent)
    : QLineEdit(parent) {
    setContextMenuPolicy(Qt::NoContextMenu);
    showDisplayText();
}

double NumericEdit::value() const {
    return m_editing ? clamp(parse(text())) : m_value;
}

void NumericEdit::setValue(double value) {
    m_value = clamp(value);
    if (m_editing) {
        setText(plainText(m_value));
        selectAll();
    } else {
        showDisplayText();
    }
}

void NumericEdit::setRange(double minimum, double maximum) {
    m_minimum = minimum;
    m_maximum = maximum;
    setValue(m_value);
}

void NumericEdit::setDisplayAlignment(Qt::Alignment alignment) {
    m_displayAlignment = alignment;
    if (!m_editing)
        setAlignment(alignment);
}

void NumericEdit::setDecimalSeparator(QChar separator) {
    m_separator = separator;
    setValue(m_value);
}

QString NumericEdit::plainText(double value) const {
    if (value == 0)
        return {};
    QString text = QString::number(value, 'f', MaxDecimals);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.replace(QLatin1Char('.'), m_separator);
}

double NumericEdit::parse(const QString& text) const {
    QString normal = text;
    normal.replace(m_separator, QLatin1Char('.'));
    bool ok = false;
    const double parsed = normal.toDouble(&ok);
    return ok ? parsed : 0.0;
}

double NumericEdit::clamp(double value) const {
    if (m_minimum == 0 && m_maximum == 0)
        return value;
    return std::min(std::max(value, m_minimum), m_maximum);
}

bool NumericEdit::acceptsInsertion(const QString& inserted) const {
    QString candidate = text();
    const int start = hasSelectedText() ? selectionStart() : cursorPosition();
    candidate.replace(start, selectedText().size(), inserted);

    int digitsAfterSeparator = -1;
    for (int i = 0; i < candidate.size(); ++i) {
        const QChar c = candidate.at(i);
        if (c == QLatin1Char('-')) {
            if (i != 0)
                return false;
        } else if (c == m_separator) {
            if (digitsAfterSeparator >= 0)
                return false;
            digitsAfterSeparator = 0;
        } else if (c.isDigit() && c.unicode() < 128) {
            if (digitsAfterSeparator >= 0 && ++digitsAfterSeparator > MaxDecimals)
                return false;
        } else {
            return false;
        }
    }
    // A minus only while what it signs is still zero: the value never goes below 0.
    return !candidate.startsWith(QLatin1Char('-')) || parse(candidate.mid(1)) == 0;
}

void NumericEdit::keyPressEvent(QKeyEvent* event) {
    if (const quint32 scan = event->nativeScanCode(); scan != 0)
        m_pressedKeys[scan] = virtualKeyCode(event);
    if (event->key() == Qt::Key_Escape) {
        setText(plainText(m_value));
        selectAll();
        event->accept();
        return;
    }
    QString typed = event->text();
    const bool printable = !typed.isEmpty() && typed.at(0).isPrint() &&
                           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (!printable) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (typed == QLatin1String(".") || typed == QLatin1String(","))
        typed = m_separator;
    if (isReadOnly() || !acceptsInsertion(typed)) {
        beep();
        event->accept();
        return;
    }
    insert(typed);
    event->accept();
}

void NumericEdit::keyReleaseEvent(QKeyEvent* event) {
    // A keypad key pressed as a digit may come up as an arrow (NumLock switched off while it
    // was down, as xdotool does): the release is the key that was pressed, so a digit that went
    // into the field is always seen.
    int key = virtualKeyCode(event);
    if (const auto it = m_pressedKeys.find(event->nativeScanCode()); it != m_pressedKeys.end()) {
        key = it->second;
        m_pressedKeys.erase(it);
    }
    emit keyUp(key, event->modifiers());
    QLineEdit::keyReleaseEvent(event);
}

void NumericEdit::focusInEvent(QFocusEvent* event) {
    m_editing = true;
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setText(plainText(m_value));
    QLineEdit::focusInEvent(event);
    selectAll();
}

void NumericEdit::focusOutEvent(QFocusEvent* event) {
    m_value = clamp(parse(text()));
    m_editing = false;
    QLineEdit::focusOutEvent(event);
    showDisplayText();
}

void NumericEdit::showDisplayText() {
    setAlignment(m_displayAlignment | Qt::AlignVCenter);
    setText(wholeNumberText(m_value));
}

void NumericEdit::beep() {
    if (m_beep)
        m_beep();
    else
        QApplication::beep();
}

int virtualKeyCode(const QKeyEvent* event) {
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        const int digit = key - Qt::Key_0;
        return (event->modifiers() & Qt::KeypadModifier) ? 96 + digit : 48 + digit;
    }
    // X11 keycodes 10..19 are the main block's 1..9, 0 whatever the layout or Shift makes of them.
    const quint32 scan = event->nativeScanCode();
    if (scan >= 10 && scan <= 19 && !(event->modifiers() & Qt::KeypadModifier))
        return 48 + static_cast<int>((scan - 9) % 10);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_F1:
        return 112;
    default:
        return 0;
    }
}

} // namespace vzp
