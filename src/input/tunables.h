#pragma once

#include <chrono>
#include <cstddef>

namespace sorvanel::input {

// A triple click is the longest run of clicks that systems tell apart.
inline constexpr int MAX_CLICKS = 3;
// More Alt+Tab presses than this only cycle past the windows a person can follow.
inline constexpr int MAX_ALT_TABS = 9;
// Long enough for any paste from a phone, short enough that typing never blocks for long.
inline constexpr std::size_t MAX_TEXT_CODE_POINTS = 2000;
// One notch of a physical wheel in Windows wheel units, the unit of every caller.
inline constexpr int WHEEL_NOTCH = 120;
// A bound on notches per call, so that a wild amount scrolls far but never stalls the caller.
inline constexpr long MAX_NOTCHES_PER_SCROLL = 100;
// The wheel amount of one call is held within this, in wheel units.
inline constexpr double MAX_SCROLL_UNITS = MAX_NOTCHES_PER_SCROLL * WHEEL_NOTCH;
// X and Windows address at most 32767 pixels along an axis: no screen has a use for a longer
// move, and a longer one would overflow the arithmetic of the systems' own pointer units.
inline constexpr double MAX_MOVE_PX = 32767;
// Spare keycodes used at once for characters the keyboard map lacks: enough that a sentence
// in another script rarely has to wait for one to come free.
inline constexpr std::size_t MAX_SPARE_KEYCODES = 32;
// Time for every client to fetch a changed keyboard map before a keycode is given a new symbol;
// a receiver that reads the map later would otherwise see the newer symbol. A busy receiver
// can lag by tens of milliseconds, so the margin is wide.
inline constexpr std::chrono::milliseconds REMAP_SETTLE{150};
// Time for receivers to hear of a new symbol before its key is pressed.
inline constexpr std::chrono::milliseconds REMAP_NOTICE{15};
// How long "activate" waits for the window manager to bring the window to the front.
inline constexpr std::chrono::milliseconds ACTIVATE_WAIT{500};
inline constexpr std::chrono::milliseconds ACTIVATE_POLL{10};

} // namespace sorvanel::input
