#pragma once

#include "input/wayland/session.h"

#include <cstdint>
#include <string>

namespace sorvanel::input::kde {

// KWin's fake input device: relative and absolute motion, buttons, wheels and evdev keys, sent
// as the seat's own input. KWin moves the pointer by whole pixels and drops the rest, so the
// fractions of relative moves are kept here until they add up.
class FakeInput {
public:
    // Linux button codes.
    static constexpr std::uint32_t LEFT = 0x110, RIGHT = 0x111, MIDDLE = 0x112;

    // Introduces the program to KWin, which names it to the user where it asks.
    FakeInput(wayland::Session& session, wl_proxy* fake_input);
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    // Calls take the session's lock held, as every use of the connection.
    void move(double dx, double dy);
    // To a pixel of the space spanning every output; false when KWin is too old to take it.
    bool move_to(double x, double y);
    void button(std::uint32_t code, bool pressed);
    // Windows wheel units (120 a notch, positive dy away from the user, positive dx right).
    void scroll(double dy, double dx);
    void key(std::uint32_t code, bool pressed);

private:
    void send_axis(std::uint32_t axis, double windows_units);

    wl_proxy* fake_input_;
    double rest_x_ = 0;
    double rest_y_ = 0;
};

} // namespace sorvanel::input::kde
