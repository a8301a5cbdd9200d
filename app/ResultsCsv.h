// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultsSink.h"
#include "WallTimeText.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <variant>

// The two CSV files of the results: RFC 4180, UTF-8 with a byte-order mark, CRLF, comma
// separated, a point as the decimal mark, so that spreadsheet programs open them as they are.
namespace vzp::csv {

inline constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

QByteArray field(const QString& text);
QByteArray record(const QStringList& fields);

// Free text that a spreadsheet would run as a formula gets a leading apostrophe; reading takes
// exactly one away again, so the text comes back verbatim.
QString guardText(const QString& text);
QString unguardText(const QString& text);

using vzp::isoTime;
std::optional<WallTime> parseIsoTime(const QString& text);
QString seconds(std::int64_t milliseconds);                    // 12.345
std::optional<std::int64_t> parseSeconds(const QString& text); // back to milliseconds

struct Record {
    qsizetype line = 0; // where the record starts, 1-based
    QStringList fields;
};
struct ParseError {
    qsizetype line = 0;
    QString message;
};
std::variant<QList<Record>, ParseError> parse(const QByteArray& bytes);

// The raw data of one session: one row per task and position, of the tasks finished so far,
// each row with the session's status (incomplete while it runs).
QStringList rawDataHeader();
QByteArray rawData(const CompletedSession& session, const QString& sessionId);

// What the raw data hold of a session: enough to make the protocol again.
struct RawSession {
    QString sessionId;
    SessionIdentity identity;
    WallTime end;
    std::int64_t instructionMs = 0;
    std::int64_t totalMs = 0;
    AnswerMatrix answers;
    AnswerTimeList answerTimes;
    SessionScore score; // made again from the answers; the marks in the file agree with it
    SessionStatus status = SessionStatus::Completed;
    int tasksDone = TaskCount; // the first tasks, each with all its positions
};
// Checks everything a foreign or damaged file could get wrong, naming the line.
std::variant<RawSession, ParseError> parseRawData(const QByteArray& bytes);

// The study table: one row per session, completed or interrupted.
QStringList studyTableHeader();
QByteArray studyTableRow(const CompletedSession& session, const QString& sessionId,
                         const QString& protocolFileName);

} // namespace vzp::csv
