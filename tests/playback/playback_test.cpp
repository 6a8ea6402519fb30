/*
 * Tests how Playback turns a phone's commands into backend calls, smoother state and laser-spot
 * news: motion "m", scroll "s", actions "a" and "k", end "e", and laser "L", "Ls", "Le". Each test
 * builds a Desk that pairs one phone and claims control for it, so its commands get through. The
 * pointer's gesture is read through the smoother's snapshot(), what reached the mouse through the
 * fake backend's calls(), and what the spot window would hear through a SpotWatch. Smoothing is on
 * unless the config's "lissage" is exactly false, and many tests run both ways.
 */
#include "playback/playback.h"

#include "app/prefs.h"
#include "common/ui_queue.h"
#include "input/fake/fake_backend.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace sorvanel::playback {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A playback with its real smoother on a fake clock that moves only when the test says so: the
// output thread runs, but playback time stands still and the pointer is not moved by it.
struct Desk {
    // The body can claim `phone` although it is declared after playback: every member is
    // initialised, in declaration order, before the constructor body runs.
    explicit Desk(const Json& cfg = Json::object())
        : prefs(dir / "prefs.json"), control(prefs, gui, clock, [](const std::string&) {}),
          playback(
              backend, control, clock, [](const std::string&) {}, cfg) {
        // Every command path claims control before it runs a command.
        control.claim(phone);
    }

    // A command of the paired phone.
    void run(const Json& msg) { playback.run_input(msg, phone); }

    // Collects every report that report_quality delivers; an empty result means nothing was sent,
    // either because there is no smoother yet or because the last report was too recent.
    std::vector<Json> report(control::PhoneSession& sess) {
        std::vector<Json> sent;
        playback.report_quality(sess, [&](const Json& r) { sent.push_back(r); });
        return sent;
    }

    // Declaration order is construction order: prefs needs dir, control needs prefs, gui and
    // clock, playback needs backend and control. Destruction runs in reverse, so playback goes
    // before what it uses.
    sorvanel::testing::TempDir dir;
    FakeClock clock;
    UiQueue gui;
    app::Prefs prefs;
    control::Control control;
    input::FakeBackend backend;
    Playback playback;
    // A token added under control's lock. It is initialised last, just before the constructor body
    // claims it.
    const std::string phone = [this] {
        auto guard = control.lock();
        return control.add_new_token(guard);
    }();
};

// What a smoother reports right after its first motion. The report test below reads its "n" field
// as a count shared by every phone.
const Json FIRST_REPORT = Json::parse(R"({"t":"q","n":0,"l":0,"d":30,"j":0})");

// The smoother is created lazily by the first motion. The first report goes out at once and stamps
// the session's q_at with the wall clock, which is the moment later reports are spaced from.
TEST(RunInput, FirstMotionCreatesTheSmootherAndIsReportedAtOnce) {
    Desk desk;
    EXPECT_EQ(desk.playback.smoother(), nullptr);
    desk.run(Json::parse(R"(["m", 10, 0, 5000])"));
    ASSERT_NE(desk.playback.smoother(), nullptr);
    EXPECT_EQ(desk.playback.smoother()->snapshot().cx, 10);
    control::PhoneSession sess;
    EXPECT_THAT(desk.report(sess), ElementsAre(FIRST_REPORT));
    EXPECT_EQ(sess.q_at, desk.clock.wall());
}

