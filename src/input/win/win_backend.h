#pragma once

#include "input/backend.h"
#include "input/tunables.h"
#include "input/wheel_carry.h"
#include "input/win/ops.h"
#include "input/win/window_switcher.h"

#include <memory>

namespace sorvanel::input::win {

// The backend of Windows: every event goes through SendInput, each operation's events in one
// call so that the system inserts them without other input in between; the pointer is placed
// in absolute coordinates of the virtual desktop; a low-level mouse hook and a hotkey make the
// watch. All system calls go through ops, which the watch thread shares for the process's life.
class WinBackend final : public InputBackend {
public:
    explicit WinBackend(std::shared_ptr<WinOps> ops);

    void combo(const std::vector<std::string>& keys) override;
    Json list_windows() override;
    bool watch(std::function<void()> on_real_move, std::function<void()> on_hotkey,
               LogFn log) override;
    bool accessibility_ok(bool ask = true) override;

protected:
    // Absolute, so that the phone's own acceleration is not accelerated again by the system and
    // many small steps travel as far as one large one; relative only when the cursor cannot be
    // read.
    void send_move(double dx, double dy) override;
    // The system takes any whole number of wheel units, which applications that scroll smoothly
    // follow as a distance; fractions of a unit wait for the next amount.
    void send_scroll(double dy, double dx) override;
    void send_button(const std::string& button, bool pressed) override;
    void send_clicks(const std::string& button, int count) override;
    void send_text(const std::string& text, const std::function<bool()>& may_go_on) override;
    void alt_tab(int count) override;
    bool activate_window(std::int64_t id) override;
    void close_window(std::int64_t id) override;
    void minimize_window(std::int64_t id) override;

private:
    void send(const std::vector<InputRecord>& records);

    std::shared_ptr<WinOps> ops_;
    WindowSwitcher switcher_;
    WheelCarry wheel_{WHEEL_NOTCH};
};

} // namespace sorvanel::input::win
