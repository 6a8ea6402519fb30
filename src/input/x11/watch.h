#pragma once

#include "common/errors.h"

#include <functional>
#include <map>
#include <string>
#include <thread>

#include <X11/Xlib.h>

namespace sorvanel::input::x11 {

// The watch thread: reports every pointer motion that a real device makes (motions injected
// through XTest, ours or another program's, never count) and the disconnect hotkey Ctrl+Alt+X,
// whatever the state of Caps Lock and Num Lock. It has a connection of its own because it
// blocks on it, and stops when the object goes.
class Watch {
public:
    Watch(std::string display_name, std::function<void()> on_real_move,
          std::function<void()> on_hotkey, LogFn log);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    void run();

    std::string display_name_;
    std::function<void()> on_real_move_;
    std::function<void()> on_hotkey_;
    LogFn log_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace sorvanel::input::x11
