// SPDX-License-Identifier: GPL-3.0-or-later
// A session's raw data rows written from its record, and read back for reprint and recovery.
#include "RawDataFile.h"

#include "Columns.h"
#include "FrameClock.h"
#include "Scoring.h"
#include "Session.h"
#include "StimulusSets.h"

#include <QDate>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cmath>

namespace vzp::csv {

namespace {

// Turns a session's record into raw data rows and turns such rows back into a checked session.
// rawData writes one row per finished task and position, placing cells by the column numbers
// below, which must keep the order of schema::rawDataColumns. On the way back, parseRawData splits
// the bytes into records and parseRecords recognises the header, pads older rows to the present
// width, checks each row and then the whole. The first fault is thrown as Rejected and returned as
// a Failure. protocolSourceOf passes a parsed session on for its protocol. Older layouts are
// padded at their end, so a new column belongs last.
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
    ColCaptionOnsetUs,
    ColExposureOnsetUs,
    ColAnswerOnsetUs,
    ColOnsetSource,
    ColCaptionFrames,
    ColExposureFrames,
    ColRefreshHz,
    ColDesignScale,
    ColScreenWidthPx,
    ColScreenHeightPx,
    ColDevicePixelRatio,
    ColScreenWidthMm,
    ColScreenHeightMm,
    ColScreenRefreshHz,
    ColPresenter,
    ColOffNominal,
    RawColumnCount
};
// Files written before sessions were kept as they went end with total_s: all completed.
constexpr int LegacyRawColumnCount = ColStatus;
// Files written before the screens' onsets were kept end with status.
constexpr int BeforeOnsetsColumnCount = ColStatus + 1;
// Files written before the screen's facts were kept end with refresh_hz.
constexpr int BeforeDisplayColumnCount = ColRefreshHz + 1;
// Files written before the phases off their nominal time were flagged end with presenter.
constexpr int BeforeOffNominalColumnCount = ColOffNominal;

// Values the program cannot have written, in a row that is well formed. The answer period is
// ended by a timer after AnswerTime; the timer fires late by a few milliseconds, so a generous
// 500 ms covers a loaded machine and still tells any measured time from a forged or garbled one.
constexpr std::int64_t AnswerTimeToleranceMs = 500;
// Bounds both answer_time_s and answer_period_ms. The checks use a strict comparison, so a value
// exactly at this limit is still accepted.
constexpr std::int64_t LongestAnswerMs = AnswerTime * 1000LL + AnswerTimeToleranceMs;

QString number(std::int64_t value) {
    return QString::number(value);
}

// A negative length means the phase was not measured and gives an empty cell, while 0 is written
// as a real length. phasesOf reads the empty cell back as -1.
QString phaseMs(std::int64_t ms) {
    return ms >= 0 ? number(ms) : QString();
}

// Here 0, not a negative number, stands for a missing onset. phasesOf uses the same 0 when the
// cell is empty.
QString onsetUs(std::int64_t us) {
    return us != 0 ? number(us) : QString();
}

// Zero frames is a count and is written; a negative count leaves the cell empty and comes back as
// -1.
QString frames(std::int64_t count) {
    return count >= 0 ? number(count) : QString();
}

// A positive measure with this many decimals; empty where it is not known.
QString measure(double value, int decimals) {
    // The comparison is false for NaN too, so such a value gives an empty cell and not the text
    // "nan".
    return value > 0 ? QString::number(value, 'f', decimals) : QString();
}

// An empty cell and "none" differ: empty means that the phases could not be judged, "none" that
// both were measured and kept their nominal time.
QString offNominalText(const PhaseMarks& phases) {
    const std::int64_t caption = phases.captionMs();
    const std::int64_t exposure = phases.exposureMs();
    // One missing length leaves the whole cell empty, even if the other phase is known to be off,
    // because each of the four words speaks about both phases.
    if (caption < 0 || exposure < 0)
        return QString();
    const bool captionOff = offNominal(caption, TaskPauseMs, phases.refreshHz);
    const bool exposureOff = offNominal(exposure, ExposureTimeMs, phases.refreshHz);
    if (captionOff && exposureOff)
        return QStringLiteral("both");
    if (captionOff)
        return QStringLiteral("caption");
    return exposureOff ? QStringLiteral("exposure") : QStringLiteral("none");
}

// phasesOf compares with the same two words and takes other text for None, so a new source has to
// be added in both places or it is lost on reading.
QString onsetSourceText(OnsetSource source) {
    switch (source) {
    case OnsetSource::DisplayServer:
        return QStringLiteral("display_server");
    case OnsetSource::CopyClock:
        return QStringLiteral("copy_clock");
    case OnsetSource::None:
        break;
    }
    return {};
}

// Gives the mark in the form the scoring uses, with a space for an empty cell. The '?' stands for
// unknown text; parseRecords refuses it, so it never reaches the comparison with the score.
char markOf(const QString& field) {
    if (field.isEmpty())
        return ' ';
    return field == u"+" ? '+' : field == u"-" ? '-' : '?';
}

// The reverse of markOf for the marks that are written: a space becomes an empty cell.
QString markText(char mark) {
    return mark == ' ' ? QString() : QString(QChar::fromLatin1(mark));
}

// Both bounds are inclusive. Nine digits at most keep the number within an int, as 999999999 is
// below 2147483647, so toInt cannot overflow. A sign or an empty field gives no value; leading
// zeros pass, so "07" is 7.
std::optional<int> parseInt(const QString& field, int low, int high) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(field).hasMatch())
        return std::nullopt;
    const int value = field.toInt();
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Checks the form only. Fifteen digits fit a 64-bit number, so a later toLongLong cannot overflow.
// The minus sign passes here because rejectImplausible has already refused it with a clearer
// message.
bool isMsOrEmpty(const QString& field) {
    static const QRegularExpression pattern(QStringLiteral("^(-?[0-9]{1,15})?$"));
    return pattern.match(field).hasMatch();
}

