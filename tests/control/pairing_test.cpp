/*
 * Tests for Pairing's code life cycle. pair_start draws a six-digit code that lasts 180 s, or lets
 * another requester join a live code with at least 60 s left. pair_cancel, pair_confirm and
 * expire_code end the code, and a correct confirm saves a 32-character token in Control and in
 * prefs. The later tests drive the fake clock through simulated days to check three things: wrong
 * guesses stay within a daily limit, a spent limit closes pairing until reopen(), and a person who
 * mistypes is not shut out. All timing comes from desk.clock.advance, so no test depends on real
 * time.
 */
#include "control/pairing.h"

#include "desk.h"

#include "support/drawn_from.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sorvanel::control {
namespace {

using testing::Desk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Ui = std::pair<std::string, Json>;

// Pairing only compares these ids, so the tests need them to be distinct and nothing more.
const std::string PHONE_A = "relay:0a";
const std::string PHONE_B = "ip:192.168.1.20";
const std::string PHONE_C = "relay:0c";

// A desk where PHONE_A has just been shown a code.
struct Shown : Desk {
    Shown() {
        // Draining ui() here makes a test's first ui() call show only what that test caused. drawn
        // keeps the draw time, so expiry can be checked as drawn + 180.
        pairing.pair_start(PHONE_A);
        code = *pairing.PAIR.code;
        drawn = clock.wall();
        ui();
    }
    std::string code;
    double drawn = 0;

