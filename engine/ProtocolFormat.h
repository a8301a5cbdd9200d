// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vzp {

// The protocol's conversions. Widths are minimums, counted in characters (UTF-8 code points, as
// the protocol is Cyrillic), and text is right-aligned with blanks. No locale is consulted.
std::string formatInt(std::int64_t value, int width);     // %Nd
std::string formatText(std::string_view text, int width); // %Ns
// %N.Mf: the value taken to 18 significant digits, then rounded half away from zero at the
// M-th decimal; no minus sign on a result that rounds to zero. M = 0 prints no separator.
// NaN and infinities print as NAN, INF and -INF.
std::string formatFixed(double value, int width, int decimals, std::string_view decimalSymbol);

// Characters (code points) in UTF-8 text, the unit of every width above.
std::size_t utf8Length(std::string_view text);

} // namespace vzp
