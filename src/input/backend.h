#pragma once

#include "common/errors.h"
#include "common/json_text.h"

#include <functional>
#include <string>
#include <vector>

namespace sorvanel::input {

// The operations through which the program produces pointer, wheel and keyboard input, lists
// and switches windows, and hears of the real mouse and the disconnect hotkey. One backend is
// active per process; every operation may be called from any thread.
class InputBackend {
public:
    virtual ~InputBackend() = default;

    // Relative move in the system's pointer units; fractions allowed.
    virtual void mouse_move(double dx, double dy) = 0;
    // Presses or releases a button ("left", "right", "middle") and updates the held buttons.
    virtual void mouse_button(const std::string& button, bool pressed) = 0;
    // Releases every held button.
    virtual void release_all() = 0;
    virtual void mouse_click(const std::string& button = "left", int count = 1) = 0;
    // Windows wheel units: 120 a notch, positive dy away from the user, positive dx right.
    virtual void mouse_scroll(double dy = 0, double dx = 0) = 0;
    virtual void combo(const std::vector<std::string>& keys) = 0;
    virtual void type_text(const std::string& text) = 0;
    virtual Json list_windows() = 0;
    virtual Json do_action(const std::string& action, const Json& body) = 0;

    // Starts the watch thread when the backend offers one; returns whether it does.
    virtual bool watch(std::function<void()> on_real_move, std::function<void()> on_hotkey,
                       LogFn log) = 0;
    // Whether the system lets the program inject input (meaningful on macOS only).
    virtual bool accessibility_ok(bool ask = true) = 0;
};

} // namespace sorvanel::input
