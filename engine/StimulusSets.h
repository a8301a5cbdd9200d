// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Session.h"

#include <array>
#include <cstdint>

namespace vzp {

inline constexpr int PracticeRow = 0;

// Row 0 is the practice set, rows 1..5 the tasks; columns are positions 1..9 (stored 0-based).
inline constexpr std::array<std::array<std::uint8_t, PositionCount>, TaskCount + 1> StimulusSets{{
    {11, 22, 33, 44, 55, 66, 77, 88, 99},
    {14, 25, 38, 43, 57, 69, 78, 89, 97},
    {12, 23, 34, 41, 58, 65, 79, 84, 92},
    {17, 26, 37, 45, 56, 59, 63, 75, 87},
    {15, 31, 35, 47, 52, 61, 73, 85, 98},
    {18, 24, 48, 53, 61, 67, 79, 93, 96},
}};

// The number at (row, position), position 1-based as on screen.
constexpr int stimulus(int row, int position) { return StimulusSets[row][position - 1]; }

} // namespace vzp