// The fourth element is the phone's time in milliseconds: 1712 becomes 1.712 s. A non-number, an
// absent value or one out of range falls back to the arrival time, and elements past the fourth
// are ignored.
TEST(RunInput, TimestampIsUsedOnlyWhenItIsANumber) {
    const struct {
        const char* msg;
        std::optional<double> phone_time; // absent: the arrival time stands in
    } cases[] = {
        {R"(["m", 3, 4, 1712])", 1.712},
        {R"(["m", 3, 4, "1712"])", std::nullopt},
        {R"(["m", 3, 4, null])", std::nullopt},
        {R"(["m", 3, 4])", std::nullopt},
        {R"(["m", 3, 4, 1712.5, "beyond"])", 1.7125},
        // No phone's clock reads this far from 1970: playback would lose its precision.
        {R"(["m", 3, 4, 1e300])", std::nullopt},
        {R"(["m", 3, 4, -1e20])", std::nullopt},
    };
    // A fresh Desk for each case, so each smoother's offset comes from this one packet alone.
    for (const auto& c : cases) {
        Desk desk;
        desk.run(Json::parse(c.msg));
        const State s = desk.playback.smoother()->snapshot();
        // The offset is the arrival time minus the packet's phone time.
        const double phone_time = desk.clock.mono() - *s.off;
        EXPECT_NEAR(phone_time, c.phone_time.value_or(desk.clock.mono()), 1e-9) << c.msg;
        EXPECT_EQ(s.cx, 3) << c.msg;
        EXPECT_EQ(s.cy, 4) << c.msg;
    }
}

// The clock advances after each report, so at i = 31 only 0.496 s have passed and no report is
// sent. At i = 32, 0.512 s have passed and one is sent. The next goes at 64 and the one after at
// 96.
TEST(ReportQuality, AtMostTwiceASecondPerPhone) {
    Desk desk;
    control::PhoneSession sess;
    std::vector<int> reported_at;
    for (int i = 0; i < 100; ++i) {
        // The phone's time steps by 16 ms, matching the clock's advance, so the offset stays
        // constant.
        desk.run(Json::array({"m", 1, 0, 16 * i}));
        if (!desk.report(sess).empty())
            reported_at.push_back(i);
        desk.clock.advance(0.016);
    }
    // 32 × 16 ms is the first interval of 0.5 s or more.
    EXPECT_THAT(reported_at, ElementsAre(0, 32, 64, 96));

    // The counters belong to the smoother: another phone gets what happened since any report.
    control::PhoneSession other;
    // A new session has q_at 0 and is not held back by the other phone's reports. The counters it
    // reads are the same ones sess already reported from.
    const auto sent = desk.report(other);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["n"], 3);
}

// Without a smoother nothing is sent and q_at stays at 0. A delivery that throws a connection
// error is swallowed, yet q_at is still stamped.
TEST(ReportQuality, NothingWithoutASmootherAndAFailedDeliveryIsIgnored) {
    Desk desk;
    control::PhoneSession sess;
    EXPECT_THAT(desk.report(sess), IsEmpty());
    EXPECT_EQ(sess.q_at, 0);
    desk.run(Json::parse(R"(["m", 1, 1, 0])"));
    EXPECT_NO_THROW(desk.playback.report_quality(
        sess, [](const Json&) { throw Error(ErrorKind::Connection, "connexion fermee"); }));
    EXPECT_EQ(sess.q_at, desk.clock.wall());
}

// real_moved opens a hold. At 0.5 s after it, motion is still dropped; at 0.81 s it passes, so the
// hold ends between the two. Scroll and clicks are never held back.
TEST(RunInput, RealMouseHoldDropsMotionButLetsWheelAndClicksPass) {
    Desk desk;
    desk.run(Json::parse(R"(["m", 10, 0, 0])"));
    desk.control.real_moved();
    desk.clock.advance(0.5);

    desk.run(Json::parse(R"(["m", 5, 0, 500])"));
    // Malformed on its own (no dy), yet nothing is thrown: a held motion is discarded before its
    // fields are read.
    desk.run(Json::parse(R"(["m", 5])")); // dropped before it is read
    State s = desk.playback.smoother()->snapshot();
    EXPECT_EQ(s.cx, 10);
    EXPECT_TRUE(s.end);
    EXPECT_TRUE(s.pts.empty());
    EXPECT_EQ(s.ox, 10); // the rest is abandoned where the pointer is

    desk.run(Json::parse(R"(["s", -120])"));
    desk.run(Json::parse(R"(["a", "click", {}])"));
    EXPECT_THAT(desk.backend.calls(), ElementsAre("scroll 0,-120", "click left 1"));

    desk.clock.advance(0.31);
    // The new gesture starts from the pointer's position, 10, so cx reaches 15.
    desk.run(Json::parse(R"(["m", 5, 0, 810])"));
    s = desk.playback.smoother()->snapshot();
    EXPECT_EQ(s.cx, 15);
    EXPECT_FALSE(s.end);
    EXPECT_EQ(s.pts.front().x, 10);
}

