#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// Waits on a condition variable that a stop request also ends. The thread that requests the stop
// then calls wake_waiters on the same variable and mutex. The standard library's own wake-up on
// stop (condition_variable_any with a stop_token, or a stop_callback) can hang with MinGW's
// thread library: the first sleeps through the stop, and ending a stop_callback that the stopping
// thread ran waits on a release it may miss. Either way the thread's owner hangs in its join.
namespace sorvanel {

// Until ready() holds or a stop is requested; returns ready() as the wait ended.
template <class Ready>
bool wait_or_stop(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                  std::stop_token stop, Ready ready) {
    changed.wait(lock, [&] { return ready() || stop.stop_requested(); });
    return ready();
}

// The same, giving up after timeout.
template <class Ready>
bool wait_or_stop_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                      std::stop_token stop, std::chrono::steady_clock::duration timeout,
                      Ready ready) {
    changed.wait_for(lock, timeout, [&] { return ready() || stop.stop_requested(); });
    return ready();
}

// Wakes the waits on `changed` after a stop was requested. Taking the mutex first means a waiter
// that checked for the stop just before it came is asleep by the time the notice goes.
inline void wake_waiters(std::condition_variable& changed, std::mutex& mutex) {
    { std::lock_guard held(mutex); }
    changed.notify_all();
}

} // namespace sorvanel
