#pragma once

#include "input/backend.h"
#include "input/wheel_carry.h"
#include "input/x11/connection.h"
#include "input/x11/keyboard.h"
#include "input/x11/watch.h"
#include "input/x11/window_switcher.h"

#include <memory>

namespace sorvanel::input::x11 {

// The backend of an X11 session: XTest for injection, EWMH for windows, XInput2 and a key grab
// for the watch. Injection and the window switcher each use their own connection, so that a
// long window listing never delays pointer motion.
class X11Backend final : public InputBackend {
public:
    // An empty name means the DISPLAY variable. Fails with the reason X cannot serve.
    explicit X11Backend(const std::string& display_name = "");
    ~X11Backend() override;

    void combo(const std::vector<std::string>& keys) override;
    Json list_windows() override;
    bool watch(std::function<void()> on_real_move, std::function<void()> on_hotkey,
               LogFn log) override;
    bool accessibility_ok(bool ask = true) override;

protected:
    // Absolute XTest motion to where the pointer is plus (dx, dy) truncated toward zero, held
    // on the screen: relative motion would go through the pointer acceleration a second time.
    void send_move(double dx, double dy) override;
    // Whole notches of 120, the wheel buttons being all that X has; what falls short of a notch
    // waits for the next amount.
    void send_scroll(double dy, double dx) override;
    void send_button(const std::string& button, bool pressed) override;
    void send_clicks(const std::string& button, int count) override;
    void send_text(const std::string& text, const std::function<bool()>& may_go_on) override;
    void alt_tab(int count) override;
    bool activate_window(std::int64_t id) override;
    void close_window(std::int64_t id) override;
    void minimize_window(std::int64_t id) override;

private:
    void click_button(unsigned int button, long times);

    // Reads the events queued on the injection connection: changes of screen size, which
    // arrive with the replies instead of costing a round trip of their own on every move.
    void take_queued_events();

    Connection injection_;
    SpareKeys spares_;
    unsigned int screen_width_ = 1;
    unsigned int screen_height_ = 1;
    WheelCarry wheel_{1};
    Connection windows_connection_;
    WindowSwitcher switcher_;
    std::mutex watch_mutex_;
    std::unique_ptr<Watch> watch_;
};

} // namespace sorvanel::input::x11
