#pragma once

#include "common/json_text.h"
#include "input/x11/connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvanel::input::x11 {

// The windows a task switcher would show, read from the window manager's EWMH properties, and
// the three things a phone can do to one. Each call reads the server anew.
class WindowSwitcher {
public:
    explicit WindowSwitcher(Connection& connection);

    // Top-most first, like the stacking order a person sees.
    Json list();
    // Asks the window manager to bring the window forward and waits a moment for it; true when
    // it is the active window afterwards. Fails with "fenetre introuvable".
    bool activate(std::int64_t id);
    void close(std::int64_t id);
    void minimize(std::int64_t id);

private:
    std::vector<unsigned long> cardinals(Window window, const char* property, Atom type);
    std::optional<std::string> text_property(Window window, const char* property);
    std::string title(Window window);
    bool shown_in_switcher(Window window);
    std::int64_t process_id(Window window);
    Window active_window();
    void send_to_root(Window window, const char* message, long first, long second);

    Connection& connection_;
};

// The lower-case executable stem and its display name for a process id ("" when unreadable).
struct Program {
    std::string exe;
    std::string app;
};
Program program_of_process(std::int64_t pid);

} // namespace sorvanel::input::x11
