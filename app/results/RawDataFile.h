// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CsvDialect.h"
#include "SessionResult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

// The raw data of one session: one row per task and position, of the tasks finished so far,
// each row with the session's status (incomplete while it runs).
namespace vzp::csv {

QStringList rawDataHeader();
QByteArray rawData(const CompletedSession& session, const QString& sessionId);

// completed, interrupted, incomplete: as both files write the session's status.
QString statusText(SessionStatus status);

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
    // As far as the file tells: the onsets, their source, the refresh rate, the frames and the
    // phases' lengths agree with its columns; the clock marks behind them are made up.
    std::array<PhaseMarks, TaskCount> phases{};
};
// Checks everything a foreign or damaged file could get wrong; the failure names the line.
Result<RawSession> parseRawData(const QByteArray& bytes);

// What the protocol is made from: blocks A and B of a session cut short, all three of a
// completed one.
ProtocolSource protocolSourceOf(const RawSession& session);

} // namespace vzp::csv
