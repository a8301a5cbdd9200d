// SPDX-License-Identifier: GPL-3.0-or-later
// How a typed field becomes the recorded number: rounded half to even.
#include "CycleRules.h"

#include <cmath>

namespace vzp {

std::int32_t recordedValue(double fieldValue) {
    const double down = std::floor(fieldValue);
    const double fraction = fieldValue - down;
    double result = down;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(down, 2.0) != 0.0))
        result = down + 1;
    return static_cast<std::int32_t>(result);
}

} // namespace vzp
