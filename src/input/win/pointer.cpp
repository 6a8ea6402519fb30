#include "input/win/pointer.h"

#include <algorithm>
#include <cmath>

namespace sorvanel::input::win {

namespace {

// Farther than any desktop reaches, and small enough that a cursor position plus it never
// overflows 32 bits.
constexpr double FARTHEST = 1 << 30;

std::int32_t normalised(std::int64_t offset, std::int64_t extent) {
    return static_cast<std::int32_t>((offset * 65536 + extent - 1) / extent);
}

} // namespace

std::int32_t whole_pixels(double distance) {
    if (std::isnan(distance))
        return 0;
    return static_cast<std::int32_t>(std::trunc(std::clamp(distance, -FARTHEST, FARTHEST)));
}

InputRecord absolute_move(Point cursor, const VirtualDesktop& desktop, std::int32_t dx,
                          std::int32_t dy) {
    std::int64_t width = std::max(desktop.width, 2);
    std::int64_t height = std::max(desktop.height, 2);
    std::int64_t x =
        std::clamp<std::int64_t>(std::int64_t{cursor.x} + dx, desktop.x, desktop.x + width - 1);
    std::int64_t y =
        std::clamp<std::int64_t>(std::int64_t{cursor.y} + dy, desktop.y, desktop.y + height - 1);
    return mouse_record(MOUSE_MOVE | MOUSE_VIRTUALDESK | MOUSE_ABSOLUTE,
                        normalised(x - desktop.x, width), normalised(y - desktop.y, height));
}

} // namespace sorvanel::input::win
