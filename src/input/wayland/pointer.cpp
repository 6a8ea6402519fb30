#include "input/wayland/pointer.h"

#include "common/errors.h"
#include "input/tunables.h"
#include "input/wayland/protocols.h"
#include "input/wayland/tunables.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sorvanel::input::wayland {

namespace {

constexpr std::uint32_t AXIS_VERTICAL = 0, AXIS_HORIZONTAL = 1;
constexpr std::uint32_t SOURCE_WHEEL = 0, SOURCE_CONTINUOUS = 2;

// Steps of the protocol's fixed-point numbers: 8 bits of fraction.
constexpr double FIXED_STEPS = 256.0;

} // namespace

std::uint32_t event_time() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

VirtualPointer::VirtualPointer(Session& session, wl_proxy* manager)
    : pointer_(wl_proxy_marshal_flags(manager, CREATE_VIRTUAL_POINTER,
                                      &sorvanel_virtual_pointer_interface,
                                      wl_proxy_get_version(manager), 0, nullptr, nullptr)) {
    if (!pointer_)
        throw Error(ErrorKind::OS, "pointeur virtuel refuse par le compositeur");
    session.flush();
}

VirtualPointer::~VirtualPointer() {
    wl_proxy_marshal_flags(pointer_, POINTER_DESTROY, nullptr, wl_proxy_get_version(pointer_),
                           WL_MARSHAL_FLAG_DESTROY);
}

void VirtualPointer::frame() {
    wl_proxy_marshal_flags(pointer_, POINTER_FRAME, nullptr, wl_proxy_get_version(pointer_), 0);
}

void VirtualPointer::move(double dx, double dy) {
    rest_x_ += dx;
    rest_y_ += dy;
    wl_fixed_t step_x = wl_fixed_from_double(std::round(rest_x_ * FIXED_STEPS) / FIXED_STEPS);
    wl_fixed_t step_y = wl_fixed_from_double(std::round(rest_y_ * FIXED_STEPS) / FIXED_STEPS);
    if (step_x == 0 && step_y == 0)
        return;
    rest_x_ -= wl_fixed_to_double(step_x);
    rest_y_ -= wl_fixed_to_double(step_y);
    wl_proxy_marshal_flags(pointer_, POINTER_MOTION, nullptr, wl_proxy_get_version(pointer_), 0,
                           event_time(), step_x, step_y);
    frame();
}

void VirtualPointer::move_to(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                             std::uint32_t height) {
    wl_proxy_marshal_flags(pointer_, POINTER_MOTION_ABSOLUTE, nullptr,
                           wl_proxy_get_version(pointer_), 0, event_time(), x, y, width, height);
    frame();
}

void VirtualPointer::button(std::uint32_t code, bool pressed) {
    wl_proxy_marshal_flags(pointer_, POINTER_BUTTON, nullptr, wl_proxy_get_version(pointer_), 0,
                           event_time(), code, pressed ? 1u : 0u);
    frame();
}

void VirtualPointer::send_axis(std::uint32_t axis, double windows_units) {
    double notches = windows_units / WHEEL_NOTCH;
    double value = notches * AXIS_UNITS_PER_NOTCH;
    auto version = wl_proxy_get_version(pointer_);
    // Whole notches are a wheel's clicks, which clients count; anything finer is a smooth
    // scroll, which they follow as a distance.
    bool whole_notches = notches == std::trunc(notches);
    if (whole_notches) {
        double whole =
            std::clamp(notches, -double(MAX_NOTCHES_PER_SCROLL), double(MAX_NOTCHES_PER_SCROLL));
        wl_proxy_marshal_flags(pointer_, POINTER_AXIS_DISCRETE, nullptr, version, 0, event_time(),
                               axis, wl_fixed_from_double(whole * AXIS_UNITS_PER_NOTCH),
                               static_cast<std::int32_t>(whole));
    } else {
        wl_proxy_marshal_flags(pointer_, POINTER_AXIS, nullptr, version, 0, event_time(), axis,
                               wl_fixed_from_double(value));
    }
    // After the axis, inside the same frame: wlroots gives a source to the axis last named.
    wl_proxy_marshal_flags(pointer_, POINTER_AXIS_SOURCE, nullptr, version, 0,
                           whole_notches ? SOURCE_WHEEL : SOURCE_CONTINUOUS);
    frame();
}

void VirtualPointer::scroll(double dy, double dx) {
    // Wayland counts down and right as positive; the callers count away from the user as
    // positive.
    if (dy != 0)
        send_axis(AXIS_VERTICAL, -dy);
    if (dx != 0)
        send_axis(AXIS_HORIZONTAL, dx);
}

} // namespace sorvanel::input::wayland
