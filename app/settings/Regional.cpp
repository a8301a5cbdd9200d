// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol's date and time formats and names taken from a QLocale.
#include "Regional.h"

#include <QString>
#include <algorithm>

namespace vzp {

namespace {

// A Qt date or time format split into runs of one pattern letter and literal text.
struct Token {
    QChar letter; // null for literal text
    qsizetype count = 0;
    QString text; // the literal text, quotes resolved
};

QList<Token> tokenize(const QString& format, const QString& letters) {
    QList<Token> tokens;
    auto appendLiteral = [&tokens](const QString& text) {
        if (!tokens.isEmpty() && tokens.last().letter.isNull())
            tokens.last().text += text;
        else
            tokens.append(Token{QChar(), 0, text});
    };
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            const qsizetype close = format.indexOf(u'\'', i + 1);
            if (close == i + 1) {
                appendLiteral(QStringLiteral("'"));
                i += 2;
                continue;
            }
            const qsizetype end = close < 0 ? format.size() : close;
            appendLiteral(format.mid(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if (letters.contains(c)) {
            qsizetype j = i;
            while (j < format.size() && format.at(j) == c)
                ++j;
            tokens.append(Token{c, j - i, {}});
            i = j;
            continue;
        }
        appendLiteral(QString(c));
        ++i;
    }
    return tokens;
}

QString quoted(const QString& text) {
    QString result;
    QString pending;
    auto flush = [&]() {
        if (!pending.isEmpty())
            result += u'\'' + pending + u'\'';
        pending.clear();
    };
    for (const QChar c : text) {
        if (c == u'\'') {
            flush();
            result += QStringLiteral("''");
        } else if (QStringLiteral("dMy").contains(c)) {
            pending += c;
        } else {
            flush();
            result += c;
        }
    }
    flush();
    return result;
}

QString enginePattern(const QString& qtShortDate) {
    QString pattern;
    const QList<Token> tokens = tokenize(qtShortDate, QStringLiteral("dMy"));
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens.at(i);
        if (token.letter.isNull()) {
            pattern += quoted(token.text);
        } else if (token.letter == u'd') {
            if (token.count <= 2) {
                pattern += QString(token.count, u'd');
            } else if (i + 1 < tokens.size() && tokens.at(i + 1).letter.isNull()) {
                ++i; // a weekday name and the separator after it
            }
        } else if (token.letter == u'M') {
            pattern += QString(std::min<qsizetype>(token.count, 4), u'M');
        } else {
            pattern += token.count <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
        }
    }
    return pattern;
}

struct TimeShape {
    bool hasHour = false;
    bool hourLeadingZero = true;
    bool twelveHour = false;
    bool designatorBefore = false;
    QChar designatorCase; // 'A' upper, 'a' lower, null: as the locale writes it
    QString hourMinuteSeparator;
    QString minuteSecondSeparator;
};

TimeShape timeShape(const QString& format) {
    TimeShape shape;
    const QList<Token> tokens = tokenize(format, QStringLiteral("hHmsAaPpzt"));
    qsizetype hourIndex = -1;
    qsizetype minuteIndex = -1;
    qsizetype secondIndex = -1;
    qsizetype designatorIndex = -1;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QChar letter = tokens.at(i).letter;
        if ((letter == u'h' || letter == u'H') && hourIndex < 0) {
            hourIndex = i;
            shape.hasHour = true;
            shape.hourLeadingZero = tokens.at(i).count >= 2;
        } else if (letter == u'm' && minuteIndex < 0) {
            minuteIndex = i;
        } else if (letter == u's' && secondIndex < 0) {
            secondIndex = i;
        } else if ((letter == u'A' || letter == u'a') && designatorIndex < 0) {
            designatorIndex = i;
            const bool mixed =
                i + 1 < tokens.size() &&
                (tokens.at(i + 1).letter == u'P' || tokens.at(i + 1).letter == u'p') &&
                tokens.at(i + 1).letter.isUpper() != letter.isUpper();
            shape.designatorCase = mixed ? QChar() : letter;
        }
    }
    auto between = [&tokens](qsizetype from, qsizetype to) {
        if (from < 0 || to != from + 2 || !tokens.at(from + 1).letter.isNull())
            return QString();
        return tokens.at(from + 1).text;
    };
    shape.hourMinuteSeparator = between(hourIndex, minuteIndex);
    shape.minuteSecondSeparator = between(minuteIndex, secondIndex);
    // "h" alone means a 12-hour clock only together with a designator, as in Qt itself.
    shape.twelveHour = designatorIndex >= 0;
    shape.designatorBefore = designatorIndex >= 0 && designatorIndex < hourIndex;
    return shape;
}

QString designatorText(const QString& text, QChar letterCase) {
    if (letterCase == u'A')
        return text.toUpper();
    if (letterCase == u'a')
        return text.toLower();
    return text;
}

} // namespace

RegionalSettings regionalSettingsOf(const QLocale& locale) {
    RegionalSettings settings;
    settings.decimalSymbol = locale.decimalPoint().toStdString();
    settings.shortDatePattern =
        enginePattern(locale.dateFormat(QLocale::ShortFormat)).toStdString();
    for (int month = 1; month <= 12; ++month) {
        const auto i = static_cast<std::size_t>(month - 1);
        settings.shortMonthNames[i] = locale.monthName(month, QLocale::ShortFormat).toStdString();
        settings.longMonthNames[i] = locale.monthName(month, QLocale::LongFormat).toStdString();
    }

    const TimeShape longShape = timeShape(locale.timeFormat(QLocale::LongFormat));
    const TimeShape shortShape = timeShape(locale.timeFormat(QLocale::ShortFormat));
    const TimeShape& shape = longShape.hasHour ? longShape : shortShape;
    settings.hourLeadingZero = shape.hourLeadingZero;
    settings.twelveHour = shape.twelveHour;
    settings.designatorBeforeTime = shape.designatorBefore;

    // One separator serves both places; a format that uses two (hours and minutes as
    // words) has its short form give the separator.
    QString separator;
    if (!longShape.hourMinuteSeparator.isEmpty() &&
        longShape.hourMinuteSeparator == longShape.minuteSecondSeparator)
        separator = longShape.hourMinuteSeparator;
    else if (!shortShape.hourMinuteSeparator.isEmpty())
        separator = shortShape.hourMinuteSeparator;
    else
        separator = QStringLiteral(":");
    settings.timeSeparator = separator.toStdString();

    settings.amDesignator = designatorText(locale.amText(), shape.designatorCase).toStdString();
    settings.pmDesignator = designatorText(locale.pmText(), shape.designatorCase).toStdString();
    return settings;
}

} // namespace vzp