// Both with smoothing on before any motion and with smoothing off, "e" neither creates a smoother
// nor reaches the backend.
TEST(RunInput, EndDoesNothingBeforeAnyMotionOrWithSmoothingOff) {
    for (const Json& cfg : {Json::object(), Json{{"lissage", false}}}) {
        Desk desk(cfg);
        desk.run(Json::parse(R"(["e"])"));
        EXPECT_EQ(desk.playback.smoother(), nullptr);
        EXPECT_THAT(desk.backend.calls(), IsEmpty());
    }
}

TEST(RunInput, EndLetsThePointerFinishThePath) {
    Desk desk;
    desk.run(Json::parse(R"(["m", 10, 0, 0])"));
    desk.run(Json::parse(R"(["e"])"));
    // The output thread covers the rest in 40 % steps without waiting for playback time.
    EXPECT_TRUE(desk.backend.wait_for([](const auto& calls) { return calls.size() >= 5; }));
    EXPECT_THAT(desk.backend.calls(),
                ElementsAre("move 4,0", "move 2,0", "move 1,0", "move 1,0", "move 1,0"));
}

// A click first flushes the pending 7,-3 as a single move, then ends the gesture.
TEST(RunInput, ClickAfterMotionFirstMovesByWhatRemained) {
    Desk desk;
    desk.run(Json::parse(R"(["m", 7, -3, 0])"));
    desk.run(Json::parse(R"(["a", "click", {"count": 2}])"));
    EXPECT_THAT(desk.backend.calls(), ElementsAre("move 7,-3", "click left 2"));
    EXPECT_TRUE(desk.playback.smoother()->snapshot().end);
}

// A missing scroll dx is 0, "k" is handled like "a", and a missing parameter object is taken as
// {}.
TEST(RunInput, ShortFormsMeanTheSameAsTheLongOnes) {
    const std::vector<std::pair<const char*, const char*>> same = {
        {R"(["s", 120])", R"(["s", 120, 0])"},
        {R"(["k", "key", {"key": "a"}])", R"(["a", "key", {"key": "a"}])"},
        {R"(["a", "click"])", R"(["a", "click", {}])"},
    };
    for (const auto& [short_form, long_form] : same) {
        Desk a, b;
        a.run(Json::parse(short_form));
        b.run(Json::parse(long_form));
        EXPECT_FALSE(a.backend.calls().empty()) << short_form;
        EXPECT_EQ(a.backend.calls(), b.backend.calls()) << short_form;
    }
}

// The message is [s, dy, dx] while the backend prints dx,dy, so -240 is vertical and 120
// horizontal. The extra element is ignored.
TEST(RunInput, ScrollPassesBothAmounts) {
    Desk desk;
    desk.run(Json::parse(R"(["s", -240, 120, "beyond"])"));
    EXPECT_THAT(desk.backend.calls(), ElementsAre("scroll 120,-240"));
}

