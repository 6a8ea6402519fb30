#include "control/pairing.h"

#include "desk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvanel::control {
namespace {

using testing::Desk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Ui = std::pair<std::string, Json>;

const std::string PHONE_A = "relay:0a";
const std::string PHONE_B = "ip:192.168.1.20";
const std::string PHONE_C = "relay:0c";

// A desk where PHONE_A has just been shown a code.
struct Shown : Desk {
    Shown() {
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
    desk.pairing.pair_start(PHONE_A);
    ASSERT_TRUE(desk.pairing.PAIR.code);
    const std::string code = *desk.pairing.PAIR.code;
    EXPECT_THAT(code, ::testing::MatchesRegex("[0-9]{6}"));
    EXPECT_THAT(desk.ui(), ElementsAre(Ui("code", code), Ui("scanned", nullptr)));
    EXPECT_EQ(desk.pairing.PAIR.until, desk.clock.wall() + 180);
    EXPECT_EQ(desk.pairing.PAIR.wait, std::set<std::string>{PHONE_A});
}

TEST(PairStart, CodesKeepTheirLeadingZerosAndMatchAsTyped) {
    Desk desk;
    bool leading_zero_seen = false;
    for (int draw = 0; draw < 200; ++draw) {
        desk.clock.advance(2);
        desk.pairing.pair_start(PHONE_A);
        const std::string code = *desk.pairing.PAIR.code;
        ASSERT_THAT(code, ::testing::MatchesRegex("[0-9]{6}"));
        leading_zero_seen = leading_zero_seen || code[0] == '0';
    }
    EXPECT_TRUE(leading_zero_seen) << "one draw in ten starts with 0";
}

TEST(PairStart, AskingTwiceWithinTwoSecondsChangesNothing) {
    Shown desk;
    desk.clock.advance(1);
    desk.pairing.pair_start(PHONE_A);
    EXPECT_EQ(desk.pairing.PAIR.code, desk.code);
    EXPECT_EQ(desk.pairing.PAIR.until, desk.drawn + 180);
    EXPECT_THAT(desk.ui(), IsEmpty());
}

TEST(PairStart, TheSoleRequesterAskingAgainGetsANewCodeAndTheOldOneCountsAsWrong) {
    Shown desk;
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
    desk.clock.advance(5);
    desk.pairing.pair_start(PHONE_B);
    EXPECT_EQ(desk.pairing.PAIR.until, desk.drawn + 180);
}

TEST(PairStart, AnExpiredCodeIsReplacedRatherThanJoined) {
    Shown desk;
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
    desk.clock.advance(179);
    const auto token = desk.pairing.pair_confirm(desk.code, PHONE_A);
    ASSERT_TRUE(token);
    EXPECT_THAT(*token, ::testing::MatchesRegex("[A-Za-z0-9_-]{32}"));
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
    desk.clock.advance(181);
    EXPECT_EQ(desk.pairing.pair_confirm(desk.code, PHONE_A), std::nullopt);
    EXPECT_EQ(desk.pairing.PAIR.code, std::nullopt);
    EXPECT_THAT(desk.ui(), ElementsAre(Ui("hide_code", nullptr)));
    EXPECT_THAT(desk.control.TOKENS, IsEmpty());
}

TEST(PairConfirm, WithNoCodeShownFails) {
    Desk desk;
    EXPECT_EQ(desk.pairing.pair_confirm("000000"), std::nullopt);
    EXPECT_THAT(desk.control.TOKENS, IsEmpty());
}

TEST(PairConfirm, FiveWrongAttemptsOfALoneRequesterCancelTheCode) {
    Shown desk;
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
    desk.pairing.pair_start(PHONE_A);
    EXPECT_THAT(desk.pairing.PAIR.tries, IsEmpty());
    EXPECT_EQ(desk.pairing.PAIR.bad, 0);
    EXPECT_TRUE(desk.pairing.pair_confirm(*desk.pairing.PAIR.code, PHONE_A));
}

TEST(ExpireCode, ClearsTheCodeOnceItsTimeIsUpAndSaysWhetherOneIsLeft) {
    Shown desk;
    EXPECT_FALSE(Desk().pairing.expire_code()) << "no code yet";
    desk.clock.advance(180);
    EXPECT_TRUE(desk.pairing.expire_code());
    EXPECT_EQ(desk.pairing.PAIR.code, desk.code);
    desk.clock.advance(0.5);
    EXPECT_FALSE(desk.pairing.expire_code());
    EXPECT_EQ(desk.pairing.PAIR.code, std::nullopt);
    EXPECT_EQ(desk.pairing.PAIR.wait, std::set<std::string>{PHONE_A}) << "kept until next code";
    EXPECT_THAT(desk.ui(), IsEmpty()) << "the host closes the overlay itself";
}

} // namespace
} // namespace sorvanel::control
