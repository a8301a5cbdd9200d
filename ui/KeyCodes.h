// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The key codes the window's handlers switch on: those a desktop reports for the keys, whatever
// the layout. The answer field produces them and the window reads them, so they live here once.
namespace vzp::keys {

inline constexpr int Enter = 13;
inline constexpr int Esc = 27;
inline constexpr int Left = 37;
inline constexpr int Right = 39;
inline constexpr int Digit0 = 48;  // main block 0..9: 48..57
inline constexpr int Numpad0 = 96; // keypad 0..9: 96..105
inline constexpr int F1 = 112;

constexpr bool isDigit(int key) {
    // Keypad digits count as digits too: they show in the field, so they must be recorded.
    return (key >= Digit0 && key <= Digit0 + 9) || (key >= Numpad0 && key <= Numpad0 + 9);
}

} // namespace vzp::keys
