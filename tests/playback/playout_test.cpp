#include "playback/playout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sorvanel::playback {
namespace {

struct RankCase {
    std::size_t samples;
    std::size_t late; // samples of 0.5 s among zeros
    double want95;
};

// The 95th percentile is the sample at index floor(count × 95 / 100): in a full window of 150
// that is the 143rd smallest, so up to 7 late samples leave it unchanged.
TEST(Lates, NinetyFifthPercentileIgnoresOnlyTheTopFivePercent) {
    const std::vector<RankCase> cases = {
        {150, 7, 0.0}, {150, 8, 0.5}, {40, 1, 0.0}, {40, 2, 0.5},
        {20, 1, 0.5},  {1, 0, 0.0},   {1, 1, 0.5},
    };
    for (const auto& c : cases) {
        Lates lates;
        // Late samples first, so that selection cannot rely on their place.
        for (std::size_t i = 0; i < c.samples; ++i)
            lates.push(i < c.late ? 0.5 : 0.0);
        EXPECT_EQ(lates.rank(95, 100), c.want95) << c.samples << " samples, " << c.late << " late";
    }
}

TEST(Lates, EmptyWindowRanksZero) {
    EXPECT_EQ(Lates{}.rank(9, 10), 0.0);
}

TEST(Lates, OldestSampleDropsOutBeyondTheWindow) {
    Lates lates;
    lates.push(0.9);
    for (std::size_t i = 1; i < LATES_KEPT; ++i)
        lates.push(0.001 * static_cast<double>(i % 7));
    EXPECT_EQ(lates.rank(149, 150), 0.9);
    lates.push(0.0);
    EXPECT_EQ(lates.size(), LATES_KEPT);
    EXPECT_EQ(lates.rank(149, 150), 0.006);
}

TEST(Lates, ClearStartsTheWindowAfresh) {
    Lates lates;
    for (int i = 0; i < 37; ++i)
        lates.push(0.2);
    lates.clear();
    lates.push(0.0);
    EXPECT_EQ(lates.size(), 1u);
    EXPECT_EQ(lates.rank(95, 100), 0.0);
}

TEST(RoundMs, HalvesGoToEven) {
    EXPECT_EQ(round_ms(0.0025), 2);
    EXPECT_EQ(round_ms(0.0035), 4);
    EXPECT_EQ(round_ms(0.02982), 30);
    EXPECT_EQ(round_ms(0.0), 0);
}

// The finger lifted 10 px ahead of the output on x: 40 % steps until both axes are within half
// a pixel, then the rest whole.
TEST(PlayoutStep, FingerLiftConvergesInFortyPercentStepsThenOneWholeStep) {
    State start;
    start.cx = 10;
    Playout playout(start);
    const std::vector<double> steps = {4, 2.4, 1.44, 0.864, 0.5184, 0.31104, 0.46656};
    const std::vector<double> whole = {4, 2, 1, 1, 1};
    double sent = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const double before = playout.state().ox;
        const auto step = playout.step(0);
        ASSERT_FALSE(step.idle) << "step " << i;
        EXPECT_NEAR(playout.state().ox - before, steps[i], 1e-9) << "step " << i;
        if (i < whole.size()) {
            EXPECT_EQ(step.ix, whole[i]) << "step " << i;
        }
        EXPECT_EQ(step.iy, 0);
        sent += step.ix;
    }
    // Caught up: the pointer comes to rest on the pixel nearest to the output.
    const auto rest = playout.step(0);
    EXPECT_TRUE(rest.idle);
    sent += rest.ix;
    EXPECT_EQ(playout.state().ox, 10);
    EXPECT_EQ(sent, 10);
    EXPECT_NEAR(playout.state().fx, 0, 1e-9);
}

TEST(PlayoutStep, NegativeRemainderKeepsItsSign) {
    State start;
    start.cx = -3;
    Playout playout(start);
    const auto step = playout.step(0); // 40 % of -3 = -1.2
    EXPECT_EQ(step.ix, -1);
    EXPECT_NEAR(playout.state().fx, -0.2, 1e-12);
}

TEST(PlayoutFlush, ClickAfterMotionJumpsByTheWholePixelsLeft) {
    State start;
    start.cx = 7;
    start.cy = -3;
    start.ox = 2.3;
    start.oy = -0.4;
    start.fx = 0.3;
    start.fy = -0.6;
    start.end = false;
    start.pts = {{1.0, 2.3, -0.4}, {1.016, 7, -3}};
    Playout playout(start);
    const auto jump = playout.flush();
    EXPECT_EQ(jump.dx, 5);
    EXPECT_EQ(jump.dy, -3);
    const State& s = playout.state();
    EXPECT_EQ(s.ox, 7);
    EXPECT_EQ(s.oy, -3);
    EXPECT_EQ(s.fx, 0);
    EXPECT_NEAR(s.fy, -0.2, 1e-12); // kept for the next motion
    EXPECT_TRUE(s.end);
    EXPECT_TRUE(s.pts.empty());
    EXPECT_TRUE(playout.step(5).idle);
}

