#include "input/kde/fake_input.h"

#include "fake-input-client-protocol.h"

#include "input/tunables.h"

#include <algorithm>
#include <cmath>

namespace sorvanel::input::kde {

namespace {

constexpr std::uint32_t AXIS_VERTICAL = 0, AXIS_HORIZONTAL = 1;
// What libinput reports for one notch of a real wheel, so clients scroll by a notch as usual.
constexpr double AXIS_UNITS_PER_NOTCH = 15.0;

org_kde_kwin_fake_input* typed(wl_proxy* proxy) {
    return reinterpret_cast<org_kde_kwin_fake_input*>(proxy);
}

} // namespace

FakeInput::FakeInput(wayland::Session& session, wl_proxy* fake_input) : fake_input_(fake_input) {
    org_kde_kwin_fake_input_authenticate(typed(fake_input_), "Sorvanel",
                                         "Le telephone sert de souris et de clavier");
    session.flush();
}

FakeInput::~FakeInput() {
    // The protocol has no destructor before version 5; KWin forgets the device with the client.
    wl_proxy_destroy(fake_input_);
}

void FakeInput::move(double dx, double dy) {
    rest_x_ += dx;
    rest_y_ += dy;
    double step_x = std::trunc(rest_x_), step_y = std::trunc(rest_y_);
    if (step_x == 0 && step_y == 0)
        return;
    rest_x_ -= step_x;
    rest_y_ -= step_y;
    org_kde_kwin_fake_input_pointer_motion(typed(fake_input_), wl_fixed_from_double(step_x),
                                           wl_fixed_from_double(step_y));
}

bool FakeInput::move_to(double x, double y) {
    if (wl_proxy_get_version(fake_input_) <
        ORG_KDE_KWIN_FAKE_INPUT_POINTER_MOTION_ABSOLUTE_SINCE_VERSION)
        return false;
    org_kde_kwin_fake_input_pointer_motion_absolute(typed(fake_input_), wl_fixed_from_double(x),
                                                    wl_fixed_from_double(y));
    rest_x_ = rest_y_ = 0;
    return true;
}

void FakeInput::button(std::uint32_t code, bool pressed) {
    org_kde_kwin_fake_input_button(typed(fake_input_), code, pressed ? 1 : 0);
}

void FakeInput::send_axis(std::uint32_t axis, double windows_units) {
    // The protocol has no notches: KWin passes every amount on as a smooth scroll.
    double notches = std::clamp(windows_units / WHEEL_NOTCH, -double(MAX_NOTCHES_PER_SCROLL),
                                double(MAX_NOTCHES_PER_SCROLL));
    org_kde_kwin_fake_input_axis(typed(fake_input_), axis,
                                 wl_fixed_from_double(notches * AXIS_UNITS_PER_NOTCH));
}

void FakeInput::scroll(double dy, double dx) {
    // Wayland counts down and right as positive; the callers count away from the user as
    // positive.
    if (dy != 0)
        send_axis(AXIS_VERTICAL, -dy);
    if (dx != 0)
        send_axis(AXIS_HORIZONTAL, dx);
}

void FakeInput::key(std::uint32_t code, bool pressed) {
    org_kde_kwin_fake_input_keyboard_key(typed(fake_input_), code, pressed ? 1 : 0);
}

} // namespace sorvanel::input::kde