// Compares with what statusText writes, so the words exist in one place for both directions. A new
// status must also join this list, or its files are refused.
std::optional<SessionStatus> statusOf(const QString& text) {
    for (SessionStatus s :
         {SessionStatus::Running, SessionStatus::Interrupted, SessionStatus::Completed}) {
        if (text == statusText(s))
            return s;
    }
    return std::nullopt;
}

// Milliseconds on one scale for any UTC offset; no time-zone database is needed for that.
std::int64_t utcMs(const WallTime& time) {
    // Subtracting the offset brings local times to UTC: 10:00:00 at +10800 s is 36000 - 10800 =
    // 25200 s into the day, which is 07:00:00. The Julian day number carries the date across
    // months and years.
    const std::int64_t day = QDate(time.year, time.month, time.day).toJulianDay();
    const std::int64_t secondsOfDay = time.hour * 3600LL + time.minute * 60LL + time.second;
    return (day * 86'400 + secondsOfDay - time.utcOffsetSeconds) * 1000 + time.millisecond;
}

// An empty or malformed field gives the caller's own mark for "none" instead of failing, since the
// timing columns have different ones: 0 for onsets, -1 for lengths and frames.
std::int64_t valueOr(const QString& field, std::int64_t none) {
    bool ok = false;
    const qlonglong value = field.toLongLong(&ok);
    return ok ? value : none;
}

// The phase marks that give back the row's timing columns; the caller has checked their form.
PhaseMarks phasesOf(const QStringList& f) {
    PhaseMarks m;
    m.captionOnsetUs = valueOr(f.at(ColCaptionOnsetUs), 0);
    m.exposureOnsetUs = valueOr(f.at(ColExposureOnsetUs), 0);
    m.answerOnsetUs = valueOr(f.at(ColAnswerOnsetUs), 0);
    m.onsetSource = f.at(ColOnsetSource) == u"display_server" ? OnsetSource::DisplayServer
                    : f.at(ColOnsetSource) == u"copy_clock"   ? OnsetSource::CopyClock
                                                              : OnsetSource::None;
    // An empty cell converts to 0, which measure writes as empty again.
    m.refreshHz = f.at(ColRefreshHz).toDouble();
    const std::int64_t captionFrames = valueOr(f.at(ColCaptionFrames), -1);
    const std::int64_t exposureFrames = valueOr(f.at(ColExposureFrames), -1);
    // The file holds frame counts, not frame numbers, so numbers are chosen whose differences give
    // the counts. With 60 caption and 12 exposure frames the marks are 0, 60 and 72; with the
    // caption's count missing they are -1, 0 and 12.
    m.captionFrame = captionFrames >= 0 ? 0 : -1;
    m.exposureFrame = captionFrames >= 0 ? captionFrames : (exposureFrames >= 0 ? 0 : -1);
    m.answerFrame = exposureFrames >= 0 ? m.exposureFrame + exposureFrames : -1;
    // Clock marks one after the other, so that each phase the onsets do not give lasts what
    // the file says. A length not measured leaves the marks after it out: the answer period
    // after an exposure not measured is lost, which no file of this program has.
    const std::int64_t captionMs = valueOr(f.at(ColCaptionMs), -1);
    const std::int64_t exposureMs = valueOr(f.at(ColExposureMs), -1);
    const std::int64_t answerMs = valueOr(f.at(ColAnswerPeriodMs), -1);
    // A start above zero is needed because 0 marks a missing time here. Lengths of 1000, 200 and
    // 3000 ms give the marks 1000000, 1001000, 1001200 and 1004200.
    constexpr std::int64_t Start = 1'000'000;
    m.captionStartMs = captionMs >= 0 ? Start : 0;
    m.exposureStartMs = Start + std::max<std::int64_t>(captionMs, 0);
    m.answerStartMs = exposureMs >= 0 ? m.exposureStartMs + exposureMs : 0;
    m.answerEndMs = exposureMs >= 0 && answerMs >= 0 ? m.answerStartMs + answerMs : 0;
    return m;
}

// The first thing wrong in a file ends the parse. It is thrown only inside parseRawData, which
// turns it into its failure, so that each check below stays one line.
struct Rejected {
    Failure failure;
};

// Being noreturn matters to the callers: Row::require reads the optional right after its check,
// relying on fail not coming back.
[[noreturn]] void reject(qsizetype line, const QString& cause) {
    throw Rejected{failureAt(line, cause)};
}

// One row, with the status column an older file lacks filled in.
class Row {
public:
    // The fields must already be padded to RawColumnCount, because at() indexes them by column
    // without a check of its own.
    Row(qsizetype line, QStringList fields)
        : m_line(line)
        , m_fields(std::move(fields)) {}

    qsizetype line() const { return m_line; }
    const QString& at(int column) const { return m_fields.at(column); }
    QStringList mid(int from, int count) const { return m_fields.mid(from, count); }
    [[noreturn]] void fail(const QString& cause) const { reject(m_line, cause); }

    // The column's value as parsed, or the row refused with the value and the column's name.
    template <class T> T require(int column, const std::optional<T>& parsed) const {
        // The caller has done the parsing; the column number serves only to quote the cell and its
        // name in the failure.
        if (!parsed)
            fail(QStringLiteral("недопустимое значение «%1» в столбце %2")
                     .arg(at(column), rawDataHeader().at(column)));
        return *parsed;
    }
    void require(int column, bool valid) const {
        // An optional converts to bool only explicitly, so this call picks the template above and
        // does not call itself. Both forms thus share one message.
        require(column, valid ? std::optional<bool>(true) : std::nullopt);
    }

private:
    qsizetype m_line;
    QStringList m_fields;
};

// Fields that do not parse are left to the checks that name them.
void rejectImplausible(const Row& row) {
    const auto answerMs = parseSeconds(row.at(ColAnswerTime));
    if (answerMs && *answerMs > LongestAnswerMs) {
        row.fail(QStringLiteral("время ответа %1 с в столбце answer_time_s невозможно: период "
                                "ответа длится не более %2 с")
                     .arg(row.at(ColAnswerTime), seconds(LongestAnswerMs)));
    }
    for (int column : {ColCaptionMs, ColExposureMs, ColAnswerPeriodMs}) {
        // Looks at the text and not the number, so "-0" is refused as well.
        if (row.at(column).startsWith(u'-'))
            row.fail(QStringLiteral("отрицательная длительность «%1» в столбце %2")
                         .arg(row.at(column), rawDataHeader().at(column)));
    }
    // The form is tested first so that malformed text is left to the later check that names it. An
    // empty cell converts to 0 and passes.
    if (isMsOrEmpty(row.at(ColAnswerPeriodMs)) &&
        row.at(ColAnswerPeriodMs).toLongLong() > LongestAnswerMs)
        row.fail(QStringLiteral("длительность периода ответа %1 мс в столбце answer_period_ms "
                                "невозможна: не более %2 мс")
                     .arg(row.at(ColAnswerPeriodMs))
                     .arg(LongestAnswerMs));
    const auto start = parseIsoTime(row.at(ColStart));
    const auto end = parseIsoTime(row.at(ColEnd));
    // Compared in UTC because the offset may change during a session: 02:59 at +3 h followed by
    // 02:01 at +2 h is 23:59 and then 00:01, two minutes forward. Equal times are accepted.
    if (start && end && utcMs(*end) < utcMs(*start))
        row.fail(QStringLiteral("конец сеанса (session_end) раньше его начала (session_start)"));
    const auto instruction = parseSeconds(row.at(ColInstruction));
    const auto total = parseSeconds(row.at(ColTotal));
    if (instruction && total && *total < *instruction)
        row.fail(QStringLiteral("общее время (total_s) меньше времени инструкции "
                                "(instruction_s)"));
    // No single answer can outlast the test itself. With a total of 40 s and an instruction of 39
    // s, an answer time above 1 s is refused. The check before this one has made sure that the
    // difference is not negative.
    if (instruction && total && answerMs && *answerMs > *total - *instruction)
        row.fail(QStringLiteral("время ответа (answer_time_s) больше времени всего теста "
                                "(total_s − instruction_s)"));
}

// The values every row of the session repeats, read from its first row.
void readSession(const Row& row, RawSession& session) {
    // The status comes first because it decides whether the end and the total must be present or
    // must be empty.
    session.status = row.require(ColStatus, statusOf(row.at(ColStatus)));
    const bool completed = session.status == SessionStatus::Completed;
    session.identity.start = row.require(ColStart, parseIsoTime(row.at(ColStart)));
    // A session that did not complete has no end and no total time.
    if (completed)
        session.end = row.require(ColEnd, parseIsoTime(row.at(ColEnd)));
    else
        row.require(ColEnd, row.at(ColEnd).isEmpty());
    session.instructionMs = row.require(ColInstruction, parseSeconds(row.at(ColInstruction)));
    if (completed)
        session.totalMs = row.require(ColTotal, parseSeconds(row.at(ColTotal)));
    else
        row.require(ColTotal, row.at(ColTotal).isEmpty());
    session.sessionId = row.at(ColSessionId);
    // Undoes the guardText that rawData applies to the code and the name; the session identifier
    // is written and read without it.
    session.identity.code = unguardText(row.at(ColCode)).toStdString();
    session.identity.name = unguardText(row.at(ColName)).toStdString();
}

// Works in passes: the header fixes the layout, each row is checked alone and against earlier
// ones, then the set of rows is checked for gaps, and last the marks are compared with a fresh
// score. The order matters, since scoring needs the answers of the rows already gathered.
RawSession parseRecords(QList<Record> records) {
    while (!records.isEmpty() && records.last().fields == QStringList{QString()})
        records.removeLast(); // blank lines at the end, as an editor may leave them
    // Headers are compared whole, names and order, so a file with columns moved or renamed matches
    // none of the known layouts. Each comparison first makes sure there is a record to look at.
    const bool legacy =
        !records.isEmpty() && records.first().fields == schema::olderRawDataHeader();
    const bool beforeOnsets =
        !records.isEmpty() && records.first().fields == schema::rawDataHeaderBeforeOnsets();
    const bool beforeDisplay =
        !records.isEmpty() && records.first().fields == schema::rawDataHeaderBeforeDisplay();
    const bool beforeOffNominal =
        !records.isEmpty() && records.first().fields == schema::rawDataHeaderBeforeOffNominal();
    if (records.isEmpty() || (!legacy && !beforeOnsets && !beforeDisplay && !beforeOffNominal &&
                              records.first().fields != rawDataHeader()))
        reject(1, QStringLiteral("это не файл исходных данных DELK.VZP-5 (заголовок не тот)"));

    RawSession session;
    // The line where each task and position was found, 0 while not seen. It serves to refuse
    // duplicates, to find gaps and to name the line of a wrong mark.
    std::array<std::array<qsizetype, PositionCount>, TaskCount> lines{};
    std::array<std::array<char, PositionCount>, TaskCount> marks{};
    std::array<QStringList, TaskCount> taskFields;
    QStringList sessionFields;
    // A missing row has no line of its own, so such failures name the last line read.
    qsizetype lastLine = records.first().line;
    // The width follows from the header that matched: 16, 17, 24, 32 or 33 fields, from the oldest
    // layout to the present one.
    const int columns = legacy             ? LegacyRawColumnCount
                        : beforeOnsets     ? BeforeOnsetsColumnCount
                        : beforeDisplay    ? BeforeDisplayColumnCount
                        : beforeOffNominal ? BeforeOffNominalColumnCount
                                           : RawColumnCount;

    for (qsizetype k = 1; k < records.size(); ++k) {
        const Record& record = records.at(k);
        lastLine = record.line;
        if (record.fields.size() != columns)
            reject(record.line,
                   QStringLiteral("%1 полей вместо %2").arg(record.fields.size()).arg(columns));
        QStringList fields = record.fields;
        // The status must be added before the padding: a legacy row has 16 fields, so the next one
        // lands at index 16, which is ColStatus. Padded first, the row would have an empty status
        // and be refused.
        if (legacy)
            fields << statusText(SessionStatus::Completed);
        while (fields.size() < RawColumnCount)
            fields << QString(); // the onsets or the screen were not kept then
        const Row row(record.line, fields);
        // Runs before the checks of form, so that an impossible value is reported as such and not
        // merely as a bad cell.
        rejectImplausible(row);

        const int task = row.require(ColTask, parseInt(row.at(ColTask), 1, TaskCount));
        const int position =
            row.require(ColPosition, parseInt(row.at(ColPosition), 1, PositionCount));
        const auto ti = static_cast<std::size_t>(task - 1);
        const auto pi = static_cast<std::size_t>(position - 1);
        if (lines[ti][pi] != 0)
            row.fail(QStringLiteral("задание %1, позиция %2 уже были в строке %3")
                         .arg(task)
                         .arg(position)
                         .arg(lines[ti][pi]));
        lines[ti][pi] = row.line();

        // The key is fixed by task and position, so a row whose number differs belongs to other
        // stimuli or is damaged, and its answers could not be scored rightly.
        const int key = row.require(ColKey, parseInt(row.at(ColKey), 0, 99));
        if (key != stimulus(task, position))
            row.fail(QStringLiteral("число %1 в столбце key не то, что показывает тест "
                                    "(задание %2, позиция %3: %4)")
                         .arg(key)
                         .arg(task)
                         .arg(position)
                         .arg(stimulus(task, position)));
        // No answer is an empty cell; older files wrote 0.
        session.answers(task, position) = row.require(
            ColAnswer, row.at(ColAnswer).isEmpty() ? std::optional<int>(0)
                                                   : parseInt(row.at(ColAnswer), 0, 99));
        // The empty text is allowed for the padded rows of older files and for phases that were
        // not measured.
        static const QStringList offNominalValues{
            QString(), QStringLiteral("none"), QStringLiteral("caption"),
            QStringLiteral("exposure"), QStringLiteral("both")};
        row.require(ColOffNominal, offNominalValues.contains(row.at(ColOffNominal)));
        const char mark = markOf(row.at(ColKeyRecalled));
        row.require(ColKeyRecalled, mark != '?');
        // Kept for the end, because the expected marks exist only once all answers have been read
        // and scored.
        marks[ti][pi] = mark;

        const std::int64_t answerMs =
            row.require(ColAnswerTime, parseSeconds(row.at(ColAnswerTime)));
        for (int column : {ColCaptionMs, ColExposureMs, ColAnswerPeriodMs})
            row.require(column, isMsOrEmpty(row.at(column)));
        // The four columns from answer_time_s to answer_period_ms, repeated on each row of a task.
        // They are compared as text, so the same time written differently counts as a mismatch.
        const QStringList perTask = row.mid(ColAnswerTime, ColAnswerPeriodMs - ColAnswerTime + 1);
        // The copied list has four entries even when its cells are empty, so an empty list here
        // means the task's first row. That row supplies the answer time and the phases.
        if (taskFields[ti].isEmpty()) {
            taskFields[ti] = perTask;
            session.answerTimes[task] = static_cast<double>(answerMs) / 1000.0;
            session.phases[ti] = phasesOf(fields);
        } else if (taskFields[ti] != perTask) {
            row.fail(QStringLiteral("времена задания %1 не совпадают с предыдущими строками "
                                    "этого задания")
                         .arg(task));
        }

        // The five leading columns plus instruction, total and status must be the same text in
        // every row. That is why readSession needs to parse only the first row.
        QStringList perSession = row.mid(ColSessionId, ColEnd - ColSessionId + 1);
        perSession << row.at(ColInstruction) << row.at(ColTotal) << row.at(ColStatus);
        if (sessionFields.isEmpty()) {
            readSession(row, session);
            sessionFields = perSession;
        } else if (perSession != sessionFields) {
            row.fail(QStringLiteral("данные сеанса (код, имя, время) не совпадают с "
                                    "предыдущими строками"));
        }
    }

    // The tasks present are the first ones, each whole; a completed session has all of them.
    auto lineOf = [&lines](int t, int p) {
        return lines[static_cast<std::size_t>(t - 1)][static_cast<std::size_t>(p - 1)];
    };
    // Finds the highest task with any row; the loop further down then demands every position up to
    // it. With rows for tasks 1 and 3 only, this gives 3 and task 2, position 1 is reported
    // missing.
    int tasks = 0;
    for (int t = 1; t <= TaskCount; ++t) {
        for (int p = 1; p <= PositionCount; ++p) {
            if (lineOf(t, p) != 0)
                tasks = t;
        }
    }
    // A completed session must hold all tasks, so a file that lost its last rows is refused
    // instead of passing for a shorter session.
    if (session.status == SessionStatus::Completed)
        tasks = TaskCount;
    if (tasks == 0)
        reject(lastLine, QStringLiteral("в файле нет ни одного задания"));
    for (int t = 1; t <= tasks; ++t) {
        for (int p = 1; p <= PositionCount; ++p) {
            if (lineOf(t, p) == 0)
                reject(lastLine, QStringLiteral("нет строки задания %1, позиции %2").arg(t).arg(p));
        }
    }
    session.tasksDone = tasks;

    // The score is computed from the answers and times, and the file's marks only have to agree
    // with it. An answer altered without its mark shows up here when it changes the mark.
    session.score = scoreSession(session.answers, session.answerTimes);
    for (int t = 1; t <= tasks; ++t) {
        for (int p = 1; p <= PositionCount; ++p) {
            const char found =
                marks[static_cast<std::size_t>(t - 1)][static_cast<std::size_t>(p - 1)];
            const char expected = session.score.task(t).Marks[static_cast<std::size_t>(p - 1)];
            if (found != expected)
                reject(lineOf(t, p), QStringLiteral("отметка «%1» не соответствует ответам "
                                                    "задания %2 (должна быть «%3»)")
                                         .arg(QChar::fromLatin1(found))
                                         .arg(t)
                                         .arg(QChar::fromLatin1(expected)));
        }
    }
    return session;
}

} // namespace

