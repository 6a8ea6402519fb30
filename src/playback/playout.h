#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace sorvanel::playback {

inline constexpr double TICK = 0.004;     // pause of the output thread after each step
inline constexpr double TAU = 0.01;       // time constant of the output's approach to its target
inline constexpr double GAP = 0.1;        // phone-time interval that still continues a gesture
inline constexpr double MAX_DELAY = 0.15; // ceiling of the playback delay
inline constexpr std::size_t LATES_KEPT = 150;

// The lateness of the most recent packets; the oldest drops out beyond LATES_KEPT.
class Lates {
public:
    void push(double sample);
    void clear() {
        count_ = 0;
        next_ = 0;
    }
    std::size_t size() const { return count_; }
    // The sample at 0-based index floor(size × num / den) of the ascending order, found by
    // selection rather than a full sort; 0 when empty.
    double rank(std::size_t num, std::size_t den) const;

private:
    std::array<double, LATES_KEPT> ring_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    // Selection reorders its input; kept here so that a packet allocates nothing.
    mutable std::array<double, LATES_KEPT> scratch_{};
};

// A point of the path: phone time, finger position.
struct Point {
    double t = 0;
    double x = 0;
    double y = 0;
};

// Statistics of the gesture in progress, for its log line.
struct Gesture {
    int n = 0;       // packets after the first
    int l = 0;       // of those, stalls
    double trou = 0; // longest interval between two arrivals, monotonic seconds
    double at = 0;   // arrival of the latest packet
};

// Everything the smoother knows. Times: pts, tp, last_ts and gap on the phone's clock; off,
// offs, off_at, tick_at, dry_at and the gesture's times on the monotonic clock.
struct State {
    std::deque<Point> pts;
    double cx = 0, cy = 0; // the finger: the sum of every motion added
    double ox = 0, oy = 0; // where the pointer has been driven to
    double fx = 0, fy = 0; // output motion below a whole pixel, not sent yet
    std::optional<double> off;
    std::array<double, 2> offs{0, 0}; // minimum offset of the previous and the current bucket
    double off_at = 0;
    Lates lates;
    double gap = 0.017;
    double delay = 0.03;
    double last_ts = -1e9;
    double tp = 0;
    double tick_at = 0;
    std::optional<double> dry_at;
    bool end = true;
    int n = 0;
    int late = 0;
    std::string via;
    std::optional<Gesture> g;
};

// The smoother's arithmetic. It takes no lock, reads no clock and calls nothing out, so that its
// owner can run it under one lock and make every call out after releasing it.
class Playout {
public:
    explicit Playout(State start = {}) : s_(std::move(start)) {}

    // One motion packet arriving at monotonic time now; ts in phone milliseconds or absent.
    // Returns the log line of a long gesture that this packet closed.
    std::optional<std::string> add(double now, double dx, double dy, std::optional<double> ts);
    // The finger left the screen; returns the log line of a long gesture.
    std::optional<std::string> finish();

    // Whole pixels that a flush owes the pointer at once: the nearest to what is left to play.
    struct Jump {
        double dx = 0;
        double dy = 0;
    };
    Jump flush();
    void clear();

    // What one pass of the output thread decided at monotonic time now.
    struct Step {
        bool idle = false; // caught up with nothing left to play: sleep until woken
        double ix = 0;     // whole pixels to send, the last ones of a gesture even when idle
        double iy = 0;
    };
    Step step(double now);

    struct Quality {
        int n = 0;
        int l = 0;
        double d = 0; // delay, seconds
        double j = 0; // 90th percentile of lateness, seconds
    };
    // The report's figures; sets the counters back to 0.
    Quality report();

    void set_via(std::string via) { s_.via = std::move(via); }
    const State& state() const { return s_; }

private:
    void _reset(double o, double now);
    std::optional<std::string> _bilan();
    std::pair<double, double> _target(double now);

    State s_;
};

// Seconds as whole milliseconds, halves to even.
long long round_ms(double seconds);

} // namespace sorvanel::playback
