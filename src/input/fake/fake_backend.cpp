/*
 * Records every primitive as one short text in calls_, under a single mutex, instead of sending
 * anything to the system. The condition variable changed_ wakes every waiter: wait_for on each
 * recorded call, wait_until_holding when a call stops at the hold point, and the held call itself
 * on let_go. hold_at and set_failure act inside record, so they apply to every operation in the
 * same way. Callbacks handed to watch are stored under the lock and called outside it.
 */
#include "input/fake/fake_backend.h"

#include "input/key_names.h"

#include <algorithm>
#include <cmath>

namespace sorvanel::input {

std::string number_text(double value) {
    if (std::trunc(value) == value && std::abs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    return float_text(value);
}

void FakeBackend::record(std::string call) {
    std::unique_lock lock(mutex_);
    // An optional compared with a string is true only when it is set and equal. Every call equal
    // to it waits here while it stays set, not just the first one.
    if (hold_at_ == call) {
        holding_ = true;
        // Wakes wait_until_holding, which shares changed_.
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_at_; });
        holding_ = false;
    }
    // Checked after the hold, so a test can make a held call fail by setting the failure before
    // let_go. A failed call is not recorded.
    if (failure_)
        throw Error(ErrorKind::Runtime, *failure_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
}

void FakeBackend::send_move(double dx, double dy) {
    record("move " + number_text(dx) + "," + number_text(dy));
}

void FakeBackend::send_scroll(double dy, double dx) {
    // Written dx first, although the parameters come dy first, as in "scroll 0,120".
    record("scroll " + number_text(dx) + "," + number_text(dy));
}

void FakeBackend::combo(const std::vector<std::string>& keys) {
    std::string joined;
    for (const std::string& key : keys) {
        std::string lowered = ascii_lower(key);
        // Every name is checked before anything is recorded, so one refused name records nothing.
        // {"Ctrl","C"} records "combo ctrl+c".
        if (!is_ascii_letter_or_digit(lowered) &&
            std::find(KEY_NAMES.begin(), KEY_NAMES.end(), lowered) == KEY_NAMES.end())
            throw Error(ErrorKind::Value, unknown_key_message(lowered));
        joined += (joined.empty() ? "" : "+") + lowered;
    }
    record("combo " + joined);
}

void FakeBackend::send_text(const std::string& text, const std::function<bool()>& may_go_on) {
    // Asks once for the whole text: the text is recorded whole or not at all.
    if (may_go_on())
        record("text " + text);
}

Json FakeBackend::list_windows() {
    std::lock_guard lock(mutex_);
    return windows_;
}

bool FakeBackend::watch(std::function<void()> on_real_move, std::function<void()> on_hotkey,
                        LogFn) {
    {
        std::lock_guard lock(mutex_);
        on_real_move_ = std::move(on_real_move);
        on_hotkey_ = std::move(on_hotkey);
    }
    // Called after the block, because record takes the same non-recursive mutex.
    record("watch");
    return true;
}

bool FakeBackend::accessibility_ok(bool) {
    return true;
}

void FakeBackend::send_button(const std::string& button, bool pressed) {
    record("button " + button + (pressed ? " down" : " up"));
}

void FakeBackend::send_clicks(const std::string& button, int count) {
    record("click " + button + " " + std::to_string(count));
}

void FakeBackend::alt_tab(int count) {
    record("alttab " + std::to_string(count));
}

bool FakeBackend::activate_window(std::int64_t id) {
    // Recorded first, so a hold or failure applies before the result is read under a fresh lock.
    record("activate " + std::to_string(id));
    std::lock_guard lock(mutex_);
    return activate_result_;
}

void FakeBackend::close_window(std::int64_t id) {
    record("close " + std::to_string(id));
}

void FakeBackend::minimize_window(std::int64_t id) {
    record("minimize " + std::to_string(id));
}

std::vector<std::string> FakeBackend::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeBackend::take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
}

bool FakeBackend::wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                           std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    // done runs under the lock on each wake. The result is false if done is still unmet at the
    // deadline.
    return changed_.wait_for(lock, deadline, [&] { return done(calls_); });
}

void FakeBackend::set_windows(Json windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
}

void FakeBackend::set_activate_result(bool in_front) {
    std::lock_guard lock(mutex_);
    activate_result_ = in_front;
}

void FakeBackend::set_failure(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

void FakeBackend::hold_at(std::string call) {
    std::lock_guard lock(mutex_);
    hold_at_ = std::move(call);
}

bool FakeBackend::wait_until_holding(std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [this] { return holding_; });
}

void FakeBackend::let_go() {
    {
        std::lock_guard lock(mutex_);
        hold_at_.reset();
    }
    // Notified after unlocking, so the held thread can take the mutex at once.
    changed_.notify_all();
}

void FakeBackend::real_move() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the callback runs outside the lock and may call back into this backend
        // without deadlocking.
        callback = on_real_move_;
    }
    if (callback)
        callback();
}

void FakeBackend::hotkey() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        callback = on_hotkey_;
    }
    if (callback)
        callback();
}

} // namespace sorvanel::input
