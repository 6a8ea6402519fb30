#include "control/control.h"

#include "desk.h"

#include "support/drawn_from.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace sorvanel::control {
namespace {

using ::testing::Contains;
using testing::Desk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Phone;

constexpr double DAY = 86400;
const std::string A = "phone-a-token";
const std::string B = "phone-b-token";
const std::string C = "phone-c-token";

TEST(Tokens, StartFromTheNumbersInPrefs) {
    struct Case {
        const char* prefs;
        std::map<std::string, double> tokens;
    };
    const Case cases[] = {
        {"", {}},
        {R"({"email": "x"})", {}},
        {R"({"tokens": {"a": 1.5, "b": 2}})", {{"a", 1.5}, {"b", 2.0}}},
        {R"({"tokens": {"a": 1.5, "b": "2", "c": null, "d": true, "e": {}}})", {{"a", 1.5}}},
        {R"({"tokens": [1, 2]})", {}},
        {R"({"tokens": "a"})", {}},
        {"not json", {}},
    };
    for (const Case& c : cases) {
        Desk desk(c.prefs);
        EXPECT_EQ(desk.control.TOKENS, c.tokens) << c.prefs;
    }
}

TEST(Tokens, ExpireNinetyDaysAfterTheirLastUse) {
    struct Case {
        double idle_days;
        bool accepted;
    };
    for (const Case& c : {Case{89, true}, Case{90, true}, Case{91, false}}) {
        Desk desk;
        const double now = desk.clock.wall();
        desk.add_token(A, now - c.idle_days * DAY);
        EXPECT_EQ(desk.control.token_ok(A), c.accepted) << c.idle_days;
        EXPECT_EQ(desk.has_token(A), c.accepted) << c.idle_days;
        if (c.accepted) {
            EXPECT_EQ(desk.control.TOKENS[A], now);
        }
    }
}

TEST(Tokens, ExpiredOnesAreSweptAtAnyCheckButReachTheFileOnlyAtTheNextSave) {
    Desk desk(R"({"tokens": {"old": 0, "fresh": 1700000000}})");
    desk.control.TOKENS_SAVED = desk.clock.wall();
    EXPECT_FALSE(desk.control.token_ok("unknown"));
    EXPECT_FALSE(desk.has_token("old"));
    EXPECT_TRUE(desk.stored_tokens().contains("old"));
    desk.control.save_tokens(true);
    EXPECT_EQ(desk.stored_tokens(), Json({{"fresh", 1700000000.0}}));
}

TEST(Tokens, EmptyOrUnknownTokensAreRefused) {
    Desk desk(R"({"tokens": {"": 1700000000}})");
    EXPECT_FALSE(desk.control.token_ok(""));
    EXPECT_FALSE(desk.control.token_ok("nobody"));
}

TEST(Tokens, RefreshedUseReachesTheFileAtMostHourlyWhileNewTokensAreWrittenAtOnce) {
    Desk desk;
    const double start = desk.clock.wall();
    desk.add_token(A, start - DAY);

    EXPECT_TRUE(desk.control.token_ok(A));
    EXPECT_EQ(desk.stored_tokens(), Json({{A, start}})) << "first check after start writes";

    desk.clock.advance(600);
    EXPECT_TRUE(desk.control.token_ok(A));
    EXPECT_EQ(desk.stored_tokens(), Json({{A, start}})) << "within the hour nothing is written";

    const std::string ticket = desk.control.issue_ticket(A);
    const auto redeemed = desk.control.redeem_ticket(ticket);
    ASSERT_TRUE(redeemed);
    EXPECT_EQ(desk.stored_tokens().size(), 2u) << "a new token is written at once";
    EXPECT_EQ(desk.stored_tokens()[A], start + 600);

    desk.clock.advance(3000);
    EXPECT_TRUE(desk.control.token_ok(A));
    EXPECT_EQ(desk.stored_tokens()[A], start + 600) << "the hour counts from the last write";
    desk.clock.advance(601);
    EXPECT_TRUE(desk.control.token_ok(A));
    EXPECT_EQ(desk.stored_tokens()[A], start + 4201);
}

TEST(Tokens, NewTokensAreUrlSafeAndDistinct) {
    Desk desk;
    auto guard = desk.control.lock();
    const std::string first = desk.control.add_new_token(guard);
    const std::string second = desk.control.add_new_token(guard);
    EXPECT_THAT(first, sorvanel::testing::DrawnFrom(sorvanel::testing::URL_SAFE_BASE64, 32));
    EXPECT_NE(first, second);
}

// Two phones with notice routes, A in control.
struct TwoPhones : Desk {
    TwoPhones() {
        add_token(A, clock.wall());
        add_token(B, clock.wall());
        auto guard = control.lock();
        control.NOTIFY[A] = a.route();
        control.NOTIFY[B] = b.route();
    }
    Phone a{control.STATE_LOCK};
    Phone b{control.STATE_LOCK};
    PhoneSession a_record;
    PhoneSession b_record;
};

TEST(Claim, DecidesWhoDrives) {
    struct Case {
        const char* name;
        std::optional<std::string> holder;
        double holder_idle;
        std::string claimer;
        bool force;
        bool granted;
        bool taken_sent;
    };
    const Case cases[] = {
        {"no holder", std::nullopt, 0, B, false, true, false},
        {"holder again", A, 30, A, false, true, false},
        {"holder active", A, 59, B, false, false, false},
        {"holder idle exactly 60 s", A, 60, B, false, false, false},
        {"holder idle over 60 s", A, 60.5, B, false, true, true},
        {"forced", A, 1, B, true, true, true},
        {"holder token gone", "revoked", 1, B, false, true, false},
        {"unknown claimer", A, 90, "stranger", true, false, false},
        {"empty claimer", std::nullopt, 0, "", true, false, false},
    };
    for (const Case& c : cases) {
        TwoPhones desk;
        desk.control.CONTROL = {c.holder, desk.clock.wall() - c.holder_idle};
        const auto before = desk.control.CONTROL;
        EXPECT_EQ(desk.control.claim(c.claimer, c.force), c.granted) << c.name;
        if (c.granted) {
            EXPECT_EQ(desk.holder(), c.claimer) << c.name;
            EXPECT_EQ(desk.control.CONTROL.at, desk.clock.wall()) << c.name;
        } else {
            EXPECT_EQ(desk.holder(), before.token) << c.name;
            EXPECT_EQ(desk.control.CONTROL.at, before.at) << c.name;
        }
        const auto taken =
            c.taken_sent ? std::vector<std::string>{"taken"} : std::vector<std::string>{};
        EXPECT_EQ(desk.a.got(), taken) << c.name;
        EXPECT_FALSE(desk.a.sent_under_lock()) << c.name;
        EXPECT_THAT(desk.b.got(), IsEmpty()) << c.name;
        const auto lines = desk.log.lines();
        EXPECT_EQ(lines.size(), c.taken_sent ? 1u : 0u) << c.name;
        if (c.taken_sent) {
            EXPECT_EQ(lines[0], "un autre telephone prend la main");
        }
    }
}

TEST(Drive, AnIdleHolderLosesToTheNextPhoneWhichIsToldFreeBeforeItsCommandRuns) {
    TwoPhones desk;
    const ReplyFn b_reply = desk.b.route();
    ASSERT_TRUE(desk.control.drive(A, desk.a_record, desk.a.route()));
    desk.clock.advance(59);

    EXPECT_FALSE(desk.control.drive(B, desk.b_record, b_reply));
    EXPECT_THAT(desk.b.got(), ElementsAre("busy"));
    EXPECT_TRUE(desk.b_record.held);

    desk.clock.advance(2);
    EXPECT_TRUE(desk.control.drive(B, desk.b_record, b_reply));
    EXPECT_THAT(desk.a.got(), ElementsAre("taken"));
    EXPECT_THAT(desk.b.got(), ElementsAre("busy", "free"));
    EXPECT_FALSE(desk.b_record.held);
    EXPECT_THAT(desk.log.lines(), ElementsAre("un autre telephone prend la main"));
    EXPECT_EQ(desk.holder(), B);
    EXPECT_FALSE(desk.a.sent_under_lock() || desk.b.sent_under_lock());

    EXPECT_TRUE(desk.control.drive(B, desk.b_record, b_reply));
    EXPECT_THAT(desk.b.got(), ElementsAre("busy", "free")) << "free is told once";
}

TEST(Drive, APhoneKeptWaitingHearsBusyOncePerOneAndAHalfSeconds) {
    TwoPhones desk;
    const double start = desk.clock.wall();
    const ReplyFn a_reply = desk.a.route();
    const ReplyFn b_reply = desk.b.route();
    int refused = 0;
    for (int tick = 0; tick < 45; ++tick) {
        desk.clock.set_wall(start + tick * 0.1);
        EXPECT_TRUE(desk.control.drive(A, desk.a_record, a_reply));
        refused += !desk.control.drive(B, desk.b_record, b_reply);
    }
    EXPECT_EQ(refused, 45);
    EXPECT_THAT(desk.b.got(), ElementsAre("busy", "busy", "busy")) << "at 0, 1.6 and 3.2 s";
    EXPECT_THAT(desk.a.got(), IsEmpty());
}

TEST(Drive, ARevokedTokenIsToldKickedAtMostOncePerOneAndAHalfSeconds) {
    TwoPhones desk;
    const double start = desk.clock.wall();
    const ReplyFn reply = desk.a.route();
    for (double at : {0.0, 1.0, 1.5, 1.6, 2.0, 3.2}) {
        desk.clock.set_wall(start + at);
        EXPECT_FALSE(desk.control.drive("revoked", desk.a_record, reply));
    }
    EXPECT_FALSE(desk.control.drive("", desk.a_record, reply));
    EXPECT_THAT(desk.a.got(), ElementsAre("kicked", "kicked", "kicked")) << "at 0, 1.6 and 3.2 s";
    EXPECT_EQ(desk.holder(), std::nullopt);
}

TEST(Drive, AForcedClaimTakesControlFromAnActiveHolder) {
    TwoPhones desk;
    ASSERT_TRUE(desk.control.drive(A, desk.a_record, desk.a.route()));
    desk.clock.advance(1);
    EXPECT_TRUE(desk.control.claim(B, true));
    EXPECT_THAT(desk.a.got(), ElementsAre("taken"));
    EXPECT_FALSE(desk.control.drive(A, desk.a_record, desk.a.route()));
    EXPECT_THAT(desk.a.got(), ElementsAre("taken", "busy"));
}

TEST(Notify, UsesTheRouteOfTheTokenAndSwallowsFailures) {
    TwoPhones desk;
    {
        auto guard = desk.control.lock();
        desk.control.NOTIFY[C] = [](const Json&) { throw std::runtime_error("connexion perdue"); };
    }
    desk.control.notify(A, {{"t", "free"}});
    desk.control.notify("nobody", {{"t", "free"}});
    EXPECT_NO_THROW(desk.control.notify(C, {{"t", "free"}}));
    EXPECT_THAT(desk.a.got(), ElementsAre("free"));
    EXPECT_THAT(desk.b.got(), IsEmpty());
}

// Records what disconnect_all reached, and holds the delayed step until the test runs it.
struct Hooked : TwoPhones {
    Hooked() {
        control.set_hooks({
            [this] { calls.push_back("close_direct"); },
            [this] { calls.push_back("clear_smoother"); },
            [this] { calls.push_back("release_all"); },
            [this](double delay, std::function<void()> task) {
                calls.push_back("after " + std::to_string(delay).substr(0, 3));
                later = std::move(task);
            },
            {},
            [this] { calls.push_back("forget_unpaired"); },
        });
    }
    std::vector<std::string> calls;
    std::function<void()> later;
};

TEST(DisconnectAll, KicksEveryPhoneForgetsEveryTokenAndReleasesTheMouse) {
    Hooked desk;
    desk.add_token(C, desk.clock.wall());
    {
        auto guard = desk.control.lock();
        desk.control.NOTIFY[C] = [&desk](const Json&) {
            desk.calls.push_back("kick C");
            throw std::runtime_error("envoi impossible");
        };
        desk.control.NOTIFY["stale"] = desk.b.route();
    }
    ASSERT_TRUE(desk.control.claim(A));
    desk.control.disconnect_all();

    EXPECT_THAT(desk.a.got(), ElementsAre("kicked"));
    EXPECT_THAT(desk.b.got(), ElementsAre("kicked")) << "one kick although two routes reach it";
    EXPECT_FALSE(desk.a.sent_under_lock() || desk.b.sent_under_lock());
    EXPECT_EQ(desk.stored_tokens(), Json::object());
    EXPECT_THAT(desk.control.TOKENS, IsEmpty());
    EXPECT_THAT(desk.control.NOTIFY, IsEmpty());
    EXPECT_EQ(desk.holder(), std::nullopt);
    EXPECT_EQ(desk.control.CONTROL.at, 0);
    EXPECT_THAT(desk.log.lines(), ElementsAre("telephones deconnectes depuis l'ordinateur (3)"));
    EXPECT_THAT(desk.ui(),
                ElementsAre(std::pair<std::string, Json>("toast", "TÉLÉPHONE DÉCONNECTÉ")));
    // The mouse is free before a notice leaves; the sessions of the dropped tokens close after.
    EXPECT_THAT(desk.calls, ElementsAre("clear_smoother", "release_all", "kick C",
                                        "forget_unpaired", "after 0.8"));
    ASSERT_TRUE(desk.later);
    desk.later();
    EXPECT_EQ(desk.calls.back(), "close_direct");

    EXPECT_FALSE(desk.control.drive(A, desk.a_record, desk.a.route()));
    EXPECT_THAT(desk.a.got(), ElementsAre("kicked", "kicked")) << "its next command is refused";
}

TEST(DisconnectAll, WithNoPhoneAndNothingBuiltStillLogsAndShowsTheToast) {
    Desk desk;
    desk.control.disconnect_all();
    EXPECT_THAT(desk.log.lines(), ElementsAre("telephones deconnectes depuis l'ordinateur (0)"));
    EXPECT_THAT(desk.ui(),
                ElementsAre(std::pair<std::string, Json>("toast", "TÉLÉPHONE DÉCONNECTÉ")));
    EXPECT_EQ(desk.stored_tokens(), Json::object());
}

TEST(DisconnectAll, FailuresOfThePartsBeingStoppedDoNotStopTheRest) {
    Desk desk;
    desk.control.set_hooks({{},
                            [] { throw std::runtime_error("lisseur"); },
                            [] { throw std::runtime_error("boutons"); },
                            {},
                            {},
                            [] { throw std::runtime_error("sessions"); }});
    EXPECT_NO_THROW(desk.control.disconnect_all());
    EXPECT_EQ(desk.ui().size(), 1u);
    EXPECT_NO_THROW(desk.control.inp_release());
}

TEST(RealMouse, HoldsPhoneMotionForEightTenthsOfASecond) {
    Desk desk;
    EXPECT_FALSE(desk.control.REAL.holds(desk.clock.wall())) << "no movement yet";
    desk.control.real_moved();
    EXPECT_EQ(desk.control.REAL.at.load(), desk.clock.wall());
    EXPECT_TRUE(desk.control.REAL.holds(desk.clock.wall() + 0.79));
    EXPECT_FALSE(desk.control.REAL.holds(desk.clock.wall() + 0.81));
}

TEST(Tickets, ServeOnceWithinSixtySeconds) {
    struct Case {
        double age;
        bool redeemed;
    };
    for (const Case& c : {Case{0, true}, Case{59, true}, Case{60, true}, Case{61, false}}) {
        TwoPhones desk;
        const std::string ticket = desk.control.issue_ticket(A);
        EXPECT_THAT(ticket, sorvanel::testing::DrawnFrom(sorvanel::testing::URL_SAFE_BASE64, 24));
        desk.clock.advance(c.age);
        const auto token = desk.control.redeem_ticket(ticket);
        ASSERT_EQ(token.has_value(), c.redeemed) << c.age;
        EXPECT_THAT(desk.control.DIRECT_TICKETS, IsEmpty()) << "gone after one attempt";
        EXPECT_EQ(desk.control.redeem_ticket(ticket), std::nullopt) << "never twice";
        if (c.redeemed) {
            EXPECT_TRUE(desk.control.token_ok(*token));
            EXPECT_TRUE(desk.control.token_ok(A)) << "the owner keeps its token";
            EXPECT_TRUE(desk.stored_tokens().contains(*token));
            EXPECT_THAT(desk.log.lines(), ElementsAre("telephone passe en direct (ticket)"));
        }
    }
}

// A paired phone may ask for tickets and redeem them without end: neither table outgrows a
// bound, and what goes first is what was used least recently.
TEST(Tickets, EndlessRedeemingKeepsTheTablesBounded) {
    TwoPhones desk;
    for (std::size_t i = 0; i < Control::MAX_TOKENS + 10; ++i) {
        desk.clock.advance(1);
        ASSERT_TRUE(desk.control.redeem_ticket(desk.control.issue_ticket(A)));
        desk.control.token_ok(A); // A stays in use
    }
    for (std::size_t i = 0; i < Control::MAX_TICKETS + 10; ++i)
        desk.control.issue_ticket(A);
    EXPECT_EQ(desk.control.TOKENS.size(), Control::MAX_TOKENS);
    EXPECT_EQ(desk.control.DIRECT_TICKETS.size(), Control::MAX_TICKETS);
    EXPECT_TRUE(desk.control.token_ok(A)) << "the phone in use is kept";
    EXPECT_FALSE(desk.control.token_ok(B)) << "the phone unused longest went first";
    EXPECT_THAT(desk.log.lines(),
                Contains("trop de telephones appaires : le moins utilise est oublie"));
}

TEST(Tickets, AnOverfullFileComesBackToTheBoundAtTheNextNewToken) {
    Json stored = Json::object();
    for (std::size_t i = 0; i < Control::MAX_TOKENS + 5; ++i)
        stored["t" + std::to_string(i)] = 1700000000.0 + static_cast<double>(i);
    Desk desk(Json{{"tokens", stored}}.dump());
    ASSERT_TRUE(desk.control.redeem_ticket(desk.control.issue_ticket("t204")));
    EXPECT_EQ(desk.control.TOKENS.size(), Control::MAX_TOKENS);
    EXPECT_FALSE(desk.has_token("t5")) << "the least recently used went first";
    EXPECT_TRUE(desk.has_token("t6"));
}

TEST(Tickets, UnknownOrEmptyTicketsGiveNothing) {
    TwoPhones desk;
    const std::string ticket = desk.control.issue_ticket(A);
    EXPECT_EQ(desk.control.redeem_ticket(""), std::nullopt);
    EXPECT_EQ(desk.control.redeem_ticket("never-issued"), std::nullopt);
    EXPECT_EQ(desk.control.TOKENS.size(), 2u);
    EXPECT_TRUE(desk.control.DIRECT_TICKETS.contains(ticket));
}

TEST(Tickets, ExpiredOnesAreSweptWhenTheNextIsIssued) {
    TwoPhones desk;
    const std::string old = desk.control.issue_ticket(A);
    desk.clock.advance(30);
    const std::string kept = desk.control.issue_ticket(A);
    desk.clock.advance(31);
    const std::string fresh = desk.control.issue_ticket(B);
    EXPECT_FALSE(desk.control.DIRECT_TICKETS.contains(old));
    EXPECT_TRUE(desk.control.DIRECT_TICKETS.contains(kept));
    EXPECT_EQ(desk.control.DIRECT_TICKETS[fresh].owner, B);
    EXPECT_EQ(desk.control.DIRECT_TICKETS[kept].owner, A);
}

// A ticket carries its owner's pairing onto the local network: once that pairing is gone,
// the ticket must not bring it back.
TEST(Tickets, DieWithTheirOwnersToken) {
    struct Case {
        const char* name;
        std::function<void(TwoPhones&)> revoke;
    };
    const Case cases[] = {
        {"disconnected", [](TwoPhones& desk) { desk.control.disconnect_all(); }},
        {"expired",
         [](TwoPhones& desk) {
             desk.clock.advance(30);
             desk.control.token_ok(B); // any check sweeps the expired owner
         }},
    };
    for (const Case& c : cases) {
        TwoPhones desk;
        desk.add_token(A, desk.clock.wall() - Control::TOKEN_TTL + 20);
        const std::string ticket = desk.control.issue_ticket(A);
        ASSERT_FALSE(ticket.empty()) << c.name;
        c.revoke(desk);
        EXPECT_THAT(desk.control.DIRECT_TICKETS, IsEmpty()) << c.name;
        EXPECT_EQ(desk.control.redeem_ticket(ticket), std::nullopt) << c.name;
        EXPECT_FALSE(desk.has_token(A)) << c.name;
    }
}

TEST(Tickets, RedeemingFailsOnceTheOwnerIsGoneHoweverItWent) {
    TwoPhones desk;
    desk.add_token(A, desk.clock.wall() - Control::TOKEN_TTL + 20);
    const std::string ticket = desk.control.issue_ticket(A);
    desk.clock.advance(30); // A expired, and nothing has swept it yet
    EXPECT_EQ(desk.control.redeem_ticket(ticket), std::nullopt);
    EXPECT_EQ(desk.control.TOKENS.size(), 1u) << "no token made";
}

TEST(Tickets, OnlyAPairedPhoneGetsOne) {
    TwoPhones desk;
    desk.add_token(C, desk.clock.wall() - Control::TOKEN_TTL - 1);
    for (const std::string owner : {"", "never-paired", C.c_str()})
        EXPECT_EQ(desk.control.issue_ticket(owner), "") << owner;
    EXPECT_THAT(desk.control.DIRECT_TICKETS, IsEmpty());
}

TEST(Tickets, TheRedeemedTokenInheritsControlWithItsTime) {
    TwoPhones desk;
    const double claimed = desk.clock.wall();
    ASSERT_TRUE(desk.control.claim(A));
    desk.clock.advance(30);
    const std::string ticket = desk.control.issue_ticket(A);
    desk.clock.advance(20);
    const auto direct = desk.control.redeem_ticket(ticket);
    ASSERT_TRUE(direct);
    EXPECT_EQ(desk.holder(), direct);
    EXPECT_EQ(desk.control.CONTROL.at, claimed);
    {
        auto guard = desk.control.lock();
        desk.control.NOTIFY[*direct] = desk.a.route();
    }
    desk.clock.advance(11);
    EXPECT_TRUE(desk.control.claim(B)) << "61 s after the holder's last claim";
    EXPECT_THAT(desk.a.got(), ElementsAre("taken"));
}

TEST(Tickets, RedeemingLeavesControlAloneWhenTheOwnerDoesNotHoldIt) {
    TwoPhones desk;
    ASSERT_TRUE(desk.control.claim(A));
    ASSERT_TRUE(desk.control.redeem_ticket(desk.control.issue_ticket(B)));
    EXPECT_EQ(desk.holder(), A);
    Desk idle;
    idle.add_token(A, idle.clock.wall());
    ASSERT_TRUE(idle.control.redeem_ticket(idle.control.issue_ticket(A)));
    EXPECT_EQ(idle.holder(), std::nullopt) << "no holder";
}

} // namespace
} // namespace sorvanel::control
