// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace vzp {

// A windowed program started from a console has no standard streams of its own, so
// `DELKVisualMemory --version` in cmd would print nothing: this connects them to the console it
// was started from. Streams already redirected (to a file, a pipe) are left as they are.
void attachParentConsole();

} // namespace vzp
