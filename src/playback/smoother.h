#pragma once

#include "common/clock.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "input/backend.h"
#include "playback/event.h"
#include "playback/playout.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sorvanel::playback {

// The jitter buffer for finger motion: replays the finger's path at its own pace, a measured
// delay behind, and drives the pointer toward it from an output thread of its own. Every
// operation may be called from any thread; none calls out while holding the lock.
class Smoother {
public:
    // Where the output goes: whole pixels, with what is left below one kept for later.
    using MoveFn = std::function<void(double dx, double dy)>;

    // hand_on_mouse tells whether the real mouse moved too recently for the phone to move the
    // output; the output thread asks it before every step.
    Smoother(MoveFn move, const Clock& clock, LogFn log, std::function<bool()> hand_on_mouse);
    // The pointer's smoother: its output moves the pointer through backend.
    Smoother(input::InputBackend& backend, const Clock& clock, LogFn log,
             std::function<bool()> hand_on_mouse);
    ~Smoother();
    Smoother(const Smoother&) = delete;
    Smoother& operator=(const Smoother&) = delete;

    // Starts the output thread, which steps every TICK while a gesture plays and sleeps
    // otherwise. Until then the owner drives the output with step().
    void start();

    // One motion packet: pixels, and the phone's clock in milliseconds when known.
    void add(double dx, double dy, std::optional<double> ts);
    // The finger left the screen: the pointer covers the rest of the path at once.
    void finish();
    // The pointer jumps by what remains of the path, so a click lands where the finger stopped.
    // Returns once every step decided before it has reached the backend: none lands after the
    // click that follows.
    void flush();
    // The rest of the path is abandoned; the pointer stays where it is.
    void clear();
    // {"t":"q","n","l","d","j"}: what the pointer lived since the last report.
    Json report();
    void set_via(std::string via);

    // One pass of the output thread: false when it found nothing to play and will sleep until
    // the next add or finish.
    bool step();

    State snapshot() const;

private:
    void _run(std::stop_token stop);
    void move(double ix, double iy);
    void log_failure_once(const std::string& failure);

    MoveFn move_;
    const Clock& clock_;
    LogFn log_;
    std::function<bool()> hand_on_mouse_;

    mutable std::mutex lock_;
    // Held from the decision of a move to its sending, in step and in flush: a step decided
    // before a flush would otherwise reach the backend after the click that follows the flush.
    // Taken before lock_; command threads that only add motion never wait on it.
    std::mutex moving_;
    Playout playout_;
    Event wake_;
    // A backend that fails at every step would otherwise fill the log 250 times a second.
    std::atomic<bool> failure_logged_{false};
    // Last, so that it stops and joins before the state it uses goes away; the process itself
    // never gets there, it exits at once.
    std::jthread output_;
};

} // namespace sorvanel::playback
