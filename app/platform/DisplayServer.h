// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The display server as each system has it: one implementation per system, the build compiles
// only its own.

namespace vzp::display {

// Qt sends its drawing to the X server when its event loop next goes to sleep, which work done
// right after a paint would put off: this sends it now and waits until the server has drawn it.
// Where the system draws at once, it returns at once.
void waitUntilDrawn();

} // namespace vzp::display
