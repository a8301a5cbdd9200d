// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsCsv.h"

#include "ResultsSchema.h"
#include "Scoring.h"
#include "Session.h"
#include "StimulusSets.h"

#include <QDate>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>

namespace vzp::csv {

namespace {

const QByteArray LineEnd = QByteArrayLiteral("\r\n");

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QString number(std::int64_t value) {
    return QString::number(value);
}

// Locale-free, so a glibc locale with a decimal comma cannot change the file.
QString decimal(double value, int decimals) {
    if (!std::isfinite(value))
        return {};
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc())
        return {};
    return QString::fromLatin1(buffer.data(), end - buffer.data());
}

std::int64_t milliseconds(double secondsValue) {
    return std::llround(secondsValue * 1000.0);
}

QString phaseMs(std::int64_t from, std::int64_t to) {
    return from != 0 && to != 0 ? number(to - from) : QString();
}

char markOf(const QString& field) {
    if (field.isEmpty())
        return ' ';
    return field == u"+" ? '+' : field == u"-" ? '-' : '?';
}

QString markText(char mark) {
    return mark == ' ' ? QString() : QString(QChar::fromLatin1(mark));
}

std::optional<int> parseInt(const QString& field, int low, int high) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(field).hasMatch())
        return std::nullopt;
    const int value = field.toInt();
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

bool isMsOrEmpty(const QString& field) {
    static const QRegularExpression pattern(QStringLiteral("^(-?[0-9]{1,15})?$"));
    return pattern.match(field).hasMatch();
}

enum RawColumn {
    ColSessionId,
    ColCode,
    ColName,
    ColStart,
    ColEnd,
    ColTask,
    ColPosition,
    ColKey,
    ColAnswer,
    ColKeyRecalled,
    ColAnswerTime,
    ColCaptionMs,
    ColExposureMs,
    ColAnswerPeriodMs,
    ColInstruction,
    ColTotal,
    ColStatus,
    RawColumnCount
};
// Files written before sessions were kept as they went end with total_s: all completed.
constexpr int LegacyRawColumnCount = ColStatus;

QString statusText(SessionStatus status) {
    switch (status) {
    case SessionStatus::Running:
        return QStringLiteral("incomplete");
    case SessionStatus::Interrupted:
        return QStringLiteral("interrupted");
    case SessionStatus::Completed:
        break;
    }
    return QStringLiteral("completed");
}

std::optional<SessionStatus> statusOf(const QString& text) {
    for (SessionStatus s :
         {SessionStatus::Running, SessionStatus::Interrupted, SessionStatus::Completed}) {
        if (text == statusText(s))
            return s;
    }
    return std::nullopt;
}

bool isCompleted(const CompletedSession& session) {
    return session.status == SessionStatus::Completed;
}

} // namespace

QByteArray field(const QString& value) {
    const bool needsQuotes =
        value.contains(u',') || value.contains(u'"') || value.contains(u'\r') ||
        value.contains(u'\n') ||
        (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()));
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

QString guardText(const QString& value) {
    if (!value.isEmpty() && QStringLiteral("=+-@\t\r'").contains(value.front()))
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
    time.utcOffsetSeconds = match.captured(8) == u"-" ? -offset : offset;
    if (!QDate::isValid(time.year, time.month, time.day) || time.hour > 23 || time.minute > 59 ||
        time.second > 59 || part(9) > 18 || part(10) > 59)
        return std::nullopt;
    return time;
}

QString seconds(std::int64_t ms) {
    const std::int64_t whole = ms / 1000;
    const std::int64_t fraction = std::abs(ms % 1000);
    return QStringLiteral("%1%2.%3")
        .arg(ms < 0 && whole == 0 ? QStringLiteral("-") : QString())
        .arg(whole)
        .arg(fraction, 3, 10, QChar(u'0'));
}

std::optional<std::int64_t> parseSeconds(const QString& value) {
    static const QRegularExpression pattern(QStringLiteral(R"(^([0-9]{1,12})\.([0-9]{3})$)"));
    const QRegularExpressionMatch match = pattern.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong() * 1000 + match.captured(2).toLongLong();
}