    // A six-digit text that is not the code.
    std::string wrong() const { return code == "999999" ? "000000" : "999999"; }
};

TEST(PairStart, TheFirstRequestDrawsASixDigitCodeAtOnce) {
    Desk desk;
    // Expects "code" and then "scanned" with null on the screen, expiry 180 s after now, and the
    // requester as the only waiter.
    desk.pairing.pair_start(PHONE_A);
    ASSERT_TRUE(desk.pairing.PAIR.code);
    const std::string code = *desk.pairing.PAIR.code;
    EXPECT_THAT(code, sorvanel::testing::DrawnFrom(sorvanel::testing::DIGITS, 6));
    EXPECT_THAT(desk.ui(), ElementsAre(Ui("code", code), Ui("scanned", nullptr)));
    EXPECT_EQ(desk.pairing.PAIR.until, desk.clock.wall() + 180);
    EXPECT_EQ(desk.pairing.PAIR.wait, std::set<std::string>{PHONE_A});
}

TEST(PairStart, CodesKeepTheirLeadingZerosAndMatchAsTyped) {
    Desk desk;
    bool leading_zero_seen = false;
    for (int draw = 0; draw < 200; ++draw) {
        // The 2 s step gets past the repeat gap, so each call draws anew. With a 0 first digit one
        // time in ten, missing it in all 200 draws has odds of 0.9^200. Checking six digits each
        // time shows the zeros are not dropped.
        desk.clock.advance(2);
        desk.pairing.pair_start(PHONE_A);
        const std::string code = *desk.pairing.PAIR.code;
        ASSERT_THAT(code, sorvanel::testing::DrawnFrom(sorvanel::testing::DIGITS, 6));
        leading_zero_seen = leading_zero_seen || code[0] == '0';
    }
    EXPECT_TRUE(leading_zero_seen) << "one draw in ten starts with 0";
}

TEST(PairStart, AskingTwiceWithinTwoSecondsChangesNothing) {
    Shown desk;
    // One second after the draw is still inside the gap, so the repeat leaves the code and the
    // expiry unchanged and queues nothing.
    desk.clock.advance(1);
    desk.pairing.pair_start(PHONE_A);
    EXPECT_EQ(desk.pairing.PAIR.code, desk.code);
    EXPECT_EQ(desk.pairing.PAIR.until, desk.drawn + 180);
    EXPECT_THAT(desk.ui(), IsEmpty());
}

TEST(PairStart, TheSoleRequesterAskingAgainGetsANewCodeAndTheOldOneCountsAsWrong) {
    Shown desk;
    // Three seconds is past the gap, so a lone requester gets a fresh code. The replaced code then
    // counts as a wrong try (tries becomes 1) instead of matching.
    desk.clock.advance(3);
    desk.pairing.pair_start(PHONE_A);
    const std::string fresh = *desk.pairing.PAIR.code;
    ASSERT_NE(fresh, desk.code);
    EXPECT_THAT(desk.ui(), ElementsAre(Ui("code", fresh), Ui("scanned", nullptr)));
    EXPECT_EQ(desk.pairing.pair_confirm(desk.code, PHONE_A), std::nullopt);
    EXPECT_EQ(desk.pairing.PAIR.tries[PHONE_A], 1);
    EXPECT_TRUE(desk.pairing.pair_confirm(fresh, PHONE_A));
}

TEST(PairStart, AnotherRequesterJoinsTheCodeShownAndExtendsIt) {
    Shown desk;
    // At 170 s, 10 s are left, so the join sets expiry to now + 60 = drawn + 230. Only "code" is
    // sent again, not "scanned". The second join at 171 s moves expiry to drawn + 231.
    desk.clock.advance(170);
    desk.pairing.pair_start(PHONE_B);
    EXPECT_EQ(desk.pairing.PAIR.code, desk.code);
    EXPECT_EQ(desk.pairing.PAIR.until, desk.clock.wall() + 60);
    EXPECT_EQ(desk.pairing.PAIR.wait, (std::set<std::string>{PHONE_A, PHONE_B}));
    EXPECT_THAT(desk.ui(), ElementsAre(Ui("code", desk.code)));

    desk.clock.advance(1);
    desk.pairing.pair_start(PHONE_B);
    EXPECT_EQ(desk.pairing.PAIR.code, desk.code) << "joins again while A waits";
    EXPECT_EQ(desk.pairing.PAIR.until, desk.clock.wall() + 60);
    EXPECT_THAT(desk.ui(), ElementsAre(Ui("code", desk.code)));
}

TEST(PairStart, JoiningNeverShortensTheCode) {
    Shown desk;
    // At 5 s, 175 s are left, which is more than 60, so the expiry stays drawn + 180.
    desk.clock.advance(5);
    desk.pairing.pair_start(PHONE_B);
    EXPECT_EQ(desk.pairing.PAIR.until, desk.drawn + 180);
}

TEST(PairStart, AnExpiredCodeIsReplacedRatherThanJoined) {
    Shown desk;
    // 181 s is past the 180 s life, so B gets a new code of its own. Only B waits, and "scanned"
    // is reset.
    desk.clock.advance(181);
    desk.pairing.pair_start(PHONE_B);
    EXPECT_EQ(desk.pairing.PAIR.wait, std::set<std::string>{PHONE_B});
    EXPECT_EQ(desk.pairing.PAIR.until, desk.clock.wall() + 180);
    EXPECT_EQ(desk.ui().back(), Ui("scanned", nullptr));
}

TEST(PairCancel, TheCodeStaysWhileSomebodyElseWaits) {
    Shown desk;
    desk.pairing.pair_start(PHONE_B);
    desk.ui();
    // Cancelling for C, which never waited, or for A while B still waits, leaves the code and
    // queues nothing. Only the last waiter's cancel clears it and hides it.
    desk.pairing.pair_cancel(PHONE_C);
    desk.pairing.pair_cancel(PHONE_A);
    EXPECT_EQ(desk.pairing.PAIR.code, desk.code);
    EXPECT_THAT(desk.ui(), IsEmpty());
    desk.pairing.pair_cancel(PHONE_B);
    EXPECT_EQ(desk.pairing.PAIR.code, std::nullopt);
    EXPECT_THAT(desk.pairing.PAIR.wait, IsEmpty());
    EXPECT_THAT(desk.ui(), ElementsAre(Ui("hide_code", nullptr)));
}

TEST(PairCancel, WithoutARequesterCancelsForEverybodyButKeepsTheCounts) {
    Shown desk;
    desk.pairing.pair_start(PHONE_B);
    desk.pairing.pair_confirm(desk.wrong(), PHONE_B);
    desk.ui();
    // With no requester, the code is cleared for everyone, but bad and until are kept, so a cancel
    // does not reset the counts.
    desk.pairing.pair_cancel();
    EXPECT_EQ(desk.pairing.PAIR.code, std::nullopt);
    EXPECT_EQ(desk.pairing.PAIR.bad, 1);
    EXPECT_EQ(desk.pairing.PAIR.until, desk.drawn + 180);
    EXPECT_THAT(desk.ui(), ElementsAre(Ui("hide_code", nullptr)));
}

TEST(PairConfirm, ComparesTheTextOfTheTypedValue) {
    struct Case {
        const char* code;
        Json typed;
        bool matches;
    };
    const Case cases[] = {
        {"123456", "123456", true},
        {"123456", 123456, true},
        {"012345", "012345", true},
        {"012345", 12345, false},
        {"000042", 42, false},
        {"000042", "000042", true},
        {"123456", 123456.0, false},
        {"123456", " 123456", false},
        {"123456", "1234567", false},
        {"123456", "", false},
        {"123456", nullptr, false},
        {"123456", true, false},
        {"123456", Json::array({"123456"}), false},
        {"123456", Json::object({{"code", "123456"}}), false},
    };
    for (const Case& c : cases) {
        Shown desk;
        desk.pairing.PAIR.code = c.code;
        const auto token = desk.pairing.pair_confirm(c.typed, PHONE_A);
        EXPECT_EQ(token.has_value(), c.matches) << c.code << " typed " << c.typed.dump();
    }
}

TEST(PairConfirm, TheRightCodeMakesASavedTokenAndEndsTheCodeForEveryone) {
    Shown desk;
    desk.pairing.pair_start(PHONE_B);
    desk.pairing.pair_confirm(desk.wrong(), PHONE_A);
    desk.ui();
    // At 179 s the code is still live.
    desk.clock.advance(179);
    const auto token = desk.pairing.pair_confirm(desk.code, PHONE_A);
    ASSERT_TRUE(token);
    // The token must be 32 URL-safe base64 characters. It is saved with the confirm time both in
    // TOKENS and in prefs, and A's try count is dropped.
    EXPECT_THAT(*token, sorvanel::testing::DrawnFrom(sorvanel::testing::URL_SAFE_BASE64, 32));
    EXPECT_EQ(desk.control.TOKENS[*token], desk.clock.wall());
    EXPECT_EQ(desk.stored_tokens(), Json({{*token, desk.clock.wall()}}));
    EXPECT_FALSE(desk.pairing.PAIR.tries.contains(PHONE_A));
    EXPECT_EQ(desk.pairing.PAIR.code, std::nullopt);
    EXPECT_THAT(desk.pairing.PAIR.wait, IsEmpty());
    EXPECT_THAT(desk.ui(), ElementsAre(Ui("hide_code", nullptr), Ui("paired", nullptr)));
    EXPECT_THAT(desk.log.lines(), ElementsAre("telephone appaire"));
    EXPECT_EQ(desk.pairing.pair_confirm(desk.code, PHONE_B), std::nullopt)
        << "the other phone must ask again";
}

TEST(PairConfirm, AfterItsTimeTheCodeFailsAndIsCancelled) {
    Shown desk;
    // One second past the 180 s life, the confirm both fails and cancels.
    desk.clock.advance(181);
    EXPECT_EQ(desk.pairing.pair_confirm(desk.code, PHONE_A), std::nullopt);
    EXPECT_EQ(desk.pairing.PAIR.code, std::nullopt);
    EXPECT_THAT(desk.ui(), ElementsAre(Ui("hide_code", nullptr)));
    EXPECT_THAT(desk.control.TOKENS, IsEmpty());
}

TEST(PairConfirm, WithNoCodeShownFails) {
    Desk desk;
    // Called without a requester, with no code shown.
    EXPECT_EQ(desk.pairing.pair_confirm("000000"), std::nullopt);
    EXPECT_THAT(desk.control.TOKENS, IsEmpty());
}

TEST(PairConfirm, FiveWrongAttemptsOfALoneRequesterCancelTheCode) {
    Shown desk;
    // Four wrong tries leave a lone requester's code in place; the fifth cancels it.
    for (int attempt = 1; attempt <= 4; ++attempt)
        EXPECT_EQ(desk.pairing.pair_confirm(desk.wrong(), PHONE_A), std::nullopt);
    EXPECT_EQ(desk.pairing.PAIR.code, desk.code);
    EXPECT_THAT(desk.ui(), IsEmpty());
    EXPECT_EQ(desk.pairing.pair_confirm(desk.wrong(), PHONE_A), std::nullopt);
    EXPECT_EQ(desk.pairing.PAIR.code, std::nullopt);
    EXPECT_THAT(desk.ui(), ElementsAre(Ui("hide_code", nullptr)));
}

TEST(PairConfirm, ARequesterOutOfAttemptsIsRefusedWithoutCountingWhileOthersGoOn) {
    Shown desk;
    desk.pairing.pair_start(PHONE_B);
    // B still waits, so A's fifth wrong try does not cancel. A's sixth try, even with the right
    // code, is refused and not counted: tries stays 5 and bad stays 5. B can still confirm.
    for (int attempt = 1; attempt <= 5; ++attempt)
        desk.pairing.pair_confirm(desk.wrong(), PHONE_A);
    EXPECT_EQ(desk.pairing.PAIR.code, desk.code);
    EXPECT_EQ(desk.pairing.pair_confirm(desk.code, PHONE_A), std::nullopt) << "sixth attempt";
    EXPECT_EQ(desk.pairing.PAIR.tries[PHONE_A], 5);
    EXPECT_EQ(desk.pairing.PAIR.bad, 5);
    EXPECT_TRUE(desk.pairing.pair_confirm(desk.code, PHONE_B));
}

TEST(PairConfirm, FifteenWrongAttemptsInAllCancelTheCode) {
    Shown desk;
    for (const std::string& who : {PHONE_B, PHONE_C, std::string("relay:0d")})
        desk.pairing.pair_start(who);
    const std::string requesters[] = {PHONE_A, PHONE_B, PHONE_C};
    // Four requesters wait. attempt % 3 gives A tries 0,3,6,9,12, B tries 1,4,7,10,13 and C tries
    // 2,5,8,11, so after 14 wrong codes A has 5, B has 5 and C has 4. C's fifth brings the total
    // to 15.
    for (int attempt = 0; attempt < 14; ++attempt)
        desk.pairing.pair_confirm(desk.wrong(), requesters[attempt % 3]);
    EXPECT_EQ(desk.pairing.PAIR.code, desk.code);
    desk.pairing.pair_confirm(desk.wrong(), PHONE_C);
    EXPECT_EQ(desk.pairing.PAIR.bad, 15);
    EXPECT_EQ(desk.pairing.PAIR.code, std::nullopt);
}

TEST(PairConfirm, ANewCodeStartsTheCountsAfresh) {
    Shown desk;
    for (int attempt = 1; attempt <= 5; ++attempt)
        desk.pairing.pair_confirm(desk.wrong(), PHONE_A);
    desk.clock.advance(2);
    // After the gap, a new code resets tries and bad.
    desk.pairing.pair_start(PHONE_A);
    EXPECT_THAT(desk.pairing.PAIR.tries, IsEmpty());
    EXPECT_EQ(desk.pairing.PAIR.bad, 0);
    EXPECT_TRUE(desk.pairing.pair_confirm(*desk.pairing.PAIR.code, PHONE_A));
}

// Wrong codes that were really compared with a code on screen, counted per simulated day.
// `bad` grows by one exactly when a typed value was compared and did not match.
struct GuessTally {
    // Index = floor((wall - day_start) / 86400). For example, wall = day_start + 90000 gives day
    // 1.
    std::vector<int> per_day;
    double day_start;