// A remainder of exactly half a pixel is as near to the pointer as to the next pixel: the
// pointer stays, or it would move again after the click that follows the flush.
TEST(PlayoutFlush, HalfAPixelLeftMovesNothingAfterTheJump) {
    const struct {
        double owed_x, owed_y;
        double jump_x, jump_y;
    } cases[] = {{1.5, -2.5, 1, -2}, {0.5, -0.5, 0, 0}, {1.6, -2.6, 2, -3}};
    for (const auto& c : cases) {
        State start;
        start.cx = c.owed_x;
        start.cy = c.owed_y;
        start.end = false;
        start.pts = {{1.0, 0, 0}, {1.016, c.owed_x, c.owed_y}};
        Playout playout(start);
        const auto jump = playout.flush();
        EXPECT_EQ(jump.dx, c.jump_x) << c.owed_x;
        EXPECT_EQ(jump.dy, c.jump_y) << c.owed_y;
        const auto rest = playout.step(5);
        EXPECT_TRUE(rest.idle);
        EXPECT_EQ(rest.ix, 0) << c.owed_x;
        EXPECT_EQ(rest.iy, 0) << c.owed_y;
    }
}

TEST(PlayoutAdd, TimestampOlderThanThePreviousStillContinuesTheGesture) {
    Playout playout;
    playout.add(100.000, 1, 0, 0);
    playout.add(100.016, 1, 0, 16);
    const double gap_before = playout.state().gap;
    const double last_point = playout.state().pts.back().t;
    playout.add(100.030, 1, 0, 11);
    const State& s = playout.state();
    EXPECT_EQ(s.n, 2);
    EXPECT_NEAR(s.pts.back().t, last_point + 0.0001, 1e-12);
    EXPECT_NEAR(s.gap, std::max(0.9 * gap_before - 0.0005, 0.004), 1e-12);
    ASSERT_TRUE(s.g);
    EXPECT_EQ(s.g->n, 2);
}

TEST(PlayoutAdd, GapAverageIsHeldAtFourMillisecondsAtLeast) {
    Playout playout;
    playout.add(100.0, 1, 0, 1000);
    for (int i = 1; i < 40; ++i)
        playout.add(100.0 + i * 0.001, 1, 0, 1000 - i * 5); // each 5 ms older
    EXPECT_EQ(playout.state().gap, 0.004);
    EXPECT_EQ(playout.state().n, 39);
}

// A packet 0.2 s of phone time after the previous one, without a finish: the new path waits for
// its anchor, which holds the finger's latest position, so the output covers what was left of
// the old path in 40 % steps.
TEST(PlayoutAdd, NewGestureAfterAPauseCoversTheOldRestWhileTheNewPathWaits) {
    Playout playout;
    playout.add(100.000, 20, 0, 0);
    playout.add(100.016, 20, 0, 16);
    playout.step(100.016);
    ASSERT_LT(playout.state().ox, 1.0);
    const auto line = playout.add(100.020, 5, 0, 216);
    EXPECT_FALSE(line); // one continuing packet is not a long gesture
    const State& s = playout.state();
    ASSERT_EQ(s.pts.size(), 2u);
    EXPECT_NEAR(s.pts.front().t, 0.204, 1e-12);
    EXPECT_EQ(s.pts.front().x, 40);
    EXPECT_EQ(s.pts.back().x, 45);
    ASSERT_TRUE(s.g);
    EXPECT_EQ(s.g->n, 0);
    EXPECT_EQ(s.n, 1); // only the packet that continued the first gesture

    double now = 100.020;
    for (int i = 0; i < 4; ++i) {
        const double error = 40 - playout.state().ox;
        playout.step(now);
        EXPECT_NEAR(40 - playout.state().ox, 0.6 * error, 1e-9) << "step " << i;
        now += 0.004;
    }
}

// The phone's clock is set 2 s forward in the middle of a gesture.
TEST(PlayoutAdd, ClockJumpKeepsTheRestToPlayAndStartsANewPathAndWindow) {
    Playout playout;
    for (int i = 0; i < 5; ++i)
        playout.add(100.0 + i * 0.016, 3, 0, i * 16);
    playout.add(100.070, 3, 0, 64); // 6 ms late: a non-zero sample in the window
    playout.step(100.070);
    const double gap = playout.state().gap;
    const double delay = playout.state().delay;
    const double fx = playout.state().fx;
    ASSERT_EQ(playout.state().lates.size(), 6u);
    const double ox = playout.state().ox;
    ASSERT_LT(ox, 18);

    playout.add(100.086, 3, 0, 2080);
    const State& s = playout.state();
    EXPECT_NEAR(*s.off, 100.086 - 2.080, 1e-12);
    EXPECT_EQ(s.lates.size(), 1u);
    EXPECT_EQ(s.lates.rank(95, 100), 0.0);
    EXPECT_EQ(s.ox, ox); // the pointer covers the unplayed rest toward the new anchor
    EXPECT_EQ(s.fx, fx);
    ASSERT_EQ(s.pts.size(), 2u);
    EXPECT_EQ(s.pts.front().x, 18);
    EXPECT_NEAR(s.pts.front().t, 2.068, 1e-12);
    EXPECT_EQ(s.cx, 21);
    EXPECT_EQ(s.gap, gap);
    EXPECT_LT(s.delay, delay); // carried over, then the usual 2 % fall
    EXPECT_NEAR(s.delay, delay + (std::clamp(gap + 0.004, 0.008, 0.15) - delay) * 0.02, 1e-12);
    ASSERT_TRUE(s.g);
    EXPECT_EQ(s.g->n, 0);
}

} // namespace
} // namespace sorvanel::playback
