// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RegionalSettings.h"
#include "Scoring.h"
#include "Session.h"
#include "SessionClock.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vzp {

using ProtocolLines = std::vector<std::string>; // UTF-8

// Short date, then a blank and the long time unless the time is exactly 00:00:00.
std::string dateTimeText(const WallTime& when, const RegionalSettings& regional);
std::string timeText(const WallTime& when, const RegionalSettings& regional);

// Lines 1-3, at session start.
ProtocolLines protocolBlockA(std::string_view code, std::string_view name, const WallTime& now,
                             const RegionalSettings& regional);
// Line 4, at test start.
ProtocolLines protocolBlockB(double instructionSeconds, const RegionalSettings& regional);
// Lines 5-6, at completion, before scoring.
ProtocolLines protocolBlockCHead(const WallTime& end, double totalSeconds,
                                 const RegionalSettings& regional);
// Lines 7-33.
ProtocolLines protocolBlockCRest(const SessionScore& score, const AnswerMatrix& answers,
                                 const AnswerTimeList& answerTimes,
                                 const RegionalSettings& regional);

// What a whole protocol is made from; the blocks a session had not reached are left out.
struct ProtocolSource {
    std::string code;
    std::string name;
    WallTime start;
    std::optional<std::int64_t> instructionMs; // once the test has started: block B
    struct Completion {
        WallTime end;
        std::int64_t totalMs = 0;
        AnswerMatrix answers;
        AnswerTimeList answerTimes;
    };
    std::optional<Completion> completion; // once the fifth task has ended: block C
};

// Blocks A, B and C in order, as far as the session got: 3, 4 or 33 lines.
ProtocolLines protocolOf(const ProtocolSource& source, const RegionalSettings& regional);

} // namespace vzp
