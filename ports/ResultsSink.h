// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SessionResult.h"
#include "ports/Result.h"

#include <QString>

namespace vzp {

// Where the window hands the results. Every call writes what it is given to disk before it
// returns; a failed call leaves the files as they were and may be retried by the next one.
// Failure texts are Russian, for the operator, naming the file or folder and the cause.
class ResultsSink {
public:
    virtual ~ResultsSink() = default;

    // Whether the results folder can take a session, before anyone relies on it.
    virtual Result<> checkFolder() = 0;
    // Session start, block A in place. A session still open is left as it is on disk.
    virtual Result<> beginSession(const SessionIdentity& identity,
                                  const ProtocolLines& protocol) = 0;
    // After block B and after block C.
    virtual Result<> saveProtocol(const ProtocolLines& protocol) = 0;
    // After every answer period: the raw data of the tasks finished so far.
    virtual Result<> saveProgress(const CompletedSession& session) = 0;
    // At completion, or when the session ends before it: the protocol, the raw data and the
    // study-table row, each written once.
    virtual Result<> finishSession(const CompletedSession& session) = 0;
    // The operator's way out when the results folder keeps failing: all of the session's files,
    // with their usual names, in another folder.
    virtual Result<> saveCopies(const QString& folder, const CompletedSession& session) = 0;

    virtual QString protocolFilePath() const = 0; // empty before the first successful save
    virtual QString resultsFolder() const = 0;
};

} // namespace vzp
