/*
 * Answers window requests by asking the system through ops_ on every call. list_windows walks the
 * top-level windows, keeps those that listed accepts, and describes each one by its title, process
 * name and state. activate restores the window and tries to bring it to the front, then falls back
 * to force_foreground when it is still not in front. close and minimize only post a message or
 * change the show state, and report nothing.
 */
#include "input/win/window_switcher.h"

#include "common/errors.h"
#include "input/app_names.h"
#include "input/key_names.h"
#include "input/win/keys.h"

namespace sorvanel::input::win {

namespace {

constexpr std::uint32_t WS_EX_TOOLWINDOW = 0x80;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;
constexpr std::uint32_t WM_CLOSE = 16;

} // namespace

bool WindowSwitcher::listed(WindowId window, std::string& title) {
    // Hidden windows and owned windows are left out, and so are tool windows and cloaked ones.
    if (!ops_.is_window_visible(window) || ops_.owner(window) != 0)
        return false;
    if (ops_.extended_style(window) & WS_EX_TOOLWINDOW)
        return false;
    if (ops_.cloaked(window) != 0)
        return false;
    int length = ops_.title_length(window);
    // Windows without a title are skipped; title is filled only once the window has passed every
    // other test.
    if (length <= 0)
        return false;
    title = ops_.title(window, length);
    // The desktop itself.
    return title != "Program Manager";
}

Json WindowSwitcher::list_windows() {
    WindowId foreground = ops_.foreground_window();
    Json entries = Json::array();
    for (WindowId window : ops_.top_level_windows()) {
        std::string title;
        if (!listed(window, title))
            continue;
        std::string path = ops_.process_image_path(ops_.window_process_id(window));
        std::string stem = executable_stem(path);
        Json entry;
        entry["id"] = window;
        entry["title"] = title;
        entry["app"] = app_name(stem);
        entry["exe"] = ascii_lower(stem);
        // The comparison uses the foreground window read once before the loop, so at most one
        // entry is active.
        entry["active"] = window == foreground;
        entry["minimized"] = ops_.is_iconic(window);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool WindowSwitcher::activate(WindowId window) {
    if (!ops_.is_window(window))
        throw Error(ErrorKind::Value, "fenetre introuvable");
    if (ops_.is_iconic(window))
        ops_.show_window(window, SW_RESTORE);
    WindowId foreground = ops_.foreground_window();
    std::uint32_t own_thread = ops_.current_thread_id();
    // When there is no foreground window the thread id is 0, which rules out the attach below.
    std::uint32_t foreground_thread = foreground ? ops_.window_thread_id(foreground) : 0;
    // Input of its own counts for the foreground rules.
    ops_.send_input({mouse_record(MOUSE_MOVE)});
    // The attach is tried only for a thread other than our own, and it is undone right after
    // set_foreground_window.
    bool attached = foreground_thread != 0 && foreground_thread != own_thread &&
                    ops_.attach_thread_input(own_thread, foreground_thread, true);
    ops_.bring_window_to_top(window);
    bool in_front = ops_.set_foreground_window(window);
    if (attached)
        ops_.attach_thread_input(own_thread, foreground_thread, false);
    // The call's result and a fresh read of the foreground must both agree before activation
    // counts as done.
    if (!in_front || ops_.foreground_window() != window)
        return force_foreground(window);
    return true;
}

bool WindowSwitcher::force_foreground(WindowId window) {
    ops_.send_input({key_record(ALT_KEY, false)});
    ops_.set_foreground_window(window);
    ops_.send_input({key_record(ALT_KEY, true)});
    return ops_.foreground_window() == window;
}

void WindowSwitcher::close(WindowId window) {
    // The message is posted, not sent: the call returns without waiting, and the window may still
    // decline to close.
    ops_.post_message(window, WM_CLOSE);
}

void WindowSwitcher::minimize(WindowId window) {
    ops_.show_window(window, SW_MINIMIZE);
}

} // namespace sorvanel::input::win
