// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Session.h"

#include <cstdint>

// The small rules of the task cycle and of answer entry, kept apart from the widgets that
// follow them.
namespace vzp {

// The three steps of a task, numbered as the session record's CyclePhase counts them.
enum class Phase : std::uint8_t { Caption = 0, Exposure = 1, Answer = 2 };

// The cycle runs caption (0), exposure (1), answer period (2), then the next task's caption.
constexpr std::uint8_t nextPhase(std::uint8_t phase) {
    return phase >= 2 ? 0 : static_cast<std::uint8_t>(phase + 1);
}

// The nine fields form a ring: after field 9 comes field 1, before field 1 field 9.
constexpr std::uint8_t nextField(std::uint8_t field) {
    return field >= PositionCount ? 1 : static_cast<std::uint8_t>(field + 1);
}
constexpr std::uint8_t previousField(std::uint8_t field) {
    return field <= 1 ? PositionCount : static_cast<std::uint8_t>(field - 1);
}

// Position p (1..9) on a 3 x 3 grid, left to right, top to bottom.
struct GridCell {
    int row;
    int column;
    bool operator==(const GridCell&) const = default;
};
constexpr GridCell gridCell(int position) {
    return {(position - 1) / 3, (position - 1) % 3};
}

// The whole number recorded for a field's value: halves go to the even neighbour, as a
// currency field's integer conversion does.
std::int32_t recordedValue(double fieldValue);

// How many tasks the session has finished: none before the test, all once it is complete.
int tasksDone(const SessionRecord& session);

// What the record keeps of the task's screen for the phase reaching the display: its onset
// (µs), the display's frame counter at it (-1: none), who told, and the refresh rate.
void recordOnset(SessionRecord& session, Phase phase, int task, std::int64_t onsetUs,
                 std::int64_t frame, OnsetSource source, double refreshHz);
// The task's period of the phase starts at that reading (ms); the answer period's is the
// record's PhaseStartMs as well.
void recordPeriodStart(SessionRecord& session, Phase phase, int task, std::int64_t ms);
// The current task's answer period ends at that reading (µs, on the onsets' clock): NowMs, the
// task's end marks and its answer time, to the millisecond from the answer row's onset where it
// is known.
void recordAnswerEnd(SessionRecord& session, std::int64_t us);

} // namespace vzp
