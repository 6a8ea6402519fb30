#pragma once

#include "input/win/records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The handful of user32, kernel32 and dwmapi calls the Windows backend makes, behind one table,
// so that every decision it takes runs and is tested on any system. The system's own table is
// a thin line per call (system_ops.cpp); tests use a recording one.
namespace sorvanel::input::win {

// A window handle as the whole number that phones see and send back.
using WindowId = std::int64_t;

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// What the low-level mouse hook hands over for each mouse event: the hook code, the window
// message and the flags of MSLLHOOKSTRUCT.
using MouseEventFn = std::function<void(int code, std::uint32_t message, std::uint32_t flags)>;

class WinOps {
public:
    virtual ~WinOps() = default;

    // SendInput of all records in one call; the system's answer is not looked at.
    virtual void send_input(const std::vector<InputRecord>& records) = 0;
    // GetCursorPos; nothing when the call fails.
    virtual std::optional<Point> cursor_pos() = 0;
    virtual int system_metric(int index) = 0;

    virtual WindowId foreground_window() = 0;
    // EnumWindows, the whole walk.
    virtual std::vector<WindowId> top_level_windows() = 0;
    virtual bool is_window(WindowId window) = 0;
    virtual bool is_window_visible(WindowId window) = 0;
    // GetWindow with GW_OWNER; 0 for none.
    virtual WindowId owner(WindowId window) = 0;
    // GetWindowLongW with GWL_EXSTYLE.
    virtual std::uint32_t extended_style(WindowId window) = 0;
    // DwmGetWindowAttribute with DWMWA_CLOAKED; 0 when the call fails.
    virtual std::uint32_t cloaked(WindowId window) = 0;
    virtual int title_length(WindowId window) = 0;
    // GetWindowTextW into a buffer of length + 1 characters, as UTF-8.
    virtual std::string title(WindowId window, int length) = 0;
    // GetWindowThreadProcessId: the process id, and the thread id as its result.
    virtual std::uint32_t window_process_id(WindowId window) = 0;
    virtual std::uint32_t window_thread_id(WindowId window) = 0;
    // OpenProcess, QueryFullProcessImageNameW, CloseHandle: the image path, "" when any fails.
    virtual std::string process_image_path(std::uint32_t process_id) = 0;
    virtual bool is_iconic(WindowId window) = 0;
    virtual void show_window(WindowId window, int command) = 0;
    virtual std::uint32_t current_thread_id() = 0;
    virtual bool attach_thread_input(std::uint32_t thread, std::uint32_t to, bool attach) = 0;
    virtual void bring_window_to_top(WindowId window) = 0;
    virtual bool set_foreground_window(WindowId window) = 0;
    virtual void post_message(WindowId window, std::uint32_t message) = 0;

    // SetWindowsHookExW with WH_MOUSE_LL for the calling thread's message loop; each event
    // goes to on_event, then on to the next hook. Whether the hook was installed.
    virtual bool install_mouse_hook(MouseEventFn on_event) = 0;
    // RegisterHotKey without a window.
    virtual bool register_hotkey(int id, std::uint32_t modifiers, std::uint32_t vk) = 0;
    // GetMessageW for any window and message: its result, and the message when it is above 0.
    virtual int get_message(std::uint32_t& message) = 0;
};

} // namespace sorvanel::input::win
