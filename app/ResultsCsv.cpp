// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsCsv.h"

#include "Scoring.h"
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
    ColMark,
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

QString isoTime(const WallTime& time) {
    const int offset = std::abs(time.utcOffsetSeconds);
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7%8%9:%10")
        .arg(time.year, 4, 10, QChar(u'0'))
        .arg(time.month, 2, 10, QChar(u'0'))
        .arg(time.day, 2, 10, QChar(u'0'))
        .arg(time.hour, 2, 10, QChar(u'0'))
        .arg(time.minute, 2, 10, QChar(u'0'))
        .arg(time.second, 2, 10, QChar(u'0'))
        .arg(time.millisecond, 3, 10, QChar(u'0'))
        .arg(QChar(time.utcOffsetSeconds < 0 ? u'-' : u'+'))
        .arg(offset / 3600, 2, 10, QChar(u'0'))
        .arg(offset % 3600 / 60, 2, 10, QChar(u'0'));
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
    return {QStringLiteral("session_id"),    QStringLiteral("code"),
            QStringLiteral("name"),          QStringLiteral("session_start"),
            QStringLiteral("session_end"),   QStringLiteral("task"),
            QStringLiteral("position"),      QStringLiteral("key"),
            QStringLiteral("answer"),        QStringLiteral("mark"),
            QStringLiteral("answer_time_s"), QStringLiteral("caption_ms"),
            QStringLiteral("exposure_ms"),   QStringLiteral("answer_period_ms"),
            QStringLiteral("instruction_s"), QStringLiteral("total_s"),
            QStringLiteral("status")};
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
            row[ColAnswer] = number(r.Answers(t, p));
            row[ColMark] = markText(session.score.task(t).Marks[static_cast<std::size_t>(p - 1)]);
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

std::variant<RawSession, ParseError> parseRawData(const QByteArray& bytes) {
    auto parsed = parse(bytes);
    if (auto* error = std::get_if<ParseError>(&parsed))
        return *error;
    QList<Record> records = std::get<QList<Record>>(std::move(parsed));
    while (!records.isEmpty() && records.last().fields == QStringList{QString()})
        records.removeLast(); // blank lines at the end, as an editor may leave them
    const bool legacy = !records.isEmpty() &&
                        records.first().fields == rawDataHeader().mid(0, LegacyRawColumnCount);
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
        const auto answer = parseInt(f.at(ColAnswer), 0, 99);
        if (!answer)
            return fail(bad(ColAnswer));
        session.answers(*task, *position) = *answer;
        const char mark = markOf(f.at(ColMark));
        if (mark == '?')
            return fail(bad(ColMark));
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
    QStringList header{QStringLiteral("session_id"),    QStringLiteral("code"),
                       QStringLiteral("name"),          QStringLiteral("session_start"),
                       QStringLiteral("instruction_s"), QStringLiteral("total_s")};
    for (int t = 1; t <= TaskCount; ++t) {
        header << QStringLiteral("num_%1").arg(t) << QStringLiteral("nplus_%1").arg(t)
               << QStringLiteral("nminus_%1").arg(t) << QStringLiteral("time_%1_s").arg(t);
    }
    header << QStringLiteral("nplus_mean") << QStringLiteral("nplus_sd")
           << QStringLiteral("nplus_v") << QStringLiteral("time_mean_s")
           << QStringLiteral("time_sd_s") << QStringLiteral("time_v")
           << QStringLiteral("protocol_file") << QStringLiteral("status")
           << QStringLiteral("tasks_done");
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
