#pragma once

#include "common/clock.h"
#include "common/errors.h"
#include "playback/smoother.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sorvanel::playback {

// How the spot looks: its diameter in pixels and its colour as "#rrggbb".
struct SpotStyle {
    int size = 28;
    std::string color = "#ff2a2a";
    bool operator==(const SpotStyle&) const = default;
};

// Below this the spot is lost on a projected slide; above it, it hides what it points at.
inline constexpr int MIN_SPOT_PX = 8;
inline constexpr int MAX_SPOT_PX = 96;

// What happened to the spot since the window thread last looked.
struct SpotNews {
    double dx = 0, dy = 0; // pixels the spot moved
    bool touched = false;  // the finger was on the pad: the spot shows
    bool lifted = false;   // the finger left the pad after its last touch
    std::optional<SpotStyle> style;
};

// Where the phone's laser commands meet the window thread: command threads and the spot's
// smoother write here, and the window thread takes what changed whenever it is told to.
class SpotFeed {
public:
    void moved(double dx, double dy);
    void touched();
    void lifted();
    void styled(SpotStyle style);

    SpotNews take();
    // Called, from the thread that made news, when news waits and the last call has been
    // answered by a take; it must only hand the work to the window thread.
    void on_news(std::function<void()> tell);

private:
    // Under the lock: whether the window thread must be told now.
    bool note_news();
    void tell();

    std::mutex lock_;
    SpotNews news_;
    bool told_ = false;
    std::function<void()> tell_;
};

// The phone's laser: motion that goes through a smoother of its own to the spot, never to the
// pointer. Every operation may be called from any thread.
class Laser {
public:
    Laser(const Clock& clock, LogFn log, bool smoothing);

    // The finger moved on the laser pad; same units and phone clock as pointer motion.
    void move(double dx, double dy, std::optional<double> ts);
    // The finger left the pad: the spot plays out what remains, then fades.
    void lift();
    void style(SpotStyle style);

    SpotFeed& feed() { return feed_; }

private:
    Smoother& smooth();

    const Clock& clock_;
    LogFn log_;
    const bool smoothing_;
    SpotFeed feed_;
    std::mutex creating_;
    // Made with the first motion, as the pointer's is: a program never used for a show runs no
    // second output thread.
    std::unique_ptr<Smoother> smoother_;
};

} // namespace sorvanel::playback
