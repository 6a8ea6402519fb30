/*
 * Rounds each axis's motion plus its kept remainder and keeps the new remainder; one mutex guards
 * both axes.
 */
#include "playback/pixel_carry.h"

#include <cmath>

namespace sorvanel::playback {

namespace {

double take_axis(double motion, double& rest) {
    const double wanted = rest + motion;
    const double whole = std::round(wanted);
    // For example, 0.3 kept plus a motion of 0.4 rounds to 1, keeping -0.3.
    rest = wanted - whole;
    return whole;
}

} // namespace

PixelCarry::Pixels PixelCarry::take(double dx, double dy) {
    std::lock_guard lock(mutex_);
    return {take_axis(dx, rest_x_), take_axis(dy, rest_y_)};
}

} // namespace sorvanel::playback
