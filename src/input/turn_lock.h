#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace sorvanel::input {

// A mutex for long work done in parts, such as typing a paste: between two parts the worker
// lets in every thread already waiting, so that a pointer move waits for one part at most. A
// plain mutex would not do: the worker takes it back before a woken waiter gets to run.
class TurnLock {
public:
    std::unique_lock<std::mutex> lock() {
        waiting_.fetch_add(1);
        std::unique_lock held(mutex_);
        waiting_.fetch_sub(1);
        return held;
    }

    // Between two parts of long work, with held locked: the waiting threads go first.
    void let_waiting_in(std::unique_lock<std::mutex>& held) {
        if (waiting_.load() == 0)
            return;
        held.unlock();
        while (waiting_.load() > 0)
            std::this_thread::yield();
        held.lock();
    }

    // For the code that only ever holds the lock briefly, and for waits on a condition.
    std::mutex& mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::atomic<int> waiting_{0};
};

} // namespace sorvanel::input