    void confirm(Desk& desk, const std::string& who) {
        const auto& pair = desk.pairing.PAIR;
        // The guess is whichever constant is not the current code; with no code shown it is
        // "999999".
        const std::string guess = pair.code == "999999" ? "000000" : "999999";
        const int before = pair.bad;
        desk.pairing.pair_confirm(guess, who);
        const double day = std::floor((desk.clock.wall() - day_start) / 86400);
        // Grows the vector to reach the current day, so a day with no counts still reads 0.
        if (per_day.size() <= day)
            per_day.resize(static_cast<std::size_t>(day) + 1);
        // A refused or uncompared confirm leaves bad unchanged and adds 0.
        per_day[static_cast<std::size_t>(day)] += pair.bad - before;
    }
};

// The attack from many addresses of the Wi-Fi (or many relay sessions): each requester loops
// asking for a code and sending wrong ones, the requesters spread evenly over each round. A
// code is one in a million, so 100 compared wrong codes a day are 1 chance in 10,000 a day.
TEST(GuessBudget, NoNumberOfRequestersComparesMoreThanAHundredCodesADay) {
    struct Attack {
        const char* name;
        int requesters;
        double round;  // seconds between two rounds of one requester
        int wrong;     // wrong codes per round
        bool reopened; // the person at the computer reopens pairing every morning
    };
    const Attack attacks[] = {
        {"a /24 looping every minute", 250, 60, 5, false},
        {"a /24 looping every hour", 250, 3600, 5, false},
        {"a /24 looping every minute, reopened every morning", 250, 60, 5, true},
        {"one address, one code an hour", 1, 3600, 1, false},
        {"one address, one code every half hour", 1, 1800, 1, false},
        {"one address, five codes every ten minutes", 1, 600, 5, false},
    };
    // Two simulated days, so a count carried across midnight would also show up on day 2.
    constexpr int DAYS = 2;
    for (const Attack& attack : attacks) {
        Desk desk;
        GuessTally tally{{}, desk.clock.wall()};
        // Spreads requesters evenly over one round. For example, 250 requesters on a 60 s round
        // are 0.24 s apart, so each round lasts exactly 60 s.
        const double step = attack.round / attack.requesters;
        double next_morning = tally.day_start;
        while (desk.clock.wall() < tally.day_start + DAYS * 86400) {
            // The first reopen happens at day_start itself, then once every 86400 s.
            if (attack.reopened && desk.clock.wall() >= next_morning) {
                desk.pairing.reopen();
                next_morning += 86400;
            }
            for (int requester = 0; requester < attack.requesters; ++requester) {
                const std::string who = "ip:10.0.0." + std::to_string(requester);
                desk.pairing.pair_start(who);
                for (int attempt = 0; attempt < attack.wrong; ++attempt)
                    tally.confirm(desk, who);
                desk.clock.advance(step);
            }
            // Draining each round keeps the queue from growing through two days of requests.
            desk.ui();
        }
        for (std::size_t day = 0; day < tally.per_day.size(); ++day)
            EXPECT_LE(tally.per_day[day], 100) << attack.name << ", day " << day + 1;
    }
}

// Spends the whole budget as an attacker would: wrong codes from requesters that each ask for
// a code of their own first.
void spend_budget(Desk& desk) {
    // Each request comes from a new requester and follows PAIR_DRAW_GAP, so it draws a fresh code.
    // The ASSERT fails if pairing closes before WRONG_CODES wrong codes have been compared.
    for (int wrong = 0; wrong < Pairing::WRONG_CODES; ++wrong) {
        const std::string who = "ip:10.0.1." + std::to_string(wrong);
        desk.clock.advance(Pairing::PAIR_DRAW_GAP);
        ASSERT_TRUE(desk.pairing.pair_start(who)) << "wrong code " << wrong + 1;
        // Never equal to the code, so every confirm counts as a wrong code.
        const std::string guess = desk.pairing.PAIR.code == "999999" ? "000000" : "999999";
        desk.pairing.pair_confirm(guess, who);
    }
}

TEST(GuessBudget, OnceSpentPairingStaysClosedUntilThePersonAtTheComputerReopensIt) {
    Desk desk;
    // After the spend, the code is cleared, pairing is closed, "pair_closed" is the last screen
    // command, and one line is logged.
    spend_budget(desk);
    EXPECT_EQ(desk.pairing.PAIR.code, std::nullopt) << "the last wrong code ends the code";
    EXPECT_TRUE(desk.pairing.closed());
    EXPECT_EQ(desk.ui().back(), Ui("pair_closed", nullptr));
    EXPECT_THAT(desk.log.lines(),
                ElementsAre("trop de codes faux : appairage bloque jusqu'a une action sur "
                            "l'ordinateur"));

    // A phone asking is refused, and the screen is told no more: phones on the network must not
    // bring the notice back once the person at the computer has put it away.
    desk.clock.advance(Pairing::PAIR_DRAW_GAP);
    EXPECT_FALSE(desk.pairing.pair_start(PHONE_A));
    EXPECT_FALSE(desk.pairing.pair_start(PHONE_B));
    EXPECT_EQ(desk.pairing.PAIR.code, std::nullopt);
    EXPECT_THAT(desk.ui(), IsEmpty());

    // Waiting does not reopen it: a patient attacker would get the budget back.
    desk.clock.advance(7 * 86400);
    EXPECT_TRUE(desk.pairing.closed());
    EXPECT_FALSE(desk.pairing.pair_start(PHONE_A));

    // Only reopen() clears closed. After the gap, a new code can be drawn and confirmed.
    desk.pairing.reopen();
    EXPECT_FALSE(desk.pairing.closed());
    EXPECT_EQ(desk.log.lines().back(), "appairage rouvert depuis l'ordinateur");
    desk.clock.advance(Pairing::PAIR_DRAW_GAP);
    EXPECT_TRUE(desk.pairing.pair_start(PHONE_A));
    EXPECT_TRUE(desk.pairing.pair_confirm(*desk.pairing.PAIR.code, PHONE_A));
}

TEST(GuessBudget, AClosedPairingComparesNothing) {
    Desk desk;
    spend_budget(desk);
    {
        // A code left from before cannot be guessed either.
        auto guard = desk.control.lock();
        desk.pairing.PAIR.code = "123456";
        desk.pairing.PAIR.until = desk.clock.wall() + 60;
        desk.pairing.PAIR.wait = {PHONE_A};
    }
    const int bad = desk.pairing.PAIR.bad;
    EXPECT_EQ(desk.pairing.pair_confirm("123456", PHONE_A), std::nullopt);
    EXPECT_EQ(desk.pairing.PAIR.bad, bad);
    EXPECT_THAT(desk.control.TOKENS, IsEmpty());
}

TEST(GuessBudget, APersonWhoMistypesIsNeverLockedOut) {
    struct User {
        const char* name;
        int wrong;     // wrong codes before typing the right one, or giving up
        bool gives_up; // leaves without typing the right code
        double every;  // seconds between two pairings
        int pairings;
    };
    const User users[] = {
        {"four typos before the right code, a hundred times in a row", 4, false, 3, 100},
        {"three typos then gives up, three times a day for a month", 3, true, 28800, 90},
        {"one typo then gives up, once an hour for a week", 1, true, 3600, 168},
    };
    for (const User& user : users) {
        Desk desk;
        for (int pairing = 0; pairing < user.pairings; ++pairing) {
            desk.clock.advance(user.every);
            // pair_start succeeds every time, so these patterns never close pairing. For example,
            // 100 rounds of four typos 3 s apart are 400 wrong codes in 300 s. Three typos three
            // times a day are 9 a day, and one typo an hour is 24 a day.
            ASSERT_TRUE(desk.pairing.pair_start(PHONE_B)) << user.name << ", pairing " << pairing;
            const std::string code = *desk.pairing.PAIR.code;
            const std::string typo = code == "999999" ? "000000" : "999999";
            for (int attempt = 0; attempt < user.wrong; ++attempt)
                desk.pairing.pair_confirm(typo, PHONE_B);
            if (user.gives_up)
                desk.pairing.pair_cancel(PHONE_B);
            else
                ASSERT_TRUE(desk.pairing.pair_confirm(code, PHONE_B)) << user.name;
        }
        desk.clock.advance(Pairing::PAIR_DRAW_GAP);
        // A final pairing after the whole history must still succeed.
        ASSERT_TRUE(desk.pairing.pair_start(PHONE_B)) << user.name;
        EXPECT_TRUE(desk.pairing.pair_confirm(*desk.pairing.PAIR.code, PHONE_B)) << user.name;
    }
}

TEST(ExpireCode, ClearsTheCodeOnceItsTimeIsUpAndSaysWhetherOneIsLeft) {
    Shown desk;
    // A fresh Desk has no code, so the call returns false.
    EXPECT_FALSE(Desk().pairing.expire_code()) << "no code yet";
    // At exactly 180 s the code is still live and kept.
    desk.clock.advance(180);
    EXPECT_TRUE(desk.pairing.expire_code());
    EXPECT_EQ(desk.pairing.PAIR.code, desk.code);
    // Half a second later it is cleared. The waiter set stays and nothing is queued.
    desk.clock.advance(0.5);
    EXPECT_FALSE(desk.pairing.expire_code());
    EXPECT_EQ(desk.pairing.PAIR.code, std::nullopt);
    EXPECT_EQ(desk.pairing.PAIR.wait, std::set<std::string>{PHONE_A}) << "kept until next code";
    EXPECT_THAT(desk.ui(), IsEmpty()) << "the host closes the overlay itself";
}

} // namespace
} // namespace sorvanel::control
