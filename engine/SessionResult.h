// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A session as it is kept: who was tested, the record and its score, the protocol lines.

#include "Protocol.h"
#include "Scoring.h"
#include "Session.h"
#include "SessionClock.h"

#include <string>

namespace vzp {

// Who was tested, when the session started, and who signed in to run it.
struct SessionIdentity {
    std::string code; // verbatim, as typed
    std::string name;
    WallTime start;
    std::string operatorName = {}; // the user name of the sign-in; empty with no operator set
};

enum class SessionStatus {
    Running,     // on disk while the test goes on: the tasks finished so far
    Completed,   // all tasks, scored
    Interrupted, // ended before completion: closed, a new session started, or killed
};

struct CompletedSession {
    SessionIdentity identity;
    WallTime end;
    SessionRecord record; // answers, answer times, all clock readings
    SessionScore score;
    ProtocolLines protocol; // the 33 lines, or as many as the session reached
    SessionStatus status = SessionStatus::Completed;
    int tasksDone = TaskCount;
};

} // namespace vzp