// Each case starts with 6 px pending. Motion and non-list failures are raised before the smoother
// is touched. Scroll and action failures come after the flush, which has already sent "move 6,0"
// and ended the gesture.
TEST(RunInput, MalformedCommandsFailClearlyAndReachNothing) {
    const struct {
        const char* msg;
        const char* failure;
        bool flushed; // the smoother was flushed before the failure
    } cases[] = {
        {R"(["m", 5])", "KeyError: 'dy'", false},
        {R"(["m"])", "KeyError: 'dx'", false},
        {R"(["m", "3", 4])", "TypeError: 'dx' doit etre un nombre", false},
        {R"(["m", 3, null, 10])", "TypeError: 'dy' doit etre un nombre", false},
        {R"(["m", true, 4])", "TypeError: 'dx' doit etre un nombre", false},
        {R"(["s"])", "KeyError: 'dy'", true},
        {R"(["s", "120"])", "TypeError: 'dy' doit etre un nombre", true},
        {R"(["a"])", "KeyError: 'action'", true},
        {R"(["a", 3, {}])", "TypeError: 'action' doit etre un texte", true},
        {R"([])", "TypeError: une commande est une liste non vide", false},
        {R"({"t": "m"})", "TypeError: une commande est une liste non vide", false},
    };
    for (const auto& c : cases) {
        Desk desk;
        desk.run(Json::parse(R"(["m", 6, 0, 0])"));
        try {
            desk.run(Json::parse(c.msg));
            ADD_FAILURE() << c.msg << " was accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(describe(e), c.failure) << c.msg;
        }
        const State s = desk.playback.smoother()->snapshot();
        EXPECT_EQ(s.cx, 6) << c.msg;
        // end is set exactly when the pending motion was flushed.
        EXPECT_EQ(s.end, c.flushed) << c.msg;
        EXPECT_EQ(desk.backend.calls(),
                  c.flushed ? std::vector<std::string>{"move 6,0"} : std::vector<std::string>{})
            << c.msg;
    }
}

// An infinite dx is refused before the smoother is created.
TEST(RunInput, NonFiniteMotionIsRefused) {
    Desk desk;
    Json msg = Json::array({"m", std::numeric_limits<double>::infinity(), 0});
    EXPECT_THROW(desk.run(msg), Error);
    EXPECT_EQ(desk.playback.smoother(), nullptr);
}

// 32767 is the largest magnitude accepted and 32768 is refused, on either axis, with or without
// smoothing. A refused motion leaves no state behind, so the next valid one moves the pointer by
// exactly its own amount.
TEST(RunInput, MotionBeyondAnyScreenIsRefusedAndLaterMotionStillCounts) {
    const char* hostile[] = {
        R"(["m", 1e308, 0])",
        R"(["m", 0, -1e308, 1000])",
        R"(["m", 32768, 0])",
        R"(["m", -5, -40000])",
    };
    for (const Json& cfg : {Json::object(), Json{{"lissage", false}}}) {
        for (const char* msg : hostile) {
            Desk desk(cfg);
            EXPECT_THROW(desk.run(Json::parse(msg)), Error) << msg << cfg;
            desk.run(Json::parse(R"(["m", 32767, -3, 1016])"));
            desk.run(Json::parse(R"(["s", 120])"));
            // The flush before the wheel, or the motion itself without smoothing.
            EXPECT_THAT(desk.backend.calls(), ElementsAre("move 32767,-3", "scroll 0,120"))
                << msg << cfg;
        }
    }
}

// Without smoothing a slow finger sends less than a pixel at a time, and a screen moves only in
// whole pixels: the rest of each motion is kept for the next one, or a slow move would be lost.
TEST(RunInput, WithoutSmoothingSubPixelMotionAddsUpToWholePixels) {
    Desk desk(Json{{"lissage", false}});
    for (int i = 0; i < 10; ++i)
        desk.run(Json::parse(R"(["m", 0.6, -0.35])"));
    for (int i = 0; i < 3; ++i)
        desk.run(Json::parse(R"(["m", -0.7, 0.2])"));
    // The moves are summed as the backend got them. Rounding to the nearest pixel gives 4 and -3,
    // where truncation would give 3 and -2.
    double x = 0, y = 0;
    for (const std::string& call : desk.backend.calls()) {
        double dx = 0, dy = 0;
        ASSERT_EQ(std::sscanf(call.c_str(), "move %lf,%lf", &dx, &dy), 2) << call;
        EXPECT_EQ(dx, std::trunc(dx)) << call;
        EXPECT_EQ(dy, std::trunc(dy)) << call;
        x += dx;
        y += dy;
    }
    // 3.9 and -2.9 in all: the pointer stands on the nearest pixel.
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, -3);
}

