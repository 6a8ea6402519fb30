#pragma once

#include "input/backend.h"

#include <chrono>
#include <condition_variable>
#include <optional>

namespace sorvanel::input {

// A backend that records each call as a short text, for the tests of every module:
//   "move 3,-2"  "button left down"  "button left up"  "click left 2"  "scroll 0,120" (dx,dy)
//   "combo ctrl+c"  "text é"  "alttab 3"  "activate 12"  "close 12"  "minimize 12"  "watch"
// Key names are checked and refused as the Windows backend does.
class FakeBackend final : public InputBackend {
public:
    void combo(const std::vector<std::string>& keys) override;
    Json list_windows() override;
    bool watch(std::function<void()> on_real_move, std::function<void()> on_hotkey,
               LogFn log) override;
    bool accessibility_ok(bool ask = true) override;

    std::vector<std::string> calls() const;
    // The calls so far, forgetting them.
    std::vector<std::string> take_calls();
    // Waits until the calls satisfy done (they may come from other threads).
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                  std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;

    void set_windows(Json windows);
    void set_activate_result(bool in_front);
    // While set, every recorded operation fails with this message instead.
    void set_failure(std::optional<std::string> message);
    // The next operation recorded as call waits, before it is recorded, until let_go(): a test
    // stops an operation in the middle of its injection to race another one against it.
    void hold_at(std::string call);
    // Waits until an operation is held there.
    bool wait_until_holding(std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
    void let_go();

    // The watch callbacks, as the system would call them.
    void real_move();
    void hotkey();

protected:
    void send_move(double dx, double dy) override;
    void send_scroll(double dy, double dx) override;
    void send_button(const std::string& button, bool pressed) override;
    void send_clicks(const std::string& button, int count) override;
    void send_text(const std::string& text, const std::function<bool()>& may_go_on) override;
    void alt_tab(int count) override;
    bool activate_window(std::int64_t id) override;
    void close_window(std::int64_t id) override;
    void minimize_window(std::int64_t id) override;

private:
    void record(std::string call);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> calls_;
    Json windows_ = Json::array();
    bool activate_result_ = true;
    std::optional<std::string> failure_;
    std::optional<std::string> hold_at_;
    bool holding_ = false;
    std::function<void()> on_real_move_;
    std::function<void()> on_hotkey_;
};

// A number as the recorded calls write it: whole values without a fraction ("3", "2.7").
std::string number_text(double value);

} // namespace sorvanel::input
