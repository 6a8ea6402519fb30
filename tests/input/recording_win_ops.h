#pragma once

#include "input/win/ops.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sorvanel::input::win {

// A short text of one record, so that tests compare what was sent with a table:
//   "key 17 down"  "key 37 up ext"  "unicode d83d down"  "mouse c001 34646,30159"
//   "mouse 800 data ffffff88"
std::string record_text(const InputRecord& record);

// A top-level window as the recording table shows it to the backend.
struct FakeWindow {
    WindowId id = 0;
    std::string title;
    std::uint32_t process = 0;
    std::uint32_t thread = 0;
    bool visible = true;
    WindowId owner = 0;
    std::uint32_t extended_style = 0;
    std::uint32_t cloaked = 0;
    bool iconic = false;
};

// The system as a table of answers, recording what the backend asks of it. Every call that
// acts is written to calls() in order, each SendInput as "send " and its records' texts
// joined by " | ".
class RecordingWinOps final : public WinOps {
public:
    std::optional<Point> cursor = Point{0, 0};
    std::map<int, int> metrics = {{76, 0}, {77, 0}, {78, 1920}, {79, 1080}};
    std::vector<FakeWindow> windows;
    WindowId foreground = 0;
    std::map<std::uint32_t, std::string> images;
    std::uint32_t own_thread = 1;
    // SetForegroundWindow succeeds only while the Alt key is held (the system's lock), or
    // always, or never.
    enum class Foreground { Allowed, AfterAlt, Refused } foreground_rule = Foreground::Allowed;
    bool attach_works = true;
    bool hook_installs = true;
    bool hotkey_free = true;

    std::vector<std::string> calls() const;
    // Every SendInput, one list of record texts per call.
    std::vector<std::vector<std::string>> sent() const;

    // Messages for the watch loop; get_message waits for one, and 0 ends the loop.
    void post(std::uint32_t message);
    void end_loop();
    // A mouse event as the system's hook would deliver it.
    void mouse_event(int code, std::uint32_t message, std::uint32_t flags);

    void send_input(const std::vector<InputRecord>& records) override;
    std::optional<Point> cursor_pos() override;
    int system_metric(int index) override;
    WindowId foreground_window() override;
    std::vector<WindowId> top_level_windows() override;
    bool is_window(WindowId window) override;
    bool is_window_visible(WindowId window) override;
    WindowId owner(WindowId window) override;
    std::uint32_t extended_style(WindowId window) override;
    std::uint32_t cloaked(WindowId window) override;
    int title_length(WindowId window) override;
    std::string title(WindowId window, int length) override;
    std::uint32_t window_process_id(WindowId window) override;
    std::uint32_t window_thread_id(WindowId window) override;
    std::string process_image_path(std::uint32_t process_id) override;
    bool is_iconic(WindowId window) override;
    void show_window(WindowId window, int command) override;
    std::uint32_t current_thread_id() override;
    bool attach_thread_input(std::uint32_t thread, std::uint32_t to, bool attach) override;
    void bring_window_to_top(WindowId window) override;
    bool set_foreground_window(WindowId window) override;
    void post_message(WindowId window, std::uint32_t message) override;
    bool install_mouse_hook(MouseEventFn on_event) override;
    bool register_hotkey(int id, std::uint32_t modifiers, std::uint32_t vk) override;
    int get_message(std::uint32_t& message) override;

private:
    const FakeWindow* find(WindowId window) const;
    void record(std::string call);

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<std::string> calls_;
    std::vector<std::vector<std::string>> sent_;
    std::deque<std::uint32_t> messages_;
    bool alt_held_ = false;
    MouseEventFn hook_;
};

} // namespace sorvanel::input::win
