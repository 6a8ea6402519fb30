#pragma once

#include "common/json_text.h"

#include <functional>
#include <mutex>
#include <vector>

namespace sorvanel::control {

// Sends one object to one phone by the path that reaches it; may be called from any thread.
using ReplyFn = std::function<void(const Json&)>;

// Proof, for the operations that run inside a caller's unit of work, that STATE_LOCK is held.
using StateGuard = std::unique_lock<std::mutex>;

// Notices decided under STATE_LOCK wait here until the lock is let go: a slow or dead
// connection must never stall every other phone.
class Outbox {
public:
    void add(ReplyFn reply, Json notice);
    // Work decided under STATE_LOCK that injects input, which must not stall the others either.
    void run(std::function<void()> task);

    // Sends and runs everything in the order it was added; a failure is dropped.
    void deliver();

    bool empty() const { return pending_.empty(); }

private:
    std::vector<std::function<void()>> pending_;
};

} // namespace sorvanel::control