// describe(e) renders an error as kind and message. A backend failure surfaces as a RuntimeError,
// an unknown action as a ValueError.
TEST(RunInput, BackendFailureReachesTheCaller) {
    Desk desk;
    desk.backend.set_failure("fenetre introuvable");
    try {
        desk.run(Json::parse(R"(["a", "close", {"id": 12}])"));
        ADD_FAILURE() << "the failure was swallowed";
    } catch (const std::exception& e) {
        EXPECT_EQ(describe(e), "RuntimeError: fenetre introuvable");
    }
    try {
        desk.run(Json::parse(R"(["a", "nope", {}])"));
        ADD_FAILURE() << "an unknown action was accepted";
    } catch (const std::exception& e) {
        EXPECT_EQ(describe(e), "ValueError: action inconnue");
    }
}

// Only the JSON boolean false turns smoothing off; 0, null and the string "false" leave it on. The
// backend calls are the same either way, and only the smoother and its report differ.
TEST(RunInput, OnlyExactlyFalseTurnsSmoothingOff) {
    const struct {
        Json cfg;
        bool smoothing;
    } cases[] = {
        {Json::object(), true},         {{{"lissage", true}}, true},
        {{{"lissage", 0}}, true},       {{{"lissage", nullptr}}, true},
        {{{"lissage", "false"}}, true}, {{{"lissage", false}}, false},
    };
    for (const auto& c : cases) {
        Desk desk(c.cfg);
        desk.run(Json::parse(R"(["m", 3, 4, 1000])"));
        desk.run(Json::parse(R"(["s", 120])"));
        control::PhoneSession sess;
        const auto reports = desk.report(sess);
        EXPECT_EQ(desk.playback.smoother() != nullptr, c.smoothing) << c.cfg;
        EXPECT_EQ(reports.size(), c.smoothing ? 1u : 0u) << c.cfg;
        // With smoothing off the motion is sent at once; with it on the flush sends it.
        EXPECT_THAT(desk.backend.calls(), ElementsAre("move 3,4", "scroll 0,120")) << c.cfg;
    }
}

