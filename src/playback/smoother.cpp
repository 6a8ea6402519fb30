/*
 * Runs Playout's arithmetic behind lock_ and sends its output through a move function from a
 * thread of its own. add and finish update the playout under lock_, set wake_, and log any closed
 * gesture after releasing the lock. The output thread in _run waits on wake_ and calls step. step
 * and flush take moving_ before lock_, decide the move under lock_, and send it after releasing
 * lock_ but still under moving_. A flush's jump therefore cannot overtake an earlier step's move.
 */
#include "playback/smoother.h"

#include <chrono>

namespace sorvanel::playback {

Smoother::Smoother(MoveFn move, const Clock& clock, LogFn log, std::function<bool()> hand_on_mouse)
    : move_(std::move(move)), clock_(clock), log_(std::move(log)),
      hand_on_mouse_(std::move(hand_on_mouse)) {}

// The lambda keeps a reference to backend, which must outlive this Smoother.
Smoother::Smoother(input::InputBackend& backend, const Clock& clock, LogFn log,
                   std::function<bool()> hand_on_mouse)
    : Smoother([&backend](double dx, double dy) { backend.mouse_move(dx, dy); }, clock,
               std::move(log), std::move(hand_on_mouse)) {}

// Waking wake_ lets a thread blocked in wait see the stop. output_, declared last, is destroyed
// first, and its jthread destructor joins the thread.
Smoother::~Smoother() {
    output_.request_stop();
    wake_.wake();
}

// A second call finds the thread joinable and starts nothing.
void Smoother::start() {
    if (!output_.joinable())
        output_ = std::jthread([this](std::stop_token stop) { _run(stop); });
}

void Smoother::add(double dx, double dy, std::optional<double> ts) {
    // Read before the lock, so the arrival time does not include the wait for it.
    const double now = clock_.mono();
    std::optional<std::string> line;
    {
        std::lock_guard held(lock_);
        line = playout_.add(now, dx, dy, ts);
    }
    // Wakes the output thread, which may have gone idle, so that it plays the new motion.
    wake_.set();
    if (line)
        log_(*line);
}

void Smoother::finish() {
    std::optional<std::string> line;
    {
        std::lock_guard held(lock_);
        line = playout_.finish();
    }
    wake_.set();
    if (line)
        log_(*line);
}

// Calls move_ directly rather than move(), so a backend failure reaches the caller instead of the
// once-only log.
void Smoother::flush() {
    std::lock_guard sending(moving_);
    Playout::Jump jump;
    {
        std::lock_guard held(lock_);
        jump = playout_.flush();
    }
    if (jump.dx != 0 || jump.dy != 0)
        move_(jump.dx, jump.dy);
}

void Smoother::clear() {
    std::lock_guard held(lock_);
    playout_.clear();
}

Json Smoother::report() {
    Playout::Quality quality;
    {
        std::lock_guard held(lock_);
        quality = playout_.report();
    }
    return Json{{"t", "q"},
                {"n", quality.n},
                {"l", quality.l},
                {"d", round_ms(quality.d)},
                {"j", round_ms(quality.j)}};
}

void Smoother::set_via(std::string via) {
    std::lock_guard held(lock_);
    playout_.set_via(std::move(via));
}

bool Smoother::step() {
    // clear takes lock_ itself, so it runs before the locked section; std::mutex is not recursive.
    if (hand_on_mouse_())
        clear();
    std::lock_guard sending(moving_);
    Playout::Step step;
    {
        std::lock_guard held(lock_);
        step = playout_.step(clock_.mono());
        // Cleared in the same critical section as the idle decision: a packet added after it
        // sets the flag again, one added before it is seen by the decision.
        if (step.idle)
            wake_.clear();
    }
    if (step.ix != 0 || step.iy != 0)
        move(step.ix, step.iy);
    return !step.idle;
}

State Smoother::snapshot() const {
    std::lock_guard held(lock_);
    return playout_.state();
}

void Smoother::_run(std::stop_token stop) {
    const auto pause = std::chrono::duration<double>(TICK);
    while (wake_.wait(stop) && !stop.stop_requested()) {
        // Starts true so that a step that threw still pauses for TICK before the next pass.
        bool stepped = true;
        try {
            stepped = step();
        } catch (const std::exception& e) {
            log_failure_once(describe(e));
        }
        if (stepped)
            std::this_thread::sleep_for(pause);
    }
}

void Smoother::move(double ix, double iy) {
    try {
        move_(ix, iy);
    } catch (const std::exception& e) {
        log_failure_once(describe(e));
    }
}

void Smoother::log_failure_once(const std::string& failure) {
    // exchange returns the previous value, so only the first failure from any thread is logged;
    // the flag is never reset.
    if (!failure_logged_.exchange(true))
        log_("lissage : deplacement du pointeur en echec : " + failure);
}

} // namespace sorvanel::playback
