#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// Waits on a condition variable that a stop request also ends. The standard
// condition_variable_any::wait with a stop_token can sleep through the stop with MinGW's thread
// library, which hangs the thread's owner in its join. Here the stop wakes the waiter through
// the waiter's own mutex, as every thread library honours.
namespace sorvanel {

namespace detail {

// The wake-up on stop. Made with the lock released: a stop already requested runs it at once,
// on the waiting thread.
inline auto stop_wake(std::condition_variable& changed, std::unique_lock<std::mutex>& lock) {
    return [&changed, mutex = lock.mutex()] {
        std::lock_guard held(*mutex);
        changed.notify_all();
    };
}

// Runs wait() with the wake-up on stop in place, and returns what it returns. The wake-up takes
// the waiter's mutex, and ending a stop_callback waits for a wake-up running on another thread:
// the callback therefore ends with the mutex released, or the two threads would wait on each
// other for good.
template <class Wait>
bool with_stop_wake(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                    std::stop_token stop, Wait wait) {
    bool result = false;
    lock.unlock();
    {
        std::stop_callback wake(stop, stop_wake(changed, lock));
        lock.lock();
        result = wait();
        lock.unlock();
    }
    lock.lock();
    return result;
}

} // namespace detail

// Until ready() holds or a stop is requested; returns ready() as the wait ended.
template <class Ready>
bool wait_or_stop(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                  std::stop_token stop, Ready ready) {
    return detail::with_stop_wake(changed, lock, stop, [&] {
        changed.wait(lock, [&] { return ready() || stop.stop_requested(); });
        return ready();
    });
}

// The same, giving up after timeout.
template <class Ready>
bool wait_or_stop_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                      std::stop_token stop, std::chrono::steady_clock::duration timeout,
                      Ready ready) {
    return detail::with_stop_wake(changed, lock, stop, [&] {
        changed.wait_for(lock, timeout, [&] { return ready() || stop.stop_requested(); });
        return ready();
    });
}

} // namespace sorvanel