// Six threads each send fifty 1-px motions with no timestamp. All of them must see one smoother,
// and none of the 300 pixels may be lost. Each thread writes only its own slot of seen.
TEST(RunInput, ConcurrentFirstMotionsShareOneSmoother) {
    Desk desk;
    constexpr int THREADS = 6;
    constexpr int EACH = 50;
    std::vector<Smoother*> seen(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                desk.run(Json::array({"m", 1, 0}));
                seen[t] = desk.playback.smoother();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (Smoother* s : seen)
        EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(desk.playback.smoother()->snapshot().cx, THREADS * EACH);
}

// set_via and clear before any motion create no smoother. Once a smoother exists, via reaches it
// and clear ends its gesture.
TEST(RunInput, ViaAndClearWaitForTheSmoother) {
    Desk desk;
    desk.playback.set_via("Wi-Fi direct");
    desk.playback.clear();
    EXPECT_EQ(desk.playback.smoother(), nullptr);
    desk.run(Json::parse(R"(["m", 4, 0, 0])"));
    desk.playback.set_via("relais direct");
    EXPECT_EQ(desk.playback.smoother()->snapshot().via, "relais direct");
    desk.playback.clear();
    EXPECT_TRUE(desk.playback.smoother()->snapshot().end);
}

// Everything the spot window would be told, gathered as it is told.
struct SpotWatch {
    // The callback may run on playback's output thread, which is why told is atomic.
    explicit SpotWatch(SpotFeed& feed) : feed(feed) {
        feed.on_news([this] { ++told; });
    }
    // The laser's playback may still be telling as the test ends, as it may when the program's
    // spot window goes: the watch lets go of the feed first, as the window does.
    ~SpotWatch() { feed.on_news({}); }
    SpotWatch(const SpotWatch&) = delete;
    SpotWatch& operator=(const SpotWatch&) = delete;
    // Each take also folds the news into total. Moves add up, touched stays once it is set, and
    // the latest style wins.
    SpotNews take() {
        SpotNews news = feed.take();
        total.dx += news.dx;
        total.dy += news.dy;
        total.touched |= news.touched;
        // A lift holds until later news shows a touch without a lift. For example, total lifted
        // true with news touched true and lifted false gives false.
        total.lifted = news.lifted || (total.lifted && !news.touched);
        if (news.style)
            total.style = news.style;
        return news;
    }
    SpotFeed& feed;
    std::atomic<int> told{0};
    SpotNews total;
};

// A laser motion is checked like a pointer motion. A style needs a size from 8 to 96 and a color
// of "#" followed by exactly six hex digits as a string. Any refusal tells the spot nothing and
// calls nothing on the backend.
TEST(Laser, RefusesWhatPointerMotionRefusesAndBadStylesAndTellsTheSpotNothing) {
    const struct {
        const char* msg;
        const char* failure;
    } cases[] = {
        {R"(["L", 5])", "KeyError: 'dy'"},
        {R"(["L"])", "KeyError: 'dx'"},
        {R"(["L", "3", 4])", "TypeError: 'dx' doit etre un nombre"},
        {R"(["L", 3, null, 10])", "TypeError: 'dy' doit etre un nombre"},
        {R"(["L", 1e308, 0])", "ValueError: 'dx' depasse ce qu'un ecran peut utiliser"},
        {R"(["L", -5, -40000, 1000])", "ValueError: 'dy' depasse ce qu'un ecran peut utiliser"},
        {R"(["Ls"])", "KeyError: 'size'"},
        {R"(["Ls", 28])", "KeyError: 'color'"},
        {R"(["Ls", "28", "#ff2a2a"])", "TypeError: 'size' doit etre un nombre"},
        {R"(["Ls", 7.9, "#ff2a2a"])", "ValueError: 'size' doit etre entre 8 et 96 pixels"},
        {R"(["Ls", 96.5, "#ff2a2a"])", "ValueError: 'size' doit etre entre 8 et 96 pixels"},
        {R"(["Ls", 28, "red"])", "ValueError: 'color' doit etre une couleur #rrggbb"},
        {R"(["Ls", 28, "#ff2a2"])", "ValueError: 'color' doit etre une couleur #rrggbb"},
        {R"(["Ls", 28, "#ff2a2a0"])", "ValueError: 'color' doit etre une couleur #rrggbb"},
        {R"(["Ls", 28, "#gg2a2a"])", "ValueError: 'color' doit etre une couleur #rrggbb"},
        {R"(["Ls", 28, 16722474])", "ValueError: 'color' doit etre une couleur #rrggbb"},
    };
    for (const Json& cfg : {Json::object(), Json{{"lissage", false}}}) {
        for (const auto& c : cases) {
            Desk desk(cfg);
            SpotWatch spot(desk.playback.spot_feed());
            try {
                desk.run(Json::parse(c.msg));
                ADD_FAILURE() << c.msg << " was accepted";
            } catch (const std::exception& e) {
                EXPECT_EQ(describe(e), c.failure) << c.msg;
            }
            EXPECT_EQ(spot.told, 0) << c.msg << cfg;
            EXPECT_THAT(desk.backend.calls(), IsEmpty()) << c.msg << cfg;
        }
    }
}

// Hex digits may be in either case, a size of 27.6 is rounded to 28, and elements after the color
// are ignored. One style produces exactly one piece of news.
TEST(Laser, StylesWithinTheBoundsReachTheSpot) {
    const struct {
        const char* msg;
        SpotStyle style;
    } cases[] = {
        {R"(["Ls", 8, "#00FF7f"])", {8, "#00FF7f"}},
        {R"(["Ls", 96, "#000000"])", {96, "#000000"}},
        {R"(["Ls", 27.6, "#ff2a2a", "more"])", {28, "#ff2a2a"}},
    };
    for (const auto& c : cases) {
        Desk desk;
        SpotWatch spot(desk.playback.spot_feed());
        desk.run(Json::parse(c.msg));
        EXPECT_EQ(spot.told, 1) << c.msg;
        EXPECT_EQ(spot.take().style, c.style) << c.msg;
    }
}

TEST(Laser, MovesTheSpotAndNeverThePointer) {
    for (const Json& cfg : {Json::object(), Json{{"lissage", false}}}) {
        Desk desk(cfg);
        SpotWatch spot(desk.playback.spot_feed());
        desk.run(Json::parse(R"(["L", 10, -4, 0])"));
        desk.run(Json::parse(R"(["L", 2.5, 0, 16])"));
        desk.run(Json::parse(R"(["Le"])"));
        // Lifted, the spot plays out the path whatever the clock says, in whole pixels: less
        // than one on each axis waits for the next motion.
        EXPECT_TRUE(sorvanel::testing::eventually([&] {
            spot.take();
            return std::abs(spot.total.dx - 12.5) <= 1 && std::abs(spot.total.dy + 4) <= 1;
        })) << cfg
            << " " << spot.total.dx << "," << spot.total.dy;
        EXPECT_TRUE(spot.total.touched) << cfg;
        EXPECT_TRUE(spot.total.lifted) << cfg;
        // Laser motion never creates the pointer's smoother, even with smoothing on.
        EXPECT_EQ(desk.playback.smoother(), nullptr) << cfg;
        EXPECT_THAT(desk.backend.calls(), IsEmpty()) << cfg;
    }
}

// Laser commands, "Le" included, neither flush nor end a pointer gesture in progress: cx stays 6,
// end stays false, and the backend hears nothing.
TEST(Laser, LeavesTheGestureOfThePointerAlone) {
    Desk desk;
    SpotWatch spot(desk.playback.spot_feed());
    desk.run(Json::parse(R"(["m", 6, 0, 0])"));
    desk.run(Json::parse(R"(["L", 3, 3, 0])"));
    desk.run(Json::parse(R"(["Ls", 40, "#ffffff"])"));
    desk.run(Json::parse(R"(["Le"])"));
    const State s = desk.playback.smoother()->snapshot();
    EXPECT_EQ(s.cx, 6);
    EXPECT_FALSE(s.end);
    EXPECT_THAT(desk.backend.calls(), IsEmpty());
}

// With smoothing off, a touch and a lift land in the same news. After a take, a second lift
// followed by a touch reads as touched and not lifted: the later touch cancels the lift.
TEST(Laser, AFingerBackOnThePadCancelsTheLift) {
    Desk desk(Json{{"lissage", false}});
    SpotWatch spot(desk.playback.spot_feed());
    desk.run(Json::parse(R"(["L", 1, 0])"));
    desk.run(Json::parse(R"(["Le"])"));
    SpotNews news = spot.take();
    EXPECT_TRUE(news.touched);
    EXPECT_TRUE(news.lifted);
    desk.run(Json::parse(R"(["Le"])"));
    desk.run(Json::parse(R"(["L", 1, 0])"));
    news = spot.take();
    EXPECT_TRUE(news.touched);
    EXPECT_FALSE(news.lifted);
}

// The feed notifies once and then waits for a take. It notifies at once when a listener arrives
// after news is pending. Moves add up until taken: 1+3 = 4 and 2+4 = 6.
TEST(SpotFeed, TellsOnceUntilTheWindowThreadTakes) {
    SpotFeed feed;
    feed.moved(1, 2);
    int told = 0;
    // News from before the window thread was there is told as soon as it is.
    feed.on_news([&] { ++told; });
    EXPECT_EQ(told, 1);
    feed.moved(3, 4);
    feed.touched();
    EXPECT_EQ(told, 1);
    const SpotNews news = feed.take();
    EXPECT_EQ(news.dx, 4);
    EXPECT_EQ(news.dy, 6);
    feed.lifted();
    EXPECT_EQ(told, 2);
}

} // namespace
} // namespace sorvanel::playback