// These words are stored in files: statusOf reads them back, and the recovery looks for
// "incomplete" by its own literal, so changing one affects existing files and that search.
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

QStringList rawDataHeader() {
    QStringList header;
    // The names come from the schema in its order, while cells are placed by RawColumn; the two
    // lists must change together.
    for (const schema::Column& column : schema::rawDataColumns())
        header << column.name;
    return header;
}

// Builds the whole file anew, header included, so a running session can be written again after
// each task with its current status.
QByteArray rawData(const CompletedSession& session, const QString& sessionId) {
    const SessionRecord& r = session.record;
    // No byte-order mark: Frictionless readers would take it for part of the first column's
    // name. Spreadsheet users have the Excel export.
    QByteArray out = record(rawDataHeader());
    const bool completed = session.status == SessionStatus::Completed;
    // A completed session gets all tasks whatever tasksDone says. Otherwise the clamp keeps the
    // index into Phases within range, and 0 tasks gives the header alone.
    const int tasks = completed ? TaskCount : std::clamp(session.tasksDone, 0, TaskCount);
    for (int t = 1; t <= tasks; ++t) {
        const PhaseMarks& phases = r.Phases[static_cast<std::size_t>(t - 1)];
        for (int p = 1; p <= PositionCount; ++p) {
            // Starts with one empty cell for each column, so the order of the assignments below
            // does not matter and a cell left alone stays empty.
            QStringList row(RawColumnCount);
            row[ColSessionId] = sessionId;
            row[ColCode] = guardText(QString::fromStdString(session.identity.code));
            row[ColName] = guardText(QString::fromStdString(session.identity.name));
            row[ColStart] = isoTime(session.identity.start);
            row[ColEnd] = completed ? isoTime(session.end) : QString();
            row[ColTask] = number(t);
            row[ColPosition] = number(p);
            row[ColKey] = number(stimulus(t, p));
            const std::int32_t answer = r.Answers(t, p);
            row[ColAnswer] = answer == 0 ? QString() : number(answer); // empty: no answer
            row[ColKeyRecalled] =
                markText(session.score.task(t).Marks[static_cast<std::size_t>(p - 1)]);
            // Rounds because a time in seconds times 1000 may fall just below the whole
            // millisecond, and cutting it off would lose one. Reading divides by 1000 again.
            row[ColAnswerTime] = seconds(std::llround(r.AnswerTimes[t] * 1000.0));
            row[ColCaptionMs] = phaseMs(phases.captionMs());
            row[ColExposureMs] = phaseMs(phases.exposureMs());
            row[ColAnswerPeriodMs] = phaseMs(phases.answerPeriodMs());
            // Only differences from the session's start are written, so a record rebuilt with its
            // start at 0 gives the same cells.
            row[ColInstruction] = seconds(r.TestStartMs - r.SessionStartMs);
            row[ColTotal] = completed ? seconds(r.FinishMs - r.SessionStartMs) : QString();
            row[ColStatus] = statusText(session.status);
            row[ColCaptionOnsetUs] = onsetUs(phases.captionOnsetUs);
            row[ColExposureOnsetUs] = onsetUs(phases.exposureOnsetUs);
            row[ColAnswerOnsetUs] = onsetUs(phases.answerOnsetUs);
            row[ColOnsetSource] = onsetSourceText(phases.onsetSource);
            row[ColCaptionFrames] = frames(phases.captionFrames());
            row[ColExposureFrames] = frames(phases.exposureFrames());
            row[ColRefreshHz] = measure(phases.refreshHz, 3);
            const DisplayFacts& display = r.Display;
            row[ColDesignScale] = measure(display.designScale, 4);
            row[ColScreenWidthPx] = display.widthPx > 0 ? number(display.widthPx) : QString();
            row[ColScreenHeightPx] = display.heightPx > 0 ? number(display.heightPx) : QString();
            row[ColDevicePixelRatio] = measure(display.devicePixelRatio, 4);
            row[ColScreenWidthMm] = measure(display.widthMm, 1);
            row[ColScreenHeightMm] = measure(display.heightMm, 1);
            row[ColScreenRefreshHz] = measure(display.refreshHz, 3);
            row[ColPresenter] = QString::fromStdString(display.presenter);
            row[ColOffNominal] = offNominalText(phases);
            out += record(row);
        }
    }
    return out;
}

Result<RawSession> parseRawData(const QByteArray& bytes) {
    Result<QList<Record>> parsed = parse(bytes);
    if (!parsed)
        return Failure{parsed.failure()};
    try {
        // Hands the records over without a copy; parseRecords takes them by value because it
        // removes the blank ones at the end.
        return parseRecords(std::move(parsed).value());
    } catch (const Rejected& rejected) {
        return rejected.failure;
    }
}

ProtocolSource protocolSourceOf(const RawSession& session) {
    ProtocolSource source;
    source.code = session.identity.code;
    source.name = session.identity.name;
    source.start = session.identity.start;
    // Every raw data file has at least one task, so the test had started.
    source.instructionMs = session.instructionMs;
    // The end and the total time are read only for a completed session, so for the others the
    // completion stays unset instead of carrying default values.
    if (session.status == SessionStatus::Completed)
        source.completion = ProtocolSource::Completion{session.end, session.totalMs,
                                                       session.answers, session.answerTimes};
    return source;
}

} // namespace vzp::csv