std::variant<QList<Record>, ParseError> parse(const QByteArray& bytes) {
    QByteArray body = bytes;
    if (body.startsWith(ByteOrderMark))
        body.remove(0, 3);
    const QString input = QString::fromUtf8(body);
    if (input.toUtf8() != body)
        return ParseError{1, QStringLiteral("файл не в кодировке UTF-8")};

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
                    if (i >= n)
                        return ParseError{current.line, QStringLiteral("кавычка не закрыта")};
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
                    return ParseError{line, QStringLiteral("лишние знаки после кавычки")};
            } else {
                while (i < n && input.at(i) != u',' && input.at(i) != u'\r' &&
                       input.at(i) != u'\n') {
                    if (input.at(i) == u'"')
                        return ParseError{line, QStringLiteral("кавычка внутри поля без кавычек")};
                    value += input.at(i++);
                }
            }
            current.fields.append(value);
            if (i < n && input.at(i) == u',') {
                ++i;
                continue;
            }
            if (i < n && input.at(i) == u'\r')
                ++i;
            if (i < n && input.at(i) == u'\n')
                ++i;
            else if (i < n)
                return ParseError{line, QStringLiteral("одиночный знак возврата каретки")};
            ++line;
            endOfRecord = true;
        }
        records.append(current);
    }
    return records;
}

QStringList rawDataHeader() {
    QStringList header;
    for (const schema::Column& column : schema::rawDataColumns())
        header << column.name;
    return header;
}

QByteArray rawData(const CompletedSession& session, const QString& sessionId) {
    const SessionRecord& r = session.record;
    QByteArray out = ByteOrderMark + record(rawDataHeader());
    const bool completed = isCompleted(session);
    const int tasks = completed ? TaskCount : std::clamp(session.tasksDone, 0, TaskCount);
    for (int t = 1; t <= tasks; ++t) {
        const PhaseMarks& phases = r.Phases[static_cast<std::size_t>(t - 1)];
        for (int p = 1; p <= PositionCount; ++p) {
            QStringList row(RawColumnCount);
            row[ColSessionId] = sessionId;
            row[ColCode] = guardText(text(session.identity.code));
            row[ColName] = guardText(text(session.identity.name));
            row[ColStart] = isoTime(session.identity.start);
            row[ColEnd] = completed ? isoTime(session.end) : QString();
            row[ColTask] = number(t);
            row[ColPosition] = number(p);
            row[ColKey] = number(stimulus(t, p));
            const std::int32_t answer = r.Answers(t, p);
            row[ColAnswer] = answer == 0 ? QString() : number(answer); // empty: no answer
            row[ColKeyRecalled] =
                markText(session.score.task(t).Marks[static_cast<std::size_t>(p - 1)]);
            row[ColAnswerTime] = seconds(milliseconds(r.AnswerTimes[t]));
            row[ColCaptionMs] = phaseMs(phases.captionStartMs, phases.exposureStartMs);
            row[ColExposureMs] = phaseMs(phases.exposureStartMs, phases.answerStartMs);
            row[ColAnswerPeriodMs] = phaseMs(phases.answerStartMs, phases.answerEndMs);
            row[ColInstruction] = seconds(r.TestStartMs - r.SessionStartMs);
            row[ColTotal] = completed ? seconds(r.FinishMs - r.SessionStartMs) : QString();
            row[ColStatus] = statusText(session.status);
            out += record(row);
        }
    }
    return out;
}

