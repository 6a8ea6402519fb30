#pragma once

#include "common/errors.h"
#include "input/mac/ops.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sorvanel::input::mac {

// The watch: listen-only event taps that report pointer motion the program did not inject
// (every injected event carries the mark) and the disconnect hotkey Ctrl+Option+X, on a thread
// of their own that runs the taps' run loop for the life of the process.
class TapWatch {
public:
    TapWatch(std::shared_ptr<MacOps> ops, std::function<void()> on_real_move,
             std::function<void()> on_hotkey, LogFn log);

    // Starts the watch thread and returns at once. The thread and the taps share the returned
    // object, so the taps' callback stays valid for as long as they may call it.
    static std::shared_ptr<TapWatch> start(std::shared_ptr<MacOps> ops,
                                           std::function<void()> on_real_move,
                                           std::function<void()> on_hotkey, LogFn log);

    // The callback the system calls for each event a tap sees; user_info is the TapWatch.
    // Returns the event untouched: the taps only listen.
    static EventRef on_event(void* proxy, EventType type, EventRef event, void* user_info);

private:
    void run();
    void handle(EventType type, EventRef event);

    std::shared_ptr<MacOps> ops_;
    std::function<void()> on_real_move_;
    std::function<void()> on_hotkey_;
    LogFn log_;
    // By name ("souris", "clavier"); written on the watch thread before its run loop starts.
    std::vector<std::pair<std::string, TapRef>> taps_;
};

} // namespace sorvanel::input::mac
