#include "playback/smoother.h"

#include "input/fake/fake_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <thread>
#include <utility>

namespace sorvanel::playback {
namespace {

using input::FakeBackend;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr double MONO_START = 100.0;
constexpr int TICK_MS = 4;

// A smoother on a fake clock whose output is stepped as the real thread would step it: at the
// arrival of a packet that wakes it, then every TICK until it finds nothing to play.
class Rig {
public:
    Rig() { at_ms(0); }

    void at_ms(int ms) { clock.set_mono(MONO_START + ms / 1000.0); }

    // Runs the output's steps due before ms.
    void steps_before(int ms) {
        while (awake_ && next_step_ms_ < ms) {
            at_ms(next_step_ms_);
            awake_ = smooth.step();
            next_step_ms_ += TICK_MS;
        }
    }
    void steps_through(int ms) { steps_before(ms + 1); }

    void add_at(int ms, std::optional<double> ts, double dx = 1, double dy = 0) {
        steps_before(ms);
        at_ms(ms);
        smooth.add(dx, dy, ts);
        wake(ms);
    }
    void finish_at(int ms) {
        steps_before(ms);
        at_ms(ms);
        smooth.finish();
        wake(ms);
    }

    FakeClock clock{1'700'000'000.0, MONO_START};
    FakeBackend backend;
    std::vector<std::string> lines;
    bool hand_on_mouse = false;
    Smoother smooth{backend, clock, [this](const std::string& line) { lines.push_back(line); },
                    [this] { return hand_on_mouse; }};

private:
    void wake(int ms) {
        if (!awake_)
            next_step_ms_ = ms;
        awake_ = true;
    }

    bool awake_ = false;
    int next_step_ms_ = 0;
};

// The pointer's travel on x over recorded calls ("move 3,-2").
double moved_x(const std::vector<std::string>& calls) {
    double total = 0;
    for (const auto& call : calls)
        if (call.starts_with("move "))
            total += std::stod(call.substr(5));
    return total;
}

// The pointer's travel on both axes over recorded calls.
std::pair<double, double> moved(const std::vector<std::string>& calls) {
    double x = 0, y = 0;
    for (const auto& call : calls) {
        if (!call.starts_with("move "))
            continue;
        const auto comma = call.find(',');
        x += std::stod(call.substr(5, comma - 5));
        y += std::stod(call.substr(comma + 1));
    }
    return {x, y};
}

bool wait_moved_x(const FakeBackend& backend, double total) {
    return backend.wait_for([&](const auto& calls) { return moved_x(calls) >= total; });
}

TEST(Smoother, FirstPacketEver) {
    Rig rig;
    rig.add_at(0, 5000, 10, 0);
    State s = rig.smooth.snapshot();
    EXPECT_NEAR(*s.off, 95.0, 1e-9);
    EXPECT_EQ(s.lates.size(), 1u);
    EXPECT_NEAR(s.delay, 0.02982, 1e-12);
    ASSERT_EQ(s.pts.size(), 2u);
    EXPECT_NEAR(s.pts[0].t, 4.988, 1e-12);
    EXPECT_EQ(s.pts[0].x, 0);
    EXPECT_EQ(s.pts[1].t, 5.0);
    EXPECT_EQ(s.pts[1].x, 10);
    EXPECT_NEAR(s.tp, 4.97018, 1e-9);
    EXPECT_EQ(rig.smooth.report(), Json::parse(R"({"t":"q","n":0,"l":0,"d":30,"j":0})"));

    // Playback reaches the anchor 17.82 ms after the arrival.
    rig.steps_through(16);
    EXPECT_EQ(rig.smooth.snapshot().ox, 0);
    rig.steps_through(20);
    EXPECT_GT(rig.smooth.snapshot().ox, 0);
    rig.steps_through(44);
    EXPECT_FALSE(rig.smooth.snapshot().dry_at);
    rig.steps_through(48);
    ASSERT_TRUE(rig.smooth.snapshot().dry_at);
    EXPECT_NEAR(*rig.smooth.snapshot().dry_at, MONO_START + 0.048, 1e-9);

    rig.steps_through(400);
    s = rig.smooth.snapshot();
    EXPECT_EQ(s.ox, 10);
    EXPECT_NEAR(moved_x(rig.backend.calls()) + s.fx, 10, 1e-9);
}

struct SteadyCase {
    int packets;
    bool logs;
};

// Packets on time every 16 ms, 1 px each, then the finger lifts.
TEST(Smoother, SteadyGestureLogsOnlyWhenItHadThirtyContinuingPackets) {
    for (const SteadyCase c : {SteadyCase{31, true}, SteadyCase{30, false}}) {
        Rig rig;
        rig.smooth.set_via("Wi-Fi direct");
        for (int i = 0; i < c.packets; ++i)
            rig.add_at(16 * i, 16 * i);
        const State s = rig.smooth.snapshot();
        EXPECT_EQ(s.lates.rank(95, 100), 0.0);
        EXPECT_EQ(s.late, 0);
        EXPECT_EQ(s.n, c.packets - 1);
        if (c.packets == 31) {
            EXPECT_NEAR(s.gap, 0.01604, 5e-6);
            EXPECT_NEAR(s.delay, 0.02547, 5e-6);
        }
        rig.finish_at(16 * c.packets);
        if (c.logs) {
            EXPECT_EQ(rig.lines, std::vector<std::string>{
                                     "geste via Wi-Fi direct : 30 paquets, 0 en retard, plus long "
                                     "trou 16 ms, retard de lecture 25 ms"});
        } else {
            EXPECT_TRUE(rig.lines.empty()) << c.packets;
        }
        rig.steps_through(16 * c.packets + 200);
        EXPECT_EQ(rig.smooth.snapshot().ox, c.packets);
    }
}

// Packets every 16 ms of phone time: 0 to 30 on time, 31 to 33 together when 33 is due, then
// 100 ms of silence, 34 to 39 together, the rest on time; optionally the same again 40 packets
// later.
int burst_arrival_ms(int i, bool twice) {
    for (int start : twice ? std::vector<int>{31, 71} : std::vector<int>{31}) {
        if (i >= start && i <= start + 2)
            return 16 * (start + 2);
        if (i >= start + 3 && i <= start + 8)
            return 16 * (start + 2) + 100;
    }
    return 16 * i;
}

TEST(Smoother, BurstOfThreeThenSilenceRaisesTheDelayAtOnce) {
    Rig rig;
    const std::map<int, double> delay_after = {
        {30, 0.02547}, {31, 0.02536}, {32, 0.03603}, {33, 0.03603},
        {34, 0.05203}, {35, 0.08803}, {40, 0.08770}, {59, 0.08270},
    };
    for (int i = 0; i <= 59; ++i) {
        const int arrival = burst_arrival_ms(i, false);
        if (i == 31 || i == 34) {
            // Where playback ran dry, seen just before the late packets come.
            rig.steps_before(arrival);
            const State s = rig.smooth.snapshot();
            ASSERT_TRUE(s.dry_at) << i;
            const double dry_before = MONO_START + arrival / 1000.0 - *s.dry_at;
            EXPECT_NEAR(dry_before, i == 31 ? 0.008 : 0.040, 1e-6) << i;
        }
        rig.add_at(arrival, 16 * i);
        const State s = rig.smooth.snapshot();
        if (auto want = delay_after.find(i); want != delay_after.end()) {
            EXPECT_NEAR(s.delay, want->second, 5e-6) << "after packet " << i;
        }
        if (i >= 36 && i <= 39) {
            EXPECT_NEAR(s.delay, 0.08803, 1e-4) << "after packet " << i;
        }
        EXPECT_EQ(s.late, i >= 34 ? 1 : 0) << "after packet " << i;
    }
    rig.finish_at(16 * 60);
    EXPECT_EQ(rig.lines, std::vector<std::string>{"geste via ? : 59 paquets, 1 en retard, plus "
                                                  "long trou 100 ms, retard de lecture 83 ms"});
}

TEST(Smoother, TheSameBurstAgainIsCoveredByTheRaisedDelay) {
    Rig rig;
    for (int i = 0; i <= 99; ++i)
        rig.add_at(burst_arrival_ms(i, true), 16 * i);
    EXPECT_EQ(rig.smooth.snapshot().late, 1);
    EXPECT_EQ(rig.smooth.report()["l"], 1);
}

TEST(Smoother, ReportResetsItsCountersButKeepsTheWindow) {
    Rig rig;
    // The last of ten packets comes 30 ms late: index floor(10 × 9 / 10) is the largest sample.
    for (int i = 0; i < 10; ++i)
        rig.add_at(16 * i + (i == 9 ? 30 : 0), 16 * i);
    const Json first = rig.smooth.report();
    EXPECT_EQ(first["n"], 9);
    EXPECT_EQ(first["l"], 0);
    EXPECT_EQ(first["j"], 30);
    const Json second = rig.smooth.report();
    EXPECT_EQ(json_text(second, JsonStyle::Compact),
              R"({"t":"q","n":0,"l":0,"d":)" + second["d"].dump() + R"(,"j":30})");
}

TEST(Smoother, ClockJumpClosesTheLongGestureWithoutMovingThePointerAtOnce) {
    Rig rig;
    rig.smooth.set_via("relais broker.example");
    for (int i = 0; i < 31; ++i)
        rig.add_at(16 * i, 16 * i, 2);
    rig.steps_through(16 * 31 - 1);
    const auto moves_before = rig.backend.calls().size();
    const State before = rig.smooth.snapshot();
    ASSERT_LT(before.ox, before.cx);

    rig.add_at(16 * 31, 16 * 31 + 2000, 2);
    ASSERT_EQ(rig.lines.size(), 1u);
    EXPECT_EQ(rig.lines[0].rfind("geste via relais broker.example : 30 paquets, 0 en retard", 0),
              0u);
    const State after = rig.smooth.snapshot();
    EXPECT_EQ(after.ox, before.ox);
    EXPECT_EQ(rig.backend.calls().size(), moves_before);
    EXPECT_EQ(after.lates.size(), 1u);
}

TEST(Smoother, RealMouseAbandonsThePathAndTheNextMotionGoesOnFromThere) {
    Rig rig;
    for (int i = 0; i < 5; ++i)
        rig.add_at(16 * i, 16 * i, 4);
    rig.steps_through(70);
    const auto moves_before = rig.backend.calls().size();
    ASSERT_LT(rig.smooth.snapshot().ox, 20);

    rig.hand_on_mouse = true;
    rig.steps_through(74);
    State s = rig.smooth.snapshot();
    EXPECT_TRUE(s.pts.empty());
    EXPECT_TRUE(s.end);
    EXPECT_EQ(s.ox, 20);
    EXPECT_EQ(s.fx, 0);
    rig.steps_through(200);
    EXPECT_EQ(rig.backend.calls().size(), moves_before);

    rig.hand_on_mouse = false;
    rig.add_at(204, 204, 3);
    s = rig.smooth.snapshot();
    ASSERT_EQ(s.pts.size(), 2u);
    EXPECT_EQ(s.pts.front().x, 20);
    EXPECT_EQ(s.ox, 20);
    rig.steps_through(600);
    const auto calls = rig.backend.calls();
    s = rig.smooth.snapshot();
    EXPECT_EQ(s.ox, 23);
    EXPECT_NEAR(moved_x({calls.begin() + static_cast<long>(moves_before), calls.end()}) + s.fx, 3,
                1e-9);
}

// A phone clock set forward in the middle of a path, or packets held back by the network for
// more than a second, restart the clock estimate; the part of the path not played yet is still
// the finger's, and the pointer covers it.
TEST(Smoother, ClockJumpStillPlaysTheRestOfThePath) {
    Rig rig;
    for (int i = 0; i < 10; ++i)
        rig.add_at(16 * i, 16 * i, 2, -1);
    rig.steps_through(16 * 10 - 1);
    ASSERT_LT(rig.smooth.snapshot().ox, 18);
    rig.add_at(16 * 10, 16 * 10 + 2000, 2, -1);
    rig.finish_at(16 * 11);
    rig.steps_through(600);
    const auto [x, y] = moved(rig.backend.calls());
    EXPECT_EQ(x, 22);
    EXPECT_EQ(y, -11);
}

// Whatever the fractions of its steps, a gesture that ends leaves the pointer on the whole pixel
// nearest to the finger's total, and what is left below a pixel is carried into the next
// gesture rather than lost, so many gestures in a row do not drift.
TEST(Smoother, PointerEndsOnTheNearestPixelToTheFingerAfterEveryGesture) {
    const struct {
        const char* name;
        double dx, dy;
        int packets, gestures;
    } cases[] = {
        {"0.6 px steps", 0.6, 0, 17, 1},
        {"negative steps", -0.6, -0.35, 17, 1},
        {"both axes, opposite signs", 0.35, -0.45, 9, 1},
        {"many short gestures", 0.3, 0.7, 7, 12},
        {"steps that float sums miss", 0.1, -0.1, 10, 9},
    };
    for (const auto& c : cases) {
        Rig rig;
        int ms = 0;
        for (int g = 0; g < c.gestures; ++g) {
            for (int i = 0; i < c.packets; ++i, ms += 16)
                rig.add_at(ms, ms, c.dx, c.dy);
            rig.finish_at(ms);
            ms += 400;
            rig.steps_through(ms);
            const State s = rig.smooth.snapshot();
            const auto [x, y] = moved(rig.backend.calls());
            EXPECT_LE(std::abs(x - s.cx), 0.5 + 1e-9) << c.name << ", gesture " << g;
            EXPECT_LE(std::abs(y - s.cy), 0.5 + 1e-9) << c.name << ", gesture " << g;
        }
    }
}

// A click after each short move: the fraction that the jump before the click cannot send waits
// for the next one instead of being dropped at every click.
TEST(Smoother, ClicksAfterMotionDoNotDropTheFractionsOfTheFinger) {
    Rig rig;
    for (int g = 0; g < 10; ++g) {
        rig.add_at(400 * g, 400 * g, 0.85, -0.85);
        rig.add_at(400 * g + 16, 400 * g + 16, 0.85, -0.85);
        rig.smooth.flush();
    }
    const State s = rig.smooth.snapshot();
    const auto [x, y] = moved(rig.backend.calls());
    EXPECT_LE(std::abs(x - s.cx), 0.5 + 1e-9);
    EXPECT_LE(std::abs(y - s.cy), 0.5 + 1e-9);
}

struct NoTimestampCase {
    int every_ms;
    double settled_delay;
};

TEST(Smoother, PacketsWithoutTimestampsFollowArrivalTimes) {
    for (const auto c :
         {NoTimestampCase{10, 0.014}, NoTimestampCase{2, 0.008}, NoTimestampCase{40, 0.044}}) {
        Rig rig;
        for (int i = 0; i < 500; ++i)
            rig.add_at(c.every_ms * i, std::nullopt);
        const State s = rig.smooth.snapshot();
        EXPECT_EQ(*s.off, 0.0) << c.every_ms;
        EXPECT_EQ(s.lates.rank(95, 100), 0.0);
        EXPECT_EQ(s.n, 499);
        EXPECT_NEAR(s.gap, std::max(c.every_ms / 1000.0, 0.004), 1e-9);
        EXPECT_NEAR(s.delay, c.settled_delay, 1e-5) << c.every_ms;
        EXPECT_EQ(s.late, 0);
        // Playback runs the delay behind the arrivals.
        const double now = MONO_START + c.every_ms * 499 / 1000.0;
        EXPECT_NEAR(s.tp, now - s.delay, c.every_ms / 1000.0 + 0.004) << c.every_ms;
    }
}

TEST(Smoother, FlushSendsTheWholePixelsLeftAndEndsTheGesture) {
    Rig rig;
    rig.add_at(0, 0, 7.5, -3.7);
    rig.add_at(16, 16, 7.5, -3.7);
    rig.steps_through(24);
    const State before = rig.smooth.snapshot();
    const auto sent_before = rig.backend.calls();
    rig.smooth.flush();
    const auto calls = rig.backend.calls();
    ASSERT_EQ(calls.size(), sent_before.size() + 1);
    const double dx = std::trunc(before.cx - before.ox + before.fx);
    const double dy = std::trunc(before.cy - before.oy + before.fy);
    EXPECT_EQ(calls.back(), "move " + std::to_string(static_cast<int>(dx)) + "," +
                                std::to_string(static_cast<int>(dy)));
    EXPECT_FALSE(rig.smooth.step()); // nothing left: the output thread goes idle at once
    EXPECT_EQ(rig.backend.calls().size(), calls.size());
}

// The output thread decides a step, then sends it after letting go of the state: a click that
// comes in between must not be followed by that step, or it acts a few pixels from where the
// pointer is shown when it lands.
TEST(Smoother, NoStepOfThePathLandsAfterTheFlushBeforeAClick) {
    Rig rig;
    rig.add_at(0, 0, 10, 0);
    rig.smooth.finish();
    rig.backend.hold_at("move 4,0"); // the first 40 % step toward the finger
    std::thread output([&] { rig.smooth.step(); });
    ASSERT_TRUE(rig.backend.wait_until_holding());
    std::thread click([&] {
        rig.smooth.flush();
        rig.backend.mouse_click("left", 1);
    });
    // Every chance for the click to overtake the step held in its injection.
    rig.backend.wait_for([](const auto& calls) { return !calls.empty(); }, 300ms);
    rig.backend.let_go();
    output.join();
    click.join();
    EXPECT_THAT(rig.backend.calls(), ElementsAre("move 4,0", "move 6,0", "click left 1"));
}

TEST(Smoother, FinishBeforeAnyMotionOnlyWakesTheOutputToFindNothing) {
    Rig rig;
    rig.smooth.finish();
    EXPECT_FALSE(rig.smooth.step());
    EXPECT_TRUE(rig.backend.calls().empty());
    EXPECT_TRUE(rig.lines.empty());
}

TEST(Smoother, BackendFailureIsLoggedOnceAndPlaybackGoesOn) {
    FakeClock clock{1'700'000'000.0, MONO_START};
    FakeBackend backend;
    backend.set_failure("injection refusee");
    std::vector<std::string> lines;
    Smoother smooth(
        backend, clock, [&](const std::string& l) { lines.push_back(l); }, [] { return false; });
    smooth.add(10, 0, std::nullopt);
    smooth.finish();
    int steps = 0;
    while (smooth.step())
        ++steps;
    EXPECT_EQ(steps, 7);
    EXPECT_EQ(smooth.snapshot().ox, 10);
    EXPECT_EQ(lines,
              std::vector<std::string>{
                  "lissage : deplacement du pointeur en echec : RuntimeError: injection refusee"});
}

// A fake clock that lets a test wait for the output thread's next reading of it: the thread
// reads the clock once in every step.
class WatchedClock : public Clock {
public:
    double wall() const override { return inner.wall(); }
    double mono() const override {
        {
            std::lock_guard held(mutex_);
            ++reads_;
        }
        read_.notify_all();
        return inner.mono();
    }
    int reads() const {
        std::lock_guard held(mutex_);
        return reads_;
    }
    // Whether the clock is read beyond `count` times within `window`.
    bool read_beyond(int count, std::chrono::milliseconds window) const {
        std::unique_lock held(mutex_);
        return read_.wait_for(held, window, [&] { return reads_ > count; });
    }

    FakeClock inner{1'700'000'000.0, MONO_START};

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable read_;
    mutable int reads_ = 0;
};

TEST(SmootherThread, SleepsWhileIdleAndWakesForAGestureInFlight) {
    WatchedClock clock;
    FakeBackend backend;
    Smoother smooth(
        backend, clock, [](const std::string&) {}, [] { return false; });
    smooth.start();
    EXPECT_FALSE(clock.read_beyond(0, 50ms)) << "an idle smoother stepped";

    smooth.add(10, 0, 5000); // one reading of its own
    EXPECT_TRUE(clock.read_beyond(3, 5s)) << "the gesture did not wake the output thread";
    smooth.finish();
    ASSERT_TRUE(wait_moved_x(backend, 9));

    // Once caught up, the thread stops reading the clock for good.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int reads = clock.reads();
    while (clock.read_beyond(reads, 50ms)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the output thread never slept";
        reads = clock.reads();
    }

    smooth.add(5, 0, 6000);
    EXPECT_TRUE(clock.read_beyond(reads + 2, 5s)) << "a new gesture did not wake it again";
}

// The owner may go away while the output thread is deciding to go idle: that decision clears
// the wake-up flag, and must not swallow the request to stop.
TEST(SmootherThread, StopsWhileGoingIdle) {
    SystemClock clock;
    FakeBackend backend;
    for (int i = 0; i < 300; ++i) {
        Smoother smooth(
            backend, clock, [](const std::string&) {}, [] { return false; });
        smooth.start();
        smooth.add(2, 1, std::nullopt);
        smooth.flush();
    }
    EXPECT_EQ(backend.calls().size(), 300u);
}

TEST(SmootherThread, CommandThreadsAndTheOutputThreadShareTheSmoother) {
    SystemClock clock;
    FakeBackend backend;
    std::mutex log_mutex;
    std::vector<std::string> lines;
    std::atomic<bool> hand{false};
    Smoother smooth(
        backend, clock,
        [&](const std::string& l) {
            std::lock_guard held(log_mutex);
            lines.push_back(l);
        },
        [&] { return hand.load(); });
    smooth.start();

    constexpr int THREADS = 4;
    constexpr int PACKETS = 150;
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < PACKETS; ++i) {
                smooth.add(1, 0, std::nullopt);
                if (i % 50 == 0)
                    smooth.set_via("fil " + std::to_string(t));
                if (t == 0 && i % 20 == 0)
                    smooth.report();
                std::this_thread::yield();
            }
        });
    }
    for (auto& s : senders)
        s.join();
    smooth.finish();
    ASSERT_TRUE(wait_moved_x(backend, THREADS * PACKETS - 1));
    EXPECT_EQ(smooth.snapshot().cx, THREADS * PACKETS);
}

} // namespace
} // namespace sorvanel::playback