namespace {

// Values the program cannot have written, in a row that is well formed. The answer period is
// ended by a timer after AnswerTime; the timer fires late by a few milliseconds, so a generous
// 500 ms covers a loaded machine and still tells any measured time from a forged or garbled one.
constexpr std::int64_t AnswerTimeToleranceMs = 500;
constexpr std::int64_t LongestAnswerMs = AnswerTime * 1000LL + AnswerTimeToleranceMs;

// Milliseconds on one scale for any UTC offset; no time-zone database is needed for that.
std::int64_t utcMs(const WallTime& time) {
    const std::int64_t day = QDate(time.year, time.month, time.day).toJulianDay();
    const std::int64_t secondsOfDay = time.hour * 3600LL + time.minute * 60LL + time.second;
    return (day * 86'400 + secondsOfDay - time.utcOffsetSeconds) * 1000 + time.millisecond;
}

// Fields that do not parse are left to the parser, which names them.
std::optional<ParseError> implausibleValues(const Record& row) {
    const QStringList& f = row.fields;
    auto fail = [&row](const QString& message) { return ParseError{row.line, message}; };
    const auto answerMs = parseSeconds(f.at(ColAnswerTime));
    if (answerMs && *answerMs > LongestAnswerMs) {
        return fail(QStringLiteral("время ответа %1 с в столбце answer_time_s невозможно: период "
                                   "ответа длится не более %2 с")
                        .arg(f.at(ColAnswerTime), seconds(LongestAnswerMs)));
    }
    for (int column : {ColCaptionMs, ColExposureMs, ColAnswerPeriodMs}) {
        if (f.at(column).startsWith(u'-'))
            return fail(QStringLiteral("отрицательная длительность «%1» в столбце %2")
                            .arg(f.at(column), rawDataHeader().at(column)));
    }
    if (isMsOrEmpty(f.at(ColAnswerPeriodMs)) &&
        f.at(ColAnswerPeriodMs).toLongLong() > LongestAnswerMs)
        return fail(QStringLiteral("длительность периода ответа %1 мс в столбце answer_period_ms "
                                   "невозможна: не более %2 мс")
                        .arg(f.at(ColAnswerPeriodMs))
                        .arg(LongestAnswerMs));
    const auto start = parseIsoTime(f.at(ColStart));
    const auto end = parseIsoTime(f.at(ColEnd));
    if (start && end && utcMs(*end) < utcMs(*start))
        return fail(QStringLiteral("конец сеанса (session_end) раньше его начала (session_start)"));
    const auto instruction = parseSeconds(f.at(ColInstruction));
    const auto total = parseSeconds(f.at(ColTotal));
    if (instruction && total && *total < *instruction)
        return fail(QStringLiteral("общее время (total_s) меньше времени инструкции "
                                   "(instruction_s)"));
    if (instruction && total && answerMs && *answerMs > *total - *instruction)
        return fail(QStringLiteral("время ответа (answer_time_s) больше времени всего теста "
                                   "(total_s − instruction_s)"));
    return std::nullopt;
}

} // namespace

std::variant<RawSession, ParseError> parseRawData(const QByteArray& bytes) {
    auto parsed = parse(bytes);
    if (auto* error = std::get_if<ParseError>(&parsed))
        return *error;
    QList<Record> records = std::get<QList<Record>>(std::move(parsed));
    while (!records.isEmpty() && records.last().fields == QStringList{QString()})
        records.removeLast(); // blank lines at the end, as an editor may leave them
    const bool legacy =
        !records.isEmpty() && records.first().fields == schema::olderRawDataHeader();
    if (records.isEmpty() || (!legacy && records.first().fields != rawDataHeader()))
        return ParseError{1, QStringLiteral("это не файл исходных данных DELK.VZP-5 "
                                            "(заголовок не тот)")};

    RawSession session;
    std::array<std::array<qsizetype, PositionCount>, TaskCount> lines{};
    std::array<std::array<char, PositionCount>, TaskCount> marks{};
    std::array<QStringList, TaskCount> taskFields;
    QStringList sessionFields;
    qsizetype lastLine = records.first().line;
    const int columns = legacy ? LegacyRawColumnCount : RawColumnCount;
    session.status = SessionStatus::Completed;

    for (qsizetype k = 1; k < records.size(); ++k) {
        const Record& row = records.at(k);
        lastLine = row.line;
        auto fail = [&row](const QString& message) { return ParseError{row.line, message}; };
        if (row.fields.size() != columns)
            return fail(QStringLiteral("%1 полей вместо %2").arg(row.fields.size()).arg(columns));
        QStringList f = row.fields;
        if (legacy)
            f << statusText(SessionStatus::Completed);
        if (const auto implausible = implausibleValues(Record{row.line, f}))
            return *implausible;
        auto bad = [&f](int column) {
            return QStringLiteral("недопустимое значение «%1» в столбце %2")
                .arg(f.at(column), rawDataHeader().at(column));
        };

        const auto task = parseInt(f.at(ColTask), 1, TaskCount);
        if (!task)
            return fail(bad(ColTask));
        const auto position = parseInt(f.at(ColPosition), 1, PositionCount);
        if (!position)
            return fail(bad(ColPosition));
        const auto ti = static_cast<std::size_t>(*task - 1);
        const auto pi = static_cast<std::size_t>(*position - 1);
        if (lines[ti][pi] != 0)
            return fail(QStringLiteral("задание %1, позиция %2 уже были в строке %3")
                            .arg(*task)
                            .arg(*position)
                            .arg(lines[ti][pi]));
        lines[ti][pi] = row.line;

        const auto key = parseInt(f.at(ColKey), 0, 99);
        if (!key)
            return fail(bad(ColKey));
        if (*key != stimulus(*task, *position))
            return fail(QStringLiteral("число %1 в столбце key не то, что показывает тест "
                                       "(задание %2, позиция %3: %4)")
                            .arg(*key)
                            .arg(*task)
                            .arg(*position)
                            .arg(stimulus(*task, *position)));
        // No answer is an empty cell; older files wrote 0.
        const auto answer =
            f.at(ColAnswer).isEmpty() ? std::optional<int>(0) : parseInt(f.at(ColAnswer), 0, 99);
        if (!answer)
            return fail(bad(ColAnswer));
        session.answers(*task, *position) = *answer;
        const char mark = markOf(f.at(ColKeyRecalled));
        if (mark == '?')
            return fail(bad(ColKeyRecalled));
        marks[ti][pi] = mark;

        const auto answerMs = parseSeconds(f.at(ColAnswerTime));
        if (!answerMs)
            return fail(bad(ColAnswerTime));
        for (int column : {ColCaptionMs, ColExposureMs, ColAnswerPeriodMs}) {
            if (!isMsOrEmpty(f.at(column)))
                return fail(bad(column));
        }
        const QStringList perTask = f.mid(ColAnswerTime, ColAnswerPeriodMs - ColAnswerTime + 1);
        if (taskFields[ti].isEmpty()) {
            taskFields[ti] = perTask;
            session.answerTimes[*task] = static_cast<double>(*answerMs) / 1000.0;
        } else if (taskFields[ti] != perTask) {
            return fail(QStringLiteral("времена задания %1 не совпадают с предыдущими строками "
                                       "этого задания")
                            .arg(*task));
        }

        QStringList perSession = f.mid(ColSessionId, ColEnd - ColSessionId + 1);
        perSession << f.at(ColInstruction) << f.at(ColTotal) << f.at(ColStatus);
        if (sessionFields.isEmpty()) {
            const auto status = statusOf(f.at(ColStatus));
            if (!status)
                return fail(bad(ColStatus));
            const bool completed = *status == SessionStatus::Completed;
            const auto start = parseIsoTime(f.at(ColStart));
            if (!start)
                return fail(bad(ColStart));
            // A session that did not complete has no end and no total time.
            const auto end = completed ? parseIsoTime(f.at(ColEnd)) : std::optional<WallTime>{};
            if (completed ? !end : !f.at(ColEnd).isEmpty())
                return fail(bad(ColEnd));
            const auto instruction = parseSeconds(f.at(ColInstruction));
            if (!instruction)
                return fail(bad(ColInstruction));
            const auto total =
                completed ? parseSeconds(f.at(ColTotal)) : std::optional<std::int64_t>{0};
            if (!total || (!completed && !f.at(ColTotal).isEmpty()))
                return fail(bad(ColTotal));
            session.status = *status;
            if (end)
                session.end = *end;
            sessionFields = perSession;
            session.sessionId = f.at(ColSessionId);
            session.identity.code = unguardText(f.at(ColCode)).toStdString();
            session.identity.name = unguardText(f.at(ColName)).toStdString();
            session.identity.start = *start;
            session.instructionMs = *instruction;
            session.totalMs = *total;
        } else if (perSession != sessionFields) {
            return fail(QStringLiteral("данные сеанса (код, имя, время) не совпадают с "
                                       "предыдущими строками"));
        }
    }

    // The tasks present are the first ones, each whole; a completed session has all of them.
    int tasks = 0;
    for (int t = 1; t <= TaskCount; ++t) {
        for (int p = 1; p <= PositionCount; ++p) {
            if (lines[static_cast<std::size_t>(t - 1)][static_cast<std::size_t>(p - 1)] != 0)
                tasks = t;
        }
    }
    if (session.status == SessionStatus::Completed)
        tasks = TaskCount;
    if (tasks == 0)
        return ParseError{lastLine, QStringLiteral("в файле нет ни одного задания")};
    for (int t = 1; t <= tasks; ++t) {
        for (int p = 1; p <= PositionCount; ++p) {
            if (lines[static_cast<std::size_t>(t - 1)][static_cast<std::size_t>(p - 1)] == 0)
                return ParseError{
                    lastLine, QStringLiteral("нет строки задания %1, позиции %2").arg(t).arg(p)};
        }
    }
    session.tasksDone = tasks;

    session.score = scoreSession(session.answers, session.answerTimes);
    for (int t = 1; t <= tasks; ++t) {
        for (int p = 1; p <= PositionCount; ++p) {
            const auto ti = static_cast<std::size_t>(t - 1);
            const auto pi = static_cast<std::size_t>(p - 1);
            const char expected = session.score.task(t).Marks[pi];
            if (marks[ti][pi] != expected)
                return ParseError{lines[ti][pi],
                                  QStringLiteral("отметка «%1» не соответствует ответам задания %2 "
                                                 "(должна быть «%3»)")
                                      .arg(QChar::fromLatin1(marks[ti][pi]))
                                      .arg(t)
                                      .arg(QChar::fromLatin1(expected))};
        }
    }
    return session;
}

QStringList studyTableHeader() {
    QStringList header;
    for (const schema::Column& column : schema::studyTableColumns())
        header << column.name;
    return header;
}

QByteArray studyTableRow(const CompletedSession& session, const QString& sessionId,
                         const QString& protocolFileName) {
    const SessionRecord& r = session.record;
    QStringList row{sessionId,
                    guardText(text(session.identity.code)),
                    guardText(text(session.identity.name)),
                    isoTime(session.identity.start),
                    seconds(r.TestStartMs - r.SessionStartMs),
                    seconds(r.FinishMs - r.SessionStartMs)};
    const bool completed = isCompleted(session);
    const int tasks = completed ? TaskCount : std::clamp(session.tasksDone, 0, TaskCount);
    if (!completed)
        row[5] = QString(); // no total time: the session did not reach its end
    for (int t = 1; t <= TaskCount; ++t) {
        if (t > tasks) {
            row << QString() << QString() << QString() << QString();
            continue;
        }
        const TaskScore& score = session.score.task(t);
        row << number(score.Num) << number(score.NPlus) << number(score.NMinus)
            << seconds(milliseconds(r.AnswerTimes[t]));
    }
    // The series figures describe all tasks; an interrupted session has none.
    const SeriesStats& nplus = session.score.NPlusSeries;
    const SeriesStats& time = session.score.TimeSeries;
    auto stat = [completed](double value) { return completed ? decimal(value, 4) : QString(); };
    row << stat(nplus.Mean) << stat(nplus.SD) << stat(nplus.V) << stat(time.Mean) << stat(time.SD)
        << stat(time.V) << guardText(protocolFileName)
        << (completed ? statusText(SessionStatus::Completed)
                      : statusText(SessionStatus::Interrupted))
        << number(tasks);
    return record(row);
}

} // namespace vzp::csv
