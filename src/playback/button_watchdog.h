#pragma once

#include "common/clock.h"
#include "input/backend.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sorvanel::playback {

// Lets go of the held buttons once no command has come for BUTTON_IDLE: a phone that vanished
// in the middle of a drag by a path whose end nobody hears (a relay session kept in its table,
// a network that went quiet) must not leave a button down for the real mouse to drag with.
// Its thread sleeps while no button is held.
class ButtonWatchdog {
public:
    ButtonWatchdog(input::InputBackend& inp, const Clock& clock);
    ~ButtonWatchdog();

    void start();
    // A phone's command arrived: the drag is alive.
    void command_seen() { active_at_.store(clock_.wall()); }
    // One look: releases every held button after BUTTON_IDLE without a command. Whether a
    // button is still held.
    bool check();

private:
    void _run(std::stop_token stop);

    input::InputBackend& inp_;
    const Clock& clock_;
    std::atomic<double> active_at_;
    std::mutex pause_mutex_;
    std::condition_variable pause_;
    // Last, so that it stops before what it uses goes away.
    std::jthread thread_;
};

} // namespace sorvanel::playback
