// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class QWidget;

namespace vzp {

// Runs `work` once, from the event loop, after `window` has first been drawn and the display
// has it: for what the first frame need not wait for.
void afterFirstFrame(QWidget& window, std::function<void()> work);

} // namespace vzp
