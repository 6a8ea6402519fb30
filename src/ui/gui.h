#pragma once

#include "common/errors.h"
#include "common/ui_queue.h"
#include "control/pairing.h"
#include "ui/host.h"

#include <functional>

namespace sorvanel::ui {

// What the window thread works with, built by the process before it hands over its main thread.
struct GuiParts {
    UiQueue& gui;
    control::Pairing& pairing;
    LogFn log;
    // Called once the host exists and before its first cycle: where the welcome window
    // registers its builder. May be empty.
    std::function<void(WindowHost&)> add_windows;
    EndProcess end_process = end_now;
};

// Runs the window host on the calling thread, which must be the main thread, for the rest of
// the process's life. `port` is the server's, for the welcome window's local addresses.
[[noreturn]] void gui(const GuiParts& parts, int port, bool show_welcome);

} // namespace sorvanel::ui
