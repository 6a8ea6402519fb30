#include "playback/playout.h"

#include <algorithm>
#include <cmath>

namespace sorvanel::playback {

namespace {

// An offset that moves by more than this is a phone clock that was set, not network jitter.
constexpr double OFFSET_JUMP = 1.0;
// The offset is the minimum over two buckets at least this long, so it forgets old minima.
constexpr double BUCKET = 2.5;
constexpr double GAP_WEIGHT_OLD = 0.9;
constexpr double GAP_WEIGHT_NEW = 0.1;
constexpr double GAP_MIN = 0.004;
constexpr double GAP_MAX = 0.06;
constexpr double MARGIN = 0.004;
constexpr double DELAY_MIN = 0.008;
constexpr double DELAY_DECAY = 0.02;
// The anchor's lead before a new path, the stall threshold and the cap on one playback advance.
constexpr double LEAD = 0.012;
constexpr double STALL = 0.012;
constexpr double ADVANCE_MAX = 0.012;
constexpr double POINT_SPACING = 0.0001;
constexpr double RATE_GAIN = 5;
constexpr double RATE_BOUND = 0.5;
constexpr double FLOOR_SHARE = 0.3;
constexpr double DRY_TOLERANCE = 1e-6;
constexpr double IDLE_PX = 0.01;
constexpr double WHOLE_STEP_PX = 0.5;
constexpr int LONG_GESTURE = 30;
constexpr double STEP_FRACTION = std::min(1.0, TICK / TAU);

// The whole pixel nearest to a motion, halves toward zero: a remainder of exactly half a pixel
// is as near either way, and leaving it keeps the pointer from stepping back and forth.
double nearest_pixel(double motion) {
    return motion > 0 ? std::ceil(motion - 0.5) : std::floor(motion + 0.5);
}

} // namespace

long long round_ms(double seconds) {
    return std::llrint(seconds * 1000);
}

void Lates::push(double sample) {
    ring_[next_] = sample;
    next_ = (next_ + 1) % LATES_KEPT;
    count_ = std::min(count_ + 1, LATES_KEPT);
}

double Lates::rank(std::size_t num, std::size_t den) const {
    if (count_ == 0)
        return 0;
    // While the ring is filling, its samples are the first count_ entries.
    auto first = scratch_.begin();
    auto last = std::copy_n(ring_.begin(), count_, first);
    auto nth = first + count_ * num / den;
    std::nth_element(first, nth, last);
    return *nth;
}

std::optional<std::string> Playout::add(double now, double dx, double dy,
                                        std::optional<double> ts) {
    const double t = ts ? *ts / 1000 : now;
    const double o = now - t;
    if (!s_.off || std::abs(o - *s_.off) > OFFSET_JUMP)
        _reset(o, now);
    if (now - s_.off_at > BUCKET) {
        s_.offs[0] = s_.offs[1];
        s_.offs[1] = o;
        s_.off_at = now;
    }
    s_.offs[1] = std::min(s_.offs[1], o);
    s_.off = std::min(s_.offs[0], s_.offs[1]);
    const double lateness = std::max(o - *s_.off, 0.0);

    // A timestamp older than the previous one still continues the gesture.
    const bool continues = t - s_.last_ts < GAP;
    std::optional<std::string> line;
    if (!continues) {
        line = _bilan();
        s_.g = Gesture{.n = 0, .l = 0, .trou = 0, .at = now};
    } else if (s_.g) {
        s_.g->n += 1;
        s_.g->trou = std::max(s_.g->trou, now - s_.g->at);
        s_.g->at = now;
    }
    if (continues && !s_.end) {
        s_.n += 1;
        if (s_.dry_at && now - *s_.dry_at > STALL) {
            s_.late += 1;
            if (s_.g)
                s_.g->l += 1;
        }
        s_.gap = std::clamp(GAP_WEIGHT_OLD * s_.gap + GAP_WEIGHT_NEW * (t - s_.last_ts), GAP_MIN,
                            GAP_MAX);
    }
    s_.lates.push(lateness);

    const double want = std::clamp(s_.gap + s_.lates.rank(95, 100) + MARGIN, DELAY_MIN, MAX_DELAY);
    // Rise at once so the next late packet is covered; fall slowly so one calm moment does not
    // undo it.
    s_.delay = want > s_.delay ? want : s_.delay + (want - s_.delay) * DELAY_DECAY;
    s_.dry_at.reset();

    if (!continues || s_.pts.empty()) {
        // The anchor holds the finger where this packet found it, so the first motion of a
        // path is spread over LEAD of phone time instead of jumping.
        s_.pts.clear();
        s_.pts.push_back({t - LEAD, s_.cx, s_.cy});
        s_.tp = std::min(now - *s_.off - s_.delay, t - LEAD);
        s_.tick_at = now;
    }
    s_.cx += dx;
    s_.cy += dy;
    s_.pts.push_back({std::max(t, s_.pts.back().t + POINT_SPACING), s_.cx, s_.cy});
    s_.last_ts = t;
    s_.end = false;
    return line;
}

std::optional<std::string> Playout::finish() {
    s_.end = true;
    s_.pts.clear();
    return _bilan();
}

Playout::Jump Playout::flush() {
    const double owed_x = s_.cx - s_.ox + s_.fx;
    const double owed_y = s_.cy - s_.oy + s_.fy;
    // The nearest whole pixel, as at the end of a gesture; the fraction waits for the next
    // motion instead of being lost at every click.
    const Jump jump{nearest_pixel(owed_x), nearest_pixel(owed_y)};
    s_.pts.clear();
    s_.ox = s_.cx;
    s_.oy = s_.cy;
    s_.fx = owed_x - jump.dx;
    s_.fy = owed_y - jump.dy;
    s_.end = true;
    return jump;
}

void Playout::clear() {
    s_.pts.clear();
    s_.ox = s_.cx;
    s_.oy = s_.cy;
    s_.fx = s_.fy = 0;
    s_.end = true;
}

Playout::Step Playout::step(double now) {
    const auto [tx, ty] = _target(now);
    const double ex = tx - s_.ox;
    const double ey = ty - s_.oy;
    if (std::abs(ex) < IDLE_PX && std::abs(ey) < IDLE_PX && (s_.end || s_.pts.size() <= 1)) {
        s_.ox = tx;
        s_.oy = ty;
        // The pointer comes to rest on the whole pixel nearest to the output: truncation alone
        // would leave it up to a pixel short of where the finger stopped. The rest, at most half
        // a pixel either way, stays for the next gesture, so nothing drifts over many of them.
        s_.fx += ex;
        s_.fy += ey;
        const double ix = nearest_pixel(s_.fx);
        const double iy = nearest_pixel(s_.fy);
        s_.fx -= ix;
        s_.fy -= iy;
        return {.idle = true, .ix = ix, .iy = iy};
    }
    const bool whole = std::abs(ex) < WHOLE_STEP_PX && std::abs(ey) < WHOLE_STEP_PX;
    const double sx = whole ? ex : STEP_FRACTION * ex;
    const double sy = whole ? ey : STEP_FRACTION * ey;
    s_.ox += sx;
    s_.oy += sy;
    s_.fx += sx;
    s_.fy += sy;
    // Truncation keeps the remainder's sign, so motion below a pixel is never rounded away.
    const double ix = std::trunc(s_.fx);
    const double iy = std::trunc(s_.fy);
    s_.fx -= ix;
    s_.fy -= iy;
    return {.idle = false, .ix = ix, .iy = iy};
}

Playout::Quality Playout::report() {
    const Quality quality{.n = s_.n, .l = s_.late, .d = s_.delay, .j = s_.lates.rank(9, 10)};
    s_.n = 0;
    s_.late = 0;
    return quality;
}

void Playout::_reset(double o, double now) {
    s_.off = o;
    s_.offs = {o, o};
    s_.off_at = now;
    s_.last_ts = -1e9;
    s_.lates.clear();
    // The output stays where it is: the new path's anchor holds the finger's position, so the
    // part of the old path not played yet is still covered, as before a new gesture.
    s_.pts.clear();
}

std::optional<std::string> Playout::_bilan() {
    std::optional<Gesture> g = std::exchange(s_.g, std::nullopt);
    if (!g || g->n < LONG_GESTURE)
        return std::nullopt;
    return "geste via " + (s_.via.empty() ? std::string("?") : s_.via) + " : " +
           std::to_string(g->n) + " paquets, " + std::to_string(g->l) +
           " en retard, plus long trou " + std::to_string(round_ms(g->trou)) +
           " ms, retard de lecture " + std::to_string(round_ms(s_.delay)) + " ms";
}

std::pair<double, double> Playout::_target(double now) {
    if (s_.end || s_.pts.empty())
        return {s_.cx, s_.cy};
    // A late wake-up or a stalled system never makes playback skip ahead.
    const double dt = std::clamp(now - s_.tick_at, 0.0, ADVANCE_MAX);
    s_.tick_at = now;
    double rate =
        1 + std::clamp(RATE_GAIN * (now - *s_.off - s_.delay - s_.tp), -RATE_BOUND, RATE_BOUND);
    const double last_t = s_.pts.back().t;
    const double ahead = last_t - s_.tp;
    const double floor = FLOOR_SHARE * s_.gap;
    // Slow down smoothly toward the end of the buffered path instead of running into it.
    if (ahead < floor)
        rate = std::min(rate, std::max(ahead, 0.0) / floor);
    s_.tp = std::min(s_.tp + dt * rate, last_t);
    // Inside the floor playback approaches the last point geometrically and may never reach it.
    if (s_.tp >= last_t - DRY_TOLERANCE && !s_.dry_at)
        s_.dry_at = now;
    while (s_.pts.size() >= 2 && s_.pts[1].t <= s_.tp)
        s_.pts.pop_front();
    const Point& a = s_.pts.front();
    if (s_.tp <= a.t || s_.pts.size() == 1)
        return {a.x, a.y};
    const Point& b = s_.pts[1];
    const double u = (s_.tp - a.t) / (b.t - a.t);
    return {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u};
}

} // namespace sorvanel::playback
