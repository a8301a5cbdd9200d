// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vzp {

// The protocol's conversions. Widths are minimums; text is right-aligned.
std::string formatInt(std::int64_t value, int width);                 // %Nd
std::string formatText(std::string_view text, int width);             // %Ns
// %N.Mf: the value taken to 18 significant digits, then rounded half away from zero at the
// M-th decimal; no minus sign on a result that rounds to zero.
std::string formatFixed(double value, int width, int decimals, std::string_view decimalSymbol);

} // namespace vzp
