#pragma once

#include "common/json_text.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace sorvanel {

struct UiCommand {
    std::string command;
    Json argument; // null when the command takes none
};

// The queue of commands for the window thread: any thread puts, only the window thread takes.
class UiQueue {
public:
    void put(std::string command, Json argument = nullptr) {
        std::lock_guard lock(mutex_);
        commands_.push_back({std::move(command), std::move(argument)});
    }

    // Everything queued now, oldest first; what is put later waits for the next call.
    std::deque<UiCommand> take_all() {
        std::lock_guard lock(mutex_);
        return std::exchange(commands_, {});
    }

    std::optional<UiCommand> try_take() {
        std::lock_guard lock(mutex_);
        if (commands_.empty())
            return std::nullopt;
        UiCommand next = std::move(commands_.front());
        commands_.pop_front();
        return next;
    }

private:
    std::mutex mutex_;
    std::deque<UiCommand> commands_;
};

} // namespace sorvanel
