/*
 * A thread waits in the backend until a button is held, then looks every BUTTON_POLL; check
 * releases all held buttons once BUTTON_IDLE passes without command_seen, and the thread waits
 * again once none is held. The destructor stops and wakes both waits so the thread can end.
 */
#include "playback/button_watchdog.h"

#include "common/stop_wait.h"
#include "playback/tunables.h"

namespace sorvanel::playback {

ButtonWatchdog::ButtonWatchdog(input::InputBackend& inp, const Clock& clock)
    : inp_(inp), clock_(clock), active_at_(clock.wall()) {}

ButtonWatchdog::~ButtonWatchdog() {
    thread_.request_stop();
    inp_.wake_held_waiters();
    wake_waiters(pause_, pause_mutex_);
}

void ButtonWatchdog::start() {
    if (!thread_.joinable())
        thread_ = std::jthread([this](std::stop_token stop) { _run(stop); });
}

bool ButtonWatchdog::check() {
    if (inp_.held_buttons().empty())
        return false;
    if (clock_.wall() - active_at_.load() < BUTTON_IDLE)
        return true;
    try {
        inp_.release_all();
    } catch (const std::exception&) {
        // The next look tries again: what failed is still in the held set.
    }
    return !inp_.held_buttons().empty();
}

void ButtonWatchdog::_run(std::stop_token stop) {
    while (inp_.wait_until_held(stop)) {
        do {
            std::unique_lock lock(pause_mutex_);
            // The predicate is always false: a plain BUTTON_POLL sleep that a stop cuts short.
            wait_or_stop_for(pause_, lock, stop, BUTTON_POLL, [] { return false; });
        } while (!stop.stop_requested() && check());
    }
}

} // namespace sorvanel::playback
