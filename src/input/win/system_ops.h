#pragma once

#include "input/win/ops.h"

#include <memory>

namespace sorvanel::input::win {

// The table of the running Windows system: one system call or so per operation.
class SystemOps : public WinOps {
public:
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
};

} // namespace sorvanel::input::win
