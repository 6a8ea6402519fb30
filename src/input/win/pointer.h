#pragma once

#include "input/win/ops.h"

namespace sorvanel::input::win {

// GetSystemMetrics indices of the virtual desktop, the union of every monitor.
inline constexpr int SM_X_VIRTUAL = 76;
inline constexpr int SM_Y_VIRTUAL = 77;
inline constexpr int SM_WIDTH_VIRTUAL = 78;
inline constexpr int SM_HEIGHT_VIRTUAL = 79;

struct VirtualDesktop {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 2;
    std::int32_t height = 2;
};

// A distance in whole pixels, truncated toward zero; what no pixel position can hold becomes
// the farthest one, so a wild value still moves to an edge instead of overflowing.
std::int32_t whole_pixels(double distance);

// The record that puts the pointer at cursor + (dx, dy), held on the virtual desktop, in the
// absolute units of SendInput (0..65536 across the desktop, rounded up so that the system's
// own rounding down lands on the intended pixel).
InputRecord absolute_move(Point cursor, const VirtualDesktop& desktop, std::int32_t dx,
                          std::int32_t dy);

} // namespace sorvanel::input::win
