#pragma once

#include "common/stop_wait.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace sorvanel::playback {

// A flag that a thread can wait on. Setting it wakes the waiter; only clearing puts it back to
// sleep, so a set that comes before the wait is never lost.
class Event {
public:
    void set() {
        {
            std::lock_guard held(mutex_);
            flag_ = true;
        }
        changed_.notify_all();
    }
    void clear() {
        std::lock_guard held(mutex_);
        flag_ = false;
    }
    // Returns false when stop was requested instead. A stop is not a flag that a clear could
    // take back, so it always ends the wait.
    bool wait(std::stop_token stop) {
        std::unique_lock held(mutex_);
        return wait_or_stop(changed_, held, stop, [this] { return flag_; });
    }
    // Ends a wait whose stop was requested.
    void wake() { wake_waiters(changed_, mutex_); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool flag_ = false;
};

} // namespace sorvanel::playback
