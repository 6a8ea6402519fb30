#include "input/wheel_carry.h"

#include "input/tunables.h"

#include <cmath>

namespace sorvanel::input {

WheelCarry::Steps WheelCarry::take(double dy, double dx) {
    // Command threads of several paths may scroll at once.
    std::lock_guard lock(mutex_);
    return {take_axis(dy, rest_y_), take_axis(dx, rest_x_)};
}

long WheelCarry::take_axis(double amount, double& rest) const {
    rest += amount * steps_per_notch_;
    double whole = std::trunc(rest / WHEEL_NOTCH);
    rest -= whole * WHEEL_NOTCH;
    return static_cast<long>(whole);
}

} // namespace sorvanel::input
