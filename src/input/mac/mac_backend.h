#pragma once

#include "input/backend.h"
#include "input/mac/ops.h"
#include "input/mac/tap_watch.h"
#include "input/wheel_carry.h"

#include <memory>
#include <mutex>

namespace sorvanel::input::mac {

// The backend of macOS (input_mac): Quartz events posted at the HID tap, each carrying the
// mark; media keys as system-defined events made through NSEvent; listen-only taps for the
// watch. It lists no windows and offers none of the window actions. Every system call goes
// through ops, so its decisions run on any system.
class MacBackend final : public InputBackend {
public:
    explicit MacBackend(std::shared_ptr<MacOps> ops);

    // Modifiers go only as flags on the other keys' events; a lone media key name sends that
    // media key. Names are resolved one after the other as their turn comes.
    void combo(const std::vector<std::string>& keys) override;
    Json list_windows() override;
    bool watch(std::function<void()> on_real_move, std::function<void()> on_hotkey,
               LogFn log) override;
    // Without the Accessibility permission the system drops injected events unseen; when ask is
    // set, its settings page opens so that the user can grant it.
    bool accessibility_ok(bool ask = true) override;

protected:
    // From where the pointer is, held at 0 on the left and at the top; fractions stay. A move
    // while a button is held drags that button.
    void send_move(double dx, double dy) override;
    // Pixels, one notch of 120 being 50; what falls short of a pixel waits for the next amount.
    void send_scroll(double dy, double dx) override;
    void send_button(const std::string& button, bool pressed) override;
    // One reading of the position; the click state counts up so that the system sees a double
    // or triple click.
    void send_clicks(const std::string& button, int count) override;
    // Each character as its UTF-16 units on one key press; a line feed as the Return key.
    void send_text(const std::string& text, const std::function<bool()>& may_go_on) override;
    // Command+Tab, count separate times: Command is never held between them.
    void alt_tab(int count) override;
    bool activate_window(std::int64_t id) override;
    void close_window(std::int64_t id) override;
    void minimize_window(std::int64_t id) override;
    std::string unknown_action_message() const override;
    KeyLayout key_layout() const override { return KeyLayout::Mac; }

private:
    // Wheel units of 120 a notch become pixels at 50 a notch.
    static constexpr int WHEEL_PIXELS_PER_NOTCH = 50;

    // Marks, posts and releases an event; an event the system could not make is skipped.
    void post(EventRef event);
    void press_key(std::uint16_t key_code, EventFlags flags);
    void send_media_key(std::int64_t key_type);
    [[noreturn]] void refuse_window_action() const;

    std::shared_ptr<MacOps> ops_;
    std::mutex watch_mutex_;
    std::shared_ptr<TapWatch> watch_;
    WheelCarry wheel_{WHEEL_PIXELS_PER_NOTCH};
};

} // namespace sorvanel::input::mac
