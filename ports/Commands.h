// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace vzp {

// The commands of the window's system menu. The program's own ids lie below the system's
// range (0xF000 and up), so they arrive exactly as they were inserted.
inline constexpr int AboutCommandId = 1025;    // «О программе»
inline constexpr int ProtocolCommandId = 1026; // «Протокол»
inline constexpr int CloseCommandId = 0xF060;  // the system menu's own close command

} // namespace vzp
