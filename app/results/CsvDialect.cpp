// SPDX-License-Identifier: GPL-3.0-or-later
// Fields quoted, numbers and times written, records parsed by the dialect's rules.
#include "CsvDialect.h"

#include <QDate>
#include <QRegularExpression>
#include <cstdlib>

namespace vzp::csv {

namespace {

// Turns values into CSV text and back. For writing, record() joins the fields, each quoted by
// field() when its content calls for it, and ends the line; for reading, parse() walks the whole
// text once with one index and one line counter and gives either all records or the first failure.
// Guarding text and converting times and seconds work on single values and are not called by
// record() or parse(), so a caller does them before writing and after reading.
const QByteArray LineEnd = QByteArrayLiteral("\r\n");

} // namespace

Failure failureAt(qsizetype line, const QString& cause) {
    return Failure{QStringLiteral("строка %1: %2").arg(line).arg(cause)};
}

namespace {

// What starts a formula in a spreadsheet's cell.
bool startsFormula(QChar c) {
    return QStringLiteral("=+-@\t\r").contains(c);
}

} // namespace

QByteArray field(const QString& value) {
    // Whatever separator the spreadsheet is set to read with (the list separator of the regional
    // settings is ';' under Russian ones; tab, space and '|' are offered too), a quoted field
    // stays one cell. A blank only splits where the part after it would start a formula.
    bool needsQuotes = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    for (qsizetype i = 0; i < value.size() && !needsQuotes; ++i) {
        const QChar c = value.at(i);
        // "a =b" is quoted, as a split at the blank would leave a cell starting with "="; "a b" is
        // not.
        needsQuotes = QStringLiteral(",;\t\"\r\n|").contains(c) ||
                      (c == u' ' && i + 1 < value.size() && startsFormula(value.at(i + 1)));
    }
    if (!needsQuotes)
        return value.toUtf8();
    QString quoted = value;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

QByteArray record(const QStringList& fields) {
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += field(fields.at(i));
    }
    return line + LineEnd;
}

// A value that already starts with an apostrophe gets a second one, because unguardText() takes
// one off whatever follows: "'x" is written as "''x" and comes back as "'x". The added one goes
// before the blanks too: "  =1" becomes "'  =1".
QString guardText(const QString& value) {
    // Blanks in front are dropped by a spreadsheet that trims its cells.
    qsizetype first = 0;
    while (first < value.size() && value.at(first) == u' ')
        ++first;
    if (first < value.size() && (startsFormula(value.at(first)) || value.front() == u'\''))
        return u'\'' + value;
    return value;
}

QString unguardText(const QString& value) {
    return value.startsWith(u'\'') ? value.mid(1) : value;
}

std::optional<WallTime> parseIsoTime(const QString& value) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})([+-])(\d{2}):(\d{2})$)"));
    const QRegularExpressionMatch match = pattern.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    auto part = [&match](int i) { return match.captured(i).toInt(); };
    WallTime time;
    time.year = part(1);
    time.month = part(2);
    time.day = part(3);
    time.hour = part(4);
    time.minute = part(5);
    time.second = part(6);
    time.millisecond = part(7);
    const int offset = part(9) * 3600 + part(10) * 60;
    // The sign covers hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800.
    time.utcOffsetSeconds = match.captured(8) == u"-" ? -offset : offset;
    if (!QDate::isValid(time.year, time.month, time.day) || time.hour > 23 || time.minute > 59 ||
        time.second > 59 || part(9) > 18 || part(10) > 59)
        return std::nullopt;
    return time;
}

QString seconds(std::int64_t ms) {
    // Division cuts towards zero, so -1500 gives -1 and "-1.500", but -500 gives a whole part of 0
    // that carries no sign; the minus is then put in by hand for "-0.500".
    const std::int64_t whole = ms / 1000;
    const std::int64_t fraction = std::abs(ms % 1000);
    return QStringLiteral("%1%2.%3")
        .arg(ms < 0 && whole == 0 ? QStringLiteral("-") : QString())
        .arg(whole)
        .arg(fraction, 3, 10, QChar(u'0'));
}

// Takes exactly three decimals and no sign. Twelve digits at most keep the product with 1000 far
// inside 64 bits.
std::optional<std::int64_t> parseSeconds(const QString& value) {
    static const QRegularExpression pattern(QStringLiteral(R"(^([0-9]{1,12})\.([0-9]{3})$)"));
    const QRegularExpressionMatch match = pattern.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong() * 1000 + match.captured(2).toLongLong();
}

Result<QList<Record>> parse(const QByteArray& bytes) {
    QByteArray body = bytes;
    if (body.startsWith(ByteOrderMark))
        body.remove(0, 3);
    const QString input = QString::fromUtf8(body);
    if (input.toUtf8() != body)
        return failureAt(1, QStringLiteral("файл не в кодировке UTF-8"));

    QList<Record> records;
    qsizetype line = 1;
    qsizetype i = 0;
    const qsizetype n = input.size();
    while (i < n) {
        Record current{line, {}};
        QString value;
        bool endOfRecord = false;
        while (!endOfRecord) {
            value.clear();
            if (i < n && input.at(i) == u'"') {
                ++i;
                for (;;) {
                    // Reported where the record starts: the search for the closing quote has run
                    // on to the end of the text.
                    if (i >= n)
                        return failureAt(current.line, QStringLiteral("кавычка не закрыта"));
                    const QChar c = input.at(i++);
                    if (c == u'"') {
                        if (i < n && input.at(i) == u'"') {
                            value += u'"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (c == u'\n')
                        ++line;
                    value += c;
                }
                if (i < n && input.at(i) != u',' && input.at(i) != u'\r' && input.at(i) != u'\n')
                    return failureAt(line, QStringLiteral("лишние знаки после кавычки"));
            } else {
                while (i < n && input.at(i) != u',' && input.at(i) != u'\r' &&
                       input.at(i) != u'\n') {
                    if (input.at(i) == u'"')
                        return failureAt(line, QStringLiteral("кавычка внутри поля без кавычек"));
                    value += input.at(i++);
                }
            }
            current.fields.append(value);
            // A comma promises another field, so "a," at the very end still gives two fields, the
            // second one empty.
            if (i < n && input.at(i) == u',') {
                ++i;
                continue;
            }
            // CRLF, a bare LF and the end of the text all close a record. Both field branches stop
            // only at a comma, CR, LF or the end, so whatever is left here follows a CR without
            // its LF.
            if (i < n && input.at(i) == u'\r')
                ++i;
            if (i < n && input.at(i) == u'\n')
                ++i;
            else if (i < n)
                return failureAt(line, QStringLiteral("одиночный знак возврата каретки"));
            ++line;
            endOfRecord = true;
        }
        records.append(current);
    }
    return records;
}

} // namespace vzp::csv
