/*
 * Implements the recording Windows system for tests: calls that act are recorded as text lines in
 * calls_, each send_input batch is rendered record by record into sent_, and window queries read
 * public fields the test fills in (windows, metrics, images, cursor, foreground). get_message
 * blocks on a condition variable until post or end_loop queues a message, and 0 ends the loop.
 * mouse_event invokes the hook stored by install_mouse_hook, and set_foreground_window obeys
 * foreground_rule, where AfterAlt depends on the last vk 18 record sent.
 */
#include "recording_win_ops.h"

#include <cstdio>

namespace sorvanel::input::win {

// Keyboard records read "unicode <scan in hex>" when the unicode flag is set, else "key <vk>",
// then up or down and " ext" when extended. Mouse records show data when nonzero, else the move
// when either delta is nonzero, else only the flags in hex.
std::string record_text(const InputRecord& record) {
    char text[96];
    if (record.type == KEYBOARD_RECORD) {
        bool unicode = record.flags & UNICODE;
        std::snprintf(text, sizeof text, unicode ? "unicode %x %s%s" : "key %u %s%s",
                      unicode ? record.scan : record.vk, record.flags & KEYUP ? "up" : "down",
                      record.flags & EXTENDED ? " ext" : "");
    } else if (record.mouse_data != 0) {
        std::snprintf(text, sizeof text, "mouse %x data %x", record.flags, record.mouse_data);
    } else if (record.dx != 0 || record.dy != 0) {
        std::snprintf(text, sizeof text, "mouse %x %d,%d", record.flags, record.dx, record.dy);
    } else {
        std::snprintf(text, sizeof text, "mouse %x", record.flags);
    }
    return text;
}

std::vector<std::string> RecordingWinOps::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::vector<std::string>> RecordingWinOps::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

void RecordingWinOps::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

void RecordingWinOps::post(std::uint32_t message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
    posted_.notify_all();
}

void RecordingWinOps::end_loop() {
    post(0);
}

// The hook is copied under the lock and called outside it, so it can call back into this object,
// whose mutex is not recursive, without deadlocking. An empty hook throws std::bad_function_call,
// so install_mouse_hook must come first.
void RecordingWinOps::mouse_event(int code, std::uint32_t message, std::uint32_t flags) {
    MouseEventFn hook;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
    }
    hook(code, message, flags);
}

void RecordingWinOps::send_input(const std::vector<InputRecord>& records) {
    std::vector<std::string> texts;
    std::string joined;
    for (const InputRecord& record : records) {
        texts.push_back(record_text(record));
        joined += (joined.empty() ? "" : " | ") + texts.back();
        // A vk 18 press sets alt_held_ and its release clears it; set_foreground_window reads the
        // last state.
        if (record.type == KEYBOARD_RECORD && record.vk == 18)
            alt_held_ = !(record.flags & KEYUP);
    }
    // record takes the lock itself, so it must run before the lock below is held.
    record("send " + joined);
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(texts));
}

std::optional<Point> RecordingWinOps::cursor_pos() {
    return cursor;
}

int RecordingWinOps::system_metric(int index) {
    // at throws out_of_range for an index the test never filled in.
    return metrics.at(index);
}

const FakeWindow* RecordingWinOps::find(WindowId window) const {
    for (const FakeWindow& fake : windows)
        if (fake.id == window)
            return &fake;
    return nullptr;
}

WindowId RecordingWinOps::foreground_window() {
    return foreground;
}

std::vector<WindowId> RecordingWinOps::top_level_windows() {
    std::vector<WindowId> ids;
    for (const FakeWindow& fake : windows)
        ids.push_back(fake.id);
    return ids;
}

bool RecordingWinOps::is_window(WindowId window) {
    return find(window) != nullptr;
}

bool RecordingWinOps::is_window_visible(WindowId window) {
    // These lookups dereference find directly, so the window must be in windows.
    return find(window)->visible;
}

WindowId RecordingWinOps::owner(WindowId window) {
    return find(window)->owner;
}

std::uint32_t RecordingWinOps::extended_style(WindowId window) {
    return find(window)->extended_style;
}

std::uint32_t RecordingWinOps::cloaked(WindowId window) {
    return find(window)->cloaked;
}

int RecordingWinOps::title_length(WindowId window) {
    return static_cast<int>(find(window)->title.size());
}

std::string RecordingWinOps::title(WindowId window, int) {
    return find(window)->title;
}

std::uint32_t RecordingWinOps::window_process_id(WindowId window) {
    return find(window)->process;
}

std::uint32_t RecordingWinOps::window_thread_id(WindowId window) {
    return find(window)->thread;
}

std::string RecordingWinOps::process_image_path(std::uint32_t process_id) {
    auto image = images.find(process_id);
    return image == images.end() ? "" : image->second;
}

// Unlike the lookups above, an unknown window reads as not iconic.
bool RecordingWinOps::is_iconic(WindowId window) {
    const FakeWindow* fake = find(window);
    return fake && fake->iconic;
}

void RecordingWinOps::show_window(WindowId window, int command) {
    record("show " + std::to_string(window) + " " + std::to_string(command));
    // Command 6 marks the window iconic; any other command clears it.
    for (FakeWindow& fake : windows)
        if (fake.id == window)
            fake.iconic = command == 6;
}

std::uint32_t RecordingWinOps::current_thread_id() {
    return own_thread;
}

bool RecordingWinOps::attach_thread_input(std::uint32_t thread, std::uint32_t to, bool attach) {
    record((attach ? "attach " : "detach ") + std::to_string(thread) + " " + std::to_string(to));
    return attach_works;
}

void RecordingWinOps::bring_window_to_top(WindowId window) {
    record("top " + std::to_string(window));
}

bool RecordingWinOps::set_foreground_window(WindowId window) {
    // Recorded whether or not it is allowed; foreground only changes when it is.
    record("foreground " + std::to_string(window));
    bool allowed = foreground_rule == Foreground::Allowed ||
                   (foreground_rule == Foreground::AfterAlt && alt_held_);
    if (allowed)
        foreground = window;
    return allowed;
}

void RecordingWinOps::post_message(WindowId window, std::uint32_t message) {
    record("post " + std::to_string(window) + " " + std::to_string(message));
}

bool RecordingWinOps::install_mouse_hook(MouseEventFn on_event) {
    // The hook is stored even when hook_installs makes the call report failure.
    record("hook");
    std::lock_guard lock(mutex_);
    hook_ = std::move(on_event);
    return hook_installs;
}

bool RecordingWinOps::register_hotkey(int id, std::uint32_t modifiers, std::uint32_t vk) {
    char text[64];
    std::snprintf(text, sizeof text, "hotkey %d %x %u", id, modifiers, vk);
    record(text);
    return hotkey_free;
}

int RecordingWinOps::get_message(std::uint32_t& message) {
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [this] { return !messages_.empty(); });
    message = messages_.front();
    messages_.pop_front();
    // Messages come out in post order; 0, which end_loop sends, returns 0 so a message loop stops.
    return message == 0 ? 0 : 1;
}

} // namespace sorvanel::input::win
