// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Protocol.h"
#include "Scoring.h"
#include "Session.h"
#include "SessionClock.h"

#include <string>

namespace vzp {

// Who was tested and when the session started.
struct SessionIdentity {
    std::string code; // verbatim, as typed
    std::string name;
    WallTime start;
};

struct CompletedSession {
    SessionIdentity identity;
    WallTime end;
    SessionRecord record; // answers, answer times, all clock readings
    SessionScore score;
    ProtocolLines protocol; // the 33 lines
};

struct SaveStatus {
    bool ok = true;
    std::string message; // Russian, for the operator; names the file or folder and the reason
};

// Where the window hands the results. Every call writes what it is given to disk before it
// returns; a failed call leaves nothing half-written and may be retried by the next one.
class ResultsSink {
public:
    virtual ~ResultsSink() = default;

    // Session start, block A in place.
    virtual SaveStatus beginSession(const SessionIdentity& identity,
                                    const ProtocolLines& protocol) = 0;
    // After block B and after block C.
    virtual SaveStatus saveProtocol(const ProtocolLines& protocol) = 0;
    // At completion: the raw data file and the study-table row.
    virtual SaveStatus completeSession(const CompletedSession& session) = 0;
    // The operator's way out when the results folder keeps failing.
    virtual SaveStatus saveProtocolCopy(const std::string& filePath,
                                        const ProtocolLines& protocol) = 0;

    virtual std::string protocolFilePath() const = 0; // empty before the first successful save
    virtual std::string resultsFolder() const = 0;
};

} // namespace vzp
