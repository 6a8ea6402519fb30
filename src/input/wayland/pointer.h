#pragma once

#include "input/wayland/session.h"

#include <cstdint>

namespace sorvanel::input::wayland {

// The compositor's virtual pointer: motion, buttons and wheels, each closed by a frame as the
// protocol asks. One for the life of the process: some compositors crash when virtual pointers
// come and go quickly.
class VirtualPointer {
public:
    // Linux button codes.
    static constexpr std::uint32_t LEFT = 0x110, RIGHT = 0x111, MIDDLE = 0x112;

    VirtualPointer(Session& session, wl_proxy* manager);
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    // Relative motion in pixels; what the protocol's 1/256 steps cannot carry waits for the
    // next move. Call with the session's lock held, as every other operation.
    void move(double dx, double dy);
    // To (x, y) of a space of width by height that the compositor stretches over its outputs.
    void move_to(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
    void button(std::uint32_t code, bool pressed);
    // Windows wheel units (120 a notch, positive dy away from the user, positive dx right).
    void scroll(double dy, double dx);

private:
    void send_axis(std::uint32_t axis, double windows_units);
    void frame();

    wl_proxy* pointer_;
    double rest_x_ = 0;
    double rest_y_ = 0;
};

// Milliseconds of a monotonic clock, the time stamps events carry.
std::uint32_t event_time();

} // namespace sorvanel::input::wayland
