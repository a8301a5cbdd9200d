// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Protocol.h"
#include "RegionalCases.h"
#include "Scoring.h"
#include "SessionResult.h"

#include <array>
#include <cstdint>
#include <string>

namespace vzp::test {

// A whole session made as the window makes it: clock readings, the answers typed, the scoring
// and the protocol from the engine. It has a repeat and a wrong number, only wrong numbers, no
// answer at all, all nine, and gaps; an instruction time of 12.5 s and an answer time of 4.5 s.
inline CompletedSession
completedSession(const std::string& code, const std::string& name, const RegionalSettings& regional,
                 WallTime start = {2026, 12, 22, 10, 15, 30, 250, 3 * 3600}) {
    CompletedSession s;
    s.identity = SessionIdentity{code, name, start};
    SessionRecord& r = s.record;
    r.SessionStartMs = 40'000'000;
    r.PhaseStartMs = r.SessionStartMs;
    r.TestStartMs = r.SessionStartMs + 12'500;

    const std::array<std::array<std::int32_t, PositionCount>, TaskCount> rows{{
        {97, 14, 25, 14, 38, 43, 57, 69, 11},
        {11, 22},
        {},
        {98, 85, 73, 61, 52, 47, 35, 31, 15},
        {18, 0, 61, 79, 96},
    }};
    const std::array<std::int64_t, TaskCount> answerMs{5016, 4500, 5003, 2500, 3217};
    std::int64_t now = r.TestStartMs;
    for (int t = 1; t <= TaskCount; ++t) {
        PhaseMarks& phases = r.Phases[static_cast<std::size_t>(t - 1)];
        phases.captionStartMs = now;
        phases.exposureStartMs = now + 1003;
        phases.answerStartMs = phases.exposureStartMs + 2002;
        phases.answerEndMs = phases.answerStartMs + answerMs[static_cast<std::size_t>(t - 1)];
        now = phases.answerEndMs;
        r.AnswerTimes[t] = durationSeconds(phases.answerStartMs, phases.answerEndMs);
        for (int p = 1; p <= PositionCount; ++p)
            r.Answers(t, p) =
                rows[static_cast<std::size_t>(t - 1)][static_cast<std::size_t>(p - 1)];
    }
    r.FinishMs = now;
    r.NowMs = now;
    r.ScreenState = ssFinished;
    r.CurrentTask = TaskCount;

    const std::int64_t endOfDayMs =
        ((start.hour * 60LL + start.minute) * 60 + start.second) * 1000 + start.millisecond +
        (r.FinishMs - r.SessionStartMs);
    s.end = start;
    s.end.millisecond = static_cast<int>(endOfDayMs % 1000);
    s.end.second = static_cast<int>(endOfDayMs / 1000 % 60);
    s.end.minute = static_cast<int>(endOfDayMs / 60000 % 60);
    s.end.hour = static_cast<int>(endOfDayMs / 3600000 % 24);

    auto append = [&s](const ProtocolLines& block) {
        s.protocol.insert(s.protocol.end(), block.begin(), block.end());
    };
    append(protocolBlockA(code, name, start, regional));
    append(protocolBlockB(durationSeconds(r.SessionStartMs, r.TestStartMs), regional));
    append(protocolBlockCHead(s.end, durationSeconds(r.SessionStartMs, r.FinishMs), regional));
    s.score = scoreSession(r.Answers, r.AnswerTimes);
    append(protocolBlockCRest(s.score, r.Answers, r.AnswerTimes, regional));
    return s;
}

// The protocol as it stands after block A, and after block B.
inline ProtocolLines firstLines(const ProtocolLines& protocol, std::size_t count) {
    return ProtocolLines(protocol.begin(), protocol.begin() + static_cast<std::ptrdiff_t>(count));
}

} // namespace vzp::test
