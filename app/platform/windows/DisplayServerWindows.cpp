// SPDX-License-Identifier: GPL-3.0-or-later
// Windows draws a window's paint in the painting call itself: nothing to wait for.
#include "DisplayServer.h"

namespace vzp::display {

void waitUntilDrawn() {}

} // namespace vzp::display
