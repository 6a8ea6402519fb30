#pragma once

#include <condition_variable>
#include <mutex>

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
    void wait() {
        std::unique_lock held(mutex_);
        changed_.wait(held, [this] { return flag_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool flag_ = false;
};

} // namespace sorvanel::playback
