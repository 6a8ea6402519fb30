#pragma once

#include "common/json_text.h"
#include "input/win/ops.h"

namespace sorvanel::input::win {

// The windows a person would see in a task switcher, and the three things a phone may do to
// one of them. Keeps no state: each call asks the system afresh.
class WindowSwitcher {
public:
    explicit WindowSwitcher(WinOps& ops) : ops_(ops) {}

    // Entries {"id", "title", "app", "exe", "active", "minimized"} in the system's window order.
    Json list_windows();
    // Whether the window is in front afterwards; fails with "fenetre introuvable".
    bool activate(WindowId window);
    void close(WindowId window);
    void minimize(WindowId window);

private:
    bool listed(WindowId window, std::string& title);
    // The Alt key injected around a second SetForegroundWindow: the system lets a program that
    // just saw a key press take the foreground.
    bool force_foreground(WindowId window);

    WinOps& ops_;
};

} // namespace sorvanel::input::win
