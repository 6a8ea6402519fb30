/*
 * Drives SessionProtocol, which turns messages arriving over a relay session into pairing,
 * authentication, pointer motion, commands and direct-link offers. It runs through a Desk that
 * builds the real Prefs, Control, Pairing and Playback on a clock, UI queue and input backend the
 * test controls. A Phone is one session: the protocol reads its record and marks it authenticated,
 * and its reply function collects what the protocol sends back. Desk::send parses text and calls
 * relay_message, and pair runs pair_start and pair_confirm with the code that pairing shows. Tests
 * then read the backend's recorded calls, the phone's replies, the UI commands and the log lines.
 */
#include "relay/session_protocol.h"

#include "app/prefs.h"
#include "input/fake/fake_backend.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace sorvanel::relay {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One phone session as the relay would hand it over, with what came back on its path.
struct Phone {
    // The record is shared, so the protocol and the test see the same one; tests set or read its
    // authed and tok fields.
    std::shared_ptr<control::PhoneSession> record = std::make_shared<control::PhoneSession>();
    std::vector<Json> replies;
    // The lambda captures this, so a Phone must stay where it was made. A copy or move would keep
    // appending to the original's replies.
    control::ReplyFn reply = [this](const Json& answer) { replies.push_back(answer); };

    // Returns the replies gathered so far and empties the list, so each check sees only what came
    // after the last take.
    std::vector<Json> take() { return std::exchange(replies, {}); }
};

struct Desk {
    // cfg goes to Playback. The default sets lissage to false; DerivedMotionIsTimedByTheFinger
    // passes an empty object instead and then finds a smoother.
    explicit Desk(OfferFn offer = {}, const Json& cfg = Json{{"lissage", false}})
        : prefs(dir / "prefs.json"), control(prefs, gui, clock, log()),
          pairing(control, gui, clock, log()), playback(backend, control, clock, log(), cfg),
          protocol({control, pairing, playback, gui, clock, log(), "Bureau", std::move(offer)}) {
        // Notices of a disconnection go out at once: on a thread of their own they could reach
        // a phone of this test after it is gone.
        control::DisconnectHooks hooks;
        // The delay is ignored, and the task runs inside the call.
        hooks.run_later = [](double, const std::function<void()>& task) { task(); };
        control.set_hooks(std::move(hooks));
    }

    // Each component gets its own copy of this function, and the mutex lets them append to lines
    // from any thread.
    LogFn log() {
        return [this](const std::string& line) {
            std::lock_guard lock(log_mutex);
            lines.push_back(line);
        };
    }
    void send(Phone& phone, const std::string& text) {
        // Exceptions from relay_message reach the test, which is how the Arrays tests see an
        // Error.
        protocol.relay_message(Json::parse(text), phone.record, phone.reply);
    }
    // A phone paired through its session, holding control.
    std::string pair(Phone& phone) {
        clock.advance(control::Pairing::PAIR_DRAW_GAP); // a fresh code may be drawn
        // Pairing answers on the same reply path. take() clears those replies so the caller starts
        // with an empty list, and the token stored on the record is returned.
        send(phone, R"({"t":"pair_start"})");
        const std::string code = shown_code();
        send(phone, R"({"t":"pair_confirm","code":")" + code + R"("})");
        phone.take();
        return phone.record->tok;
    }
    std::string shown_code() {
        // The pairing state is read under the control lock. When no code is shown, the result is
        // an empty string.
        auto guard = control.lock();
        return pairing.PAIR.code.value_or("");
    }
    std::vector<std::string> ui() {
        std::vector<std::string> commands;
        // Drains the UI queue and keeps only the command names.
        while (auto next = gui.try_take())
            commands.push_back(next->command);
        return commands;
    }

    // Members are built in this order, and the constructor relies on it. prefs needs dir; control
    // needs prefs, gui, clock and the log; playback needs backend and control; protocol needs all
    // of them. Reordering these declarations would hand a component a member not yet constructed.
    sorvanel::testing::TempDir dir;
    FakeClock clock;
    UiQueue gui;
    std::mutex log_mutex;
    std::vector<std::string> lines;
    app::Prefs prefs;
    control::Control control;
    control::Pairing pairing;
    input::FakeBackend backend;
    playback::Playback playback;
    SessionProtocol protocol;
};

// The "mt" reply with totals 25 and 4, which both cases of the first cumulative test must end
// with.
const Json MT_25_4 = {{"t", "mt"}, {"x", 25}, {"y", 4}};

TEST(Cumulative, TotalsBecomeMotionsAndALostMessageCostsNothing) {
    // Totals 10,0 then 25,4 give moves of 10,0 and 15,4, the differences, and repeating 25,4 with
    // the fourth element false adds nothing. In the second case the middle message is missing, yet
    // 25,4 still yields 15,4, because each motion is measured from the last totals handled.
    const struct {
        std::vector<const char*> messages;
        std::vector<std::string> moves;
    } cases[] = {
        {{R"(["M", 10, 0, true, false])", R"(["M", 25, 4, true, false])",
          R"(["M", 25, 4, false, false])"},
         {"move 10,0", "move 15,4"}},
        {{R"(["M", 10, 0, true, false])", R"(["M", 25, 4, false, false])"},
         {"move 10,0", "move 15,4"}},
    };
    for (const auto& c : cases) {
        Desk desk;
        Phone phone;
        desk.pair(phone);
        // The backend calls made while pairing are cleared, so only the moves from the totals are
        // compared.
        desk.backend.take_calls();
        for (const char* message : c.messages)
            desk.send(phone, message);
        EXPECT_EQ(desk.backend.take_calls(), c.moves);
        ASSERT_FALSE(phone.replies.empty());
        EXPECT_EQ(phone.replies.back(), MT_25_4);
    }
}

// The pointer's travel on x over recorded calls ("move 3,-2").
double moved_x(const std::vector<std::string>& calls) {
    double total = 0;
    for (const auto& call : calls)
        if (call.starts_with("move "))
            total += std::stod(call.substr(5));
    return total;
}

// The relay and the direct link carry one phone's totals side by side, so the end of a gesture
// sent through a broker may still be on its way when the next gesture comes over the data
// channel. Totals older than the newest handled are already inside them: handled after them,
// they would pull the pointer back to where the older gesture ended.
TEST(Cumulative, TotalsOlderThanTheNewestHandledMoveNothing) {
    // In case one, totals of 10 and 22 come at finger times 1000 and 1100; the later 20, stamped
    // 1016, is older than 1100 and moves nothing, so x ends at 22. In case two, a jump back from
    // 5000 to 1000 is not taken as older, so the 3 is moved and x ends at 8. In case three there
    // are no times: 10 then 4 are taken in arrival order, moving 10 and then −6.
    const struct {
        const char* name;
        std::vector<const char*> messages;
        double end_x;
    } cases[] = {
        {"a relay tail after a short direct gesture",
         {R"(["M", 10, 0, true, false, 1000])", R"(["M", 22, 0, true, false, 1100])",
          R"(["M", 22, 0, false, false, 1100])", R"(["M", 20, 0, true, false, 1016])",
          R"(["M", 20, 0, false, false, 1016])"},
         22},
        {"a phone clock set back by more than a second",
         {R"(["M", 5, 0, true, false, 5000])", R"(["M", 8, 0, true, false, 1000])",
          R"(["M", 8, 0, false, false, 1000])"},
         8},
        {"totals without a finger time, from older pages, in their order of arrival",
         {R"(["M", 10, 0, true, false])", R"(["M", 4, 0, true, false])",
          R"(["M", 4, 0, false, false])"},
         4},
    };
    for (const auto& c : cases) {
        Desk desk;
        Phone phone;
        desk.pair(phone);
        desk.backend.take_calls();
        for (const char* message : c.messages)
            desk.send(phone, message);
        EXPECT_EQ(moved_x(desk.backend.take_calls()), c.end_x) << c.name;
        ASSERT_FALSE(phone.replies.empty()) << c.name;
        EXPECT_EQ(phone.replies.back(), (Json{{"t", "mt"}, {"x", c.end_x}, {"y", 0}})) << c.name;
    }
}

// Motion derived from totals is timed by the finger, as the WebSocket's is: the smoother's
// clock estimate and lateness follow when the finger moved, not when the totals were handled.
TEST(Cumulative, DerivedMotionIsTimedByTheFinger) {
    // An empty config replaces {"lissage": false}, so playback has a smoother to inspect.
    Desk desk({}, Json::object());
    Phone phone;
    desk.pair(phone);
    const double start = desk.clock.mono();
    // The finger times 5000 and 5016 ms are 16 ms apart, while the clock moves 46 ms between the
    // two sends, so the second totals arrive 30 ms late.
    desk.send(phone, R"(["M", 3, 0, true, false, 5000])");
    desk.clock.advance(0.016 + 0.030); // the next totals come 30 ms late
    desk.send(phone, R"(["M", 6, 0, true, false, 5016])");
    playback::Smoother* smoother = desk.playback.smoother();
    ASSERT_NE(smoother, nullptr);
    const playback::State s = smoother->snapshot();
    // last_ts is the finger time in seconds: 5016 ms gives 5.016. The offset maps finger time 5.0
    // onto the mono time of the first send. The 99th of 100 lateness ranks is the 30 ms, and cx
    // holds the total 6.
    EXPECT_DOUBLE_EQ(s.last_ts, 5.016);
    ASSERT_TRUE(s.off);
    EXPECT_NEAR(*s.off, start - 5.0, 1e-9);
    EXPECT_NEAR(s.lates.rank(99, 100), 0.030, 1e-9);
    EXPECT_EQ(s.cx, 6);
}

TEST(Cumulative, TotalsStayCurrentWhileAnotherPhoneDrives) {
    Desk desk;
    Phone driver, other;
    desk.pair(driver);
    desk.pair(other);
    desk.send(driver, R"({"t":"take"})");
    desk.backend.take_calls();
    other.take();

    // While driver holds control, other's totals move nothing and get "busy", yet they are kept as
    // other's last totals.
    desk.send(other, R"(["M", 50, 50, true, false])");
    EXPECT_THAT(desk.backend.take_calls(), IsEmpty());
    EXPECT_THAT(other.take(), ElementsAre(Json{{"t", "busy"}}));

    // After CONTROL_IDLE passes, other's 52,50 moves only 2,0 from the refused 50,50, not 52,50
    // from zero.
    desk.clock.advance(control::Control::CONTROL_IDLE + 1);
    desk.send(other, R"(["M", 52, 50, true, false])");
    EXPECT_THAT(desk.backend.take_calls(), ElementsAre("move 2,0"));
}

TEST(Cumulative, FirstTotalsAfterAuthenticationCountFromZero) {
    Desk desk;
    Phone phone;
    const std::string token = desk.pair(phone);
    // After the token message, the totals 3,4 move 3,4 rather than −97,−96 from the earlier
    // 100,100: authentication restarts the count from zero.
    desk.send(phone, R"(["M", 100, 100, true, false])");
    desk.send(phone, R"({"token":")" + token + R"("})");
    desk.backend.take_calls();
    desk.send(phone, R"(["M", 3, 4, true, false])");
    EXPECT_THAT(desk.backend.take_calls(), ElementsAre("move 3,4"));
}

TEST(Arrays, PresentingIsOnlyForThePhoneInControl) {
    Desk desk;
    Phone driver, other;
    desk.pair(driver);
    desk.pair(other);
    desk.send(driver, R"({"t":"take"})");
    desk.backend.take_calls();
    other.take();
    int told = 0;
    // Counts the spot feed's notifications; none may come from the refused commands.
    desk.playback.spot_feed().on_news([&] { ++told; });

    // other's L, Ls, Le and present commands are all refused: the feed gets no news, no key is
    // pressed, and a single "busy" answers the four.
    for (const char* command : {R"(["L", 5, 5])", R"(["Ls", 40, "#00ff00"])", R"(["Le"])",
                                R"(["a", "present", {"do": "next"}])"})
        desk.send(other, command);
    EXPECT_EQ(told, 0);
    EXPECT_THAT(desk.backend.take_calls(), IsEmpty());
    EXPECT_THAT(other.take(), ElementsAre(Json{{"t", "busy"}}));

    // From the driver, L 5,5 reaches the feed once with dx 5, and present next presses pagedown.
    desk.send(driver, R"(["L", 5, 5])");
    desk.send(driver, R"(["a", "present", {"do": "next"}])");
    EXPECT_EQ(told, 1);
    EXPECT_EQ(desk.playback.spot_feed().take().dx, 5);
    EXPECT_THAT(desk.backend.take_calls(), ElementsAre("combo pagedown"));
}

TEST(Arrays, ShortCumulativeArrayGoesToTheCommandsUnchanged) {
    Desk desk;
    Phone phone;
    desk.pair(phone);
    desk.backend.take_calls();
    // Four elements are not the cumulative form: the commands refuse it as an unknown action.
    EXPECT_THROW(desk.send(phone, R"(["M", 5, 5, true])"), Error);
    EXPECT_THAT(desk.backend.take_calls(), IsEmpty());
    // Nothing moved, and the lowercase "m" array is a relative move of 5,0.
    desk.send(phone, R"(["m", 5, 0])");
    EXPECT_THAT(desk.backend.take_calls(), ElementsAre("move 5,0"));
}

TEST(Arrays, MalformedTotalsRaiseAndMoveNothing) {
    Desk desk;
    Phone phone;
    desk.pair(phone);
    desk.backend.take_calls();
    // The malformed totals throw and leave no baseline, so the next totals 1,1 move 1,1.
    EXPECT_THROW(desk.send(phone, R"(["M", "a", 0, true, false])"), Error);
    desk.send(phone, R"(["M", 1, 1, true, false])");
    EXPECT_THAT(desk.backend.take_calls(), ElementsAre("move 1,1"));
}

TEST(Arrays, UnauthenticatedSessionIsToldAtMostEveryTwoSeconds) {
    Desk desk;
    Phone phone;
    int nacks = 0;
    for (int tick = 0; tick < 50; ++tick) { // 5 s of commands every 100 ms
        desk.send(phone, R"(["m", 1, 1])");
        for (const Json& reply : phone.take()) {
            EXPECT_EQ(reply, (Json{{"auth", false}}));
            ++nacks;
        }
        desk.clock.advance(0.1);
    }
    EXPECT_EQ(nacks, 3); // at 0 s, 2.1 s and 4.2 s
    // No command from the unauthenticated session reached the backend.
    EXPECT_THAT(desk.backend.calls(), IsEmpty());
}

TEST(Pairing, RepeatedGoodCodeGetsTheSameTokenForThirtySeconds) {
    Desk desk;
    Phone phone;
    // pair_start replies with the desk name and puts a code command on the UI queue.
    desk.send(phone, R"({"t":"pair_start"})");
    EXPECT_THAT(phone.take(), ElementsAre(Json{{"t", "pair"}, {"name", "Bureau"}}));
    EXPECT_THAT(desk.ui(), Contains("code"));
    const std::string confirm = R"({"t":"pair_confirm","code":")" + desk.shown_code() + R"("})";

    desk.send(phone, confirm);
    const Json first = phone.take().at(0);
    ASSERT_TRUE(first.contains("token"));
    // The reply flags cumulative totals with cum, and the record is authenticated at once.
    EXPECT_EQ(first["cum"], true);
    EXPECT_TRUE(phone.record->authed);

    // At 29 s the same confirm gets the identical reply, token included; at 31 s it is refused
    // with 401.
    desk.clock.advance(29);
    desk.send(phone, confirm);
    EXPECT_THAT(phone.take(), ElementsAre(first));

    desk.clock.advance(2);
    desk.send(phone, confirm);
    EXPECT_THAT(phone.take(), ElementsAre(Json{{"t", "pair_result"}, {"status", 401}}));
}

TEST(Pairing, TenRealFailuresLockTheInternetUntilUnlockedOrExpired) {
    for (const bool by_unlock : {true, false}) {
        Desk desk;
        std::vector<Phone> phones(5);
        desk.send(phones[0], R"({"t":"pair_start"})");
        const std::string code = desk.shown_code();
        // The wrong code is always one that differs from the shown code.
        const std::string wrong = code == "000000" ? "111111" : "000000";
        desk.ui();
        phones[0].take();
        // Five phones take turns, so the wrong codes are counted over the relay as a whole, not
        // per phone. Only the tenth puts a command on the UI queue.
        for (int attempt = 0; attempt < 10; ++attempt) {
            Phone& phone = phones[attempt % phones.size()];
            desk.send(phone, R"({"t":"pair_confirm","code":")" + wrong + R"("})");
            EXPECT_THAT(phone.take(), ElementsAre(Json{{"t", "pair_result"}, {"status", 401}}));
            EXPECT_EQ(desk.ui().size(), attempt == 9 ? 1u : 0u) << attempt;
        }
        EXPECT_THAT(desk.lines, Contains("10 codes faux par internet : appairage "
                                         "internet bloque 15 min (lien DEBLOQUER)"));
        // Locked: even the right code is not compared.
        desk.send(phones[0], R"({"t":"pair_confirm","code":")" + code + R"("})");
        // The answer is 429, and the phone stays unauthenticated.
        EXPECT_THAT(phones[0].take(), ElementsAre(Json{{"t", "pair_result"}, {"status", 429}}));
        EXPECT_FALSE(phones[0].record->authed);
        // The lock ends either through unlock_relay, which logs it, or through time: it still
        // holds one second before RELAY_FAIL_SPAN and is gone at RELAY_FAIL_SPAN.
        if (by_unlock) {
            desk.protocol.unlock_relay();
            EXPECT_THAT(desk.lines, Contains("appairage internet debloque depuis la fenetre"));
        } else {
            desk.clock.advance(SessionProtocol::RELAY_FAIL_SPAN - 1);
            EXPECT_TRUE(desk.protocol.relay_locked());
            desk.clock.advance(1);
        }
        EXPECT_FALSE(desk.protocol.relay_locked());
    }
}

TEST(Pairing, WrongCodesOnTheLocalNetworkCloseRelayPairingToo) {
    Desk desk;
    // The local network's requesters spend the program's whole budget of wrong codes.
    for (int wrong = 0; wrong < control::Pairing::WRONG_CODES; ++wrong) {
        // Each try comes from its own local address after a PAIR_DRAW_GAP wait; it draws a code
        // and confirms a different one.
        const std::string who = "ip:192.168.1." + std::to_string(wrong);
        desk.clock.advance(control::Pairing::PAIR_DRAW_GAP);
        desk.pairing.pair_start(who);
        desk.pairing.pair_confirm(desk.shown_code() == "000000" ? "111111" : "000000", who);
    }
    ASSERT_FALSE(desk.protocol.relay_locked()) << "the relay's own lockout saw nothing";
    Phone phone;
    desk.clock.advance(control::Pairing::PAIR_DRAW_GAP);
    // Over the relay, pair_start now answers 429 with no code drawn, and a confirm is refused with
    // 429 as well.
    desk.send(phone, R"({"t":"pair_start"})");
    EXPECT_THAT(phone.take(),
                ElementsAre(Json{{"t", "pair"}, {"name", "Bureau"}, {"status", 429}}));
    EXPECT_EQ(desk.shown_code(), "") << "no code is drawn";
    desk.send(phone, R"({"t":"pair_confirm","code":"123456"})");
    EXPECT_THAT(phone.take(), ElementsAre(Json{{"t", "pair_result"}, {"status", 429}}));

    // reopen() lifts the block: pair_start answers without a status, and the shown code
    // authenticates the phone.
    desk.pairing.reopen();
    desk.clock.advance(control::Pairing::PAIR_DRAW_GAP);
    desk.send(phone, R"({"t":"pair_start"})");
    EXPECT_THAT(phone.take(), ElementsAre(Json{{"t", "pair"}, {"name", "Bureau"}}));
    desk.send(phone, R"({"t":"pair_confirm","code":")" + desk.shown_code() + R"("})");
    EXPECT_TRUE(phone.record->authed);
}

TEST(Pairing, WrongCodeWithNoCodeShownIsNotCounted) {
    Desk desk;
    Phone phone;
    // Twelve confirms with no code drawn each get 401, and none counts toward the lockout.
    for (int attempt = 0; attempt < 12; ++attempt)
        desk.send(phone, R"({"t":"pair_confirm","code":"123456"})");
    EXPECT_FALSE(desk.protocol.relay_locked());
    EXPECT_EQ(phone.take().back(), (Json{{"t", "pair_result"}, {"status", 401}}));
}

TEST(Objects, AnswersThatNeedNoAuthentication) {
    Desk desk;
    // ping echoes i, or null when i is absent. "direct" without authentication gets no ticket.
    // take, unknown types, strings and null get no reply. An unknown token gets auth false with
    // cum and busy.
    const struct {
        const char* message;
        std::vector<Json> replies;
    } cases[] = {
        {R"({"t":"hello","token":"not looked at"})", {{{"t", "hello"}, {"name", "Bureau"}}}},
        {R"({"t":"ping","i":7})", {{{"t", "pong"}, {"i", 7}}}},
        {R"({"t":"ping"})", {{{"t", "pong"}, {"i", nullptr}}}},
        {R"({"t":"direct"})", {{{"t", "direct"}}}},
        {R"({"t":"take"})", {}},
        {R"({"t":"other"})", {}},
        {R"("text")", {}},
        {R"(null)", {}},
        {R"({"token":"unknown"})", {{{"auth", false}, {"cum", true}, {"busy", false}}}},
    };
    // One desk serves every case, with a fresh phone each time; none of these messages
    // authenticates it.
    for (const auto& c : cases) {
        Phone phone;
        desk.send(phone, c.message);
        const std::vector<Json> expected = c.replies;
        EXPECT_EQ(phone.take(), expected) << c.message;
        EXPECT_FALSE(phone.record->authed) << c.message;
    }
}

TEST(Objects, AProgramWithTheDirectLinkTakesMotionOnAnUnorderedChannel) {
    // The offer function makes a direct link available; its answer does not matter here.
    Desk desk([](const auto&, const auto&, const auto&) { return true; });
    Phone phone;
    const std::string token = desk.pair(phone);
    desk.send(phone, R"({"token":")" + token + R"("})");
    // With a direct link, the capabilities add "unordered-motion" after "present".
    EXPECT_EQ(phone.take().at(0)["caps"], Json::array({"present", "unordered-motion"}));
}

TEST(Objects, TokenAuthenticatesAndAnInvalidOneTakesItBack) {
    Desk desk;
    Phone first, second;
    const std::string token = desk.pair(first);
    // A second session presenting the first's token is authenticated and told only the "present"
    // capability, since this desk has no offer function.
    desk.send(second, R"({"token":")" + token + R"("})");
    EXPECT_THAT(
        second.take(),
        ElementsAre(Json{
            {"auth", true}, {"cum", true}, {"busy", false}, {"caps", Json::array({"present"})}}));
    EXPECT_TRUE(second.record->authed);

    // A forged token unauthenticates the session but leaves the old token on the record.
    desk.send(second, R"({"token":"forged"})");
    EXPECT_THAT(second.take(), ElementsAre(Json{{"auth", false}, {"cum", true}, {"busy", false}}));
    EXPECT_FALSE(second.record->authed);
    EXPECT_EQ(second.record->tok, token);
}

TEST(Objects, DirectTicketOnlyForAnAuthenticatedSession) {
    Desk desk;
    Phone phone;
    const std::string token = desk.pair(phone);
    // An authenticated session's direct answer carries a 24-character ticket that control can
    // redeem.
    desk.send(phone, R"({"t":"direct"})");
    const Json answer = phone.take().at(0);
    ASSERT_TRUE(answer.contains("ticket"));
    EXPECT_EQ(answer["ticket"].get<std::string>().size(), 24u);
    EXPECT_EQ(desk.control.redeem_ticket(answer["ticket"]).has_value(), true);
}

// A phone disconnected from the computer keeps its relay session and its data channel open,
// and may ignore "kicked": nothing that needs its pairing may get through them any more.
TEST(Revocation, ADisconnectedPhoneGetsNothingThroughItsStillOpenSession) {
    const struct {
        const char* message;
        std::vector<Json> replies;
    } cases[] = {
        {R"({"t":"direct"})", {{{"t", "direct"}}}},
        {R"({"t":"rtc","sdp":"v=0"})", {{{"t", "rtc"}, {"sdp", ""}}}},
        {R"({"t":"take"})", {}},
        {R"(["M", 5, 5, true, false])", {{{"t", "kicked"}}}},
        {R"(["m", 5, 5])", {{{"t", "kicked"}}}},
        // Messages that need no pairing still end the session's authentication.
        {R"({"t":"ping","i":1})", {{{"t", "pong"}, {"i", 1}}}},
        {R"({"t":"hello"})", {{{"t", "hello"}, {"name", "Bureau"}}}},
        {R"([])", {{{"auth", false}}}},
        {R"("text")", {}},
    };
    for (const auto& c : cases) {
        int offers = 0;
        // offers counts calls of the offer function, which must stay at zero after the
        // disconnection.
        Desk desk([&](const auto&, const auto&, const auto&) { return ++offers, true; });
        Phone phone;
        desk.pair(phone);
        // The ticket is drawn before disconnect_all, so the test can check that it can no longer
        // be redeemed afterwards.
        desk.send(phone, R"({"t":"direct"})");
        const std::string ticket = phone.take().at(0).value("ticket", "");
        ASSERT_FALSE(ticket.empty());
        // disconnect_all revokes the pairing while the session's record lives on.
        desk.control.disconnect_all();
        desk.backend.take_calls();
        phone.take();

        // Whatever the message, the session ends unauthenticated: no offer or input is made, the
        // ticket is void, and control holds no token.
        desk.send(phone, c.message);
        EXPECT_EQ(phone.take(), c.replies) << c.message;
        EXPECT_FALSE(phone.record->authed) << c.message;
        EXPECT_EQ(offers, 0) << c.message;
        EXPECT_THAT(desk.backend.take_calls(), IsEmpty()) << c.message;
        EXPECT_EQ(desk.control.redeem_ticket(ticket), std::nullopt) << c.message;
        auto guard = desk.control.lock();
        EXPECT_EQ(desk.control.CONTROL.token, std::nullopt) << c.message;
    }
}

// However its authentication ended (a message before it, or the relay forgetting it), a session
// whose token is gone hears "kicked" at its commands: a phone that believes itself paired heeds
// that, and drops {"auth": false}. A notice lost on the way is sent again at a later command.
TEST(Revocation, CommandsOfASessionThatLostItsTokenAreToldKicked) {
    // A null entry runs the case where the record's authentication is cleared directly, as when
    // the relay forgets it.
    const char* const before[] = {R"({"t":"ping"})", nullptr};
    for (const char* message : before) {
        SCOPED_TRACE(message ? message : "forgotten by the relay");
        Desk desk;
        Phone phone;
        desk.pair(phone);
        desk.control.disconnect_all();
        if (message) {
            desk.send(phone, message);
        } else {
            // authed is cleared under the control lock.
            auto guard = desk.control.lock();
            phone.record->authed = false;
        }
        phone.take();
        // The first command gets "kicked". After NOTICE_GAP plus 0.1 s a cumulative command gets
        // "kicked" again, and nothing moves.
        desk.send(phone, R"(["m", 5, 5])");
        EXPECT_THAT(phone.take(), ElementsAre(Json{{"t", "kicked"}}));
        desk.clock.advance(control::Control::NOTICE_GAP + 0.1);
        desk.send(phone, R"(["M", 5, 5, true, false])");
        EXPECT_THAT(phone.take(), ElementsAre(Json{{"t", "kicked"}}));
        EXPECT_FALSE(phone.record->authed);
        EXPECT_THAT(desk.backend.take_calls(), IsEmpty());
    }
}

// The same holds for a token that expired while its session stayed open.
TEST(Revocation, AnExpiredTokenEndsWhatItsSessionMayDo) {
    const struct {
        const char* message;
        Json reply;
    } cases[] = {
        {R"({"t":"direct"})", {{"t", "direct"}}},
        {R"({"t":"ping","i":2})", {{"t", "pong"}, {"i", 2}}},
    };
    for (const auto& c : cases) {
        Desk desk;
        Phone phone;
        desk.pair(phone);
        // Past TOKEN_TTL, the direct request gets no ticket and a ping still gets its pong; both
        // leave the session unauthenticated.
        desk.clock.advance(control::Control::TOKEN_TTL + 1);
        desk.send(phone, c.message);
        EXPECT_THAT(phone.take(), ElementsAre(c.reply)) << c.message;
        EXPECT_FALSE(phone.record->authed) << c.message;
    }
}

TEST(Rtc, OfferReachesTheDirectLinkOnlyWhenEverythingHolds) {
    struct Case {
        const char* name;
        bool authed;
        bool direct;
        bool accepted;
        std::size_t sdp_size;
        bool reaches;
    };
    // An offer is made only for an authenticated session with a direct link and an sdp of at most
    // 20000 characters. A refused or missing offer gets an empty sdp answer; an accepted one gets
    // no reply on this path.
    const Case cases[] = {
        {"acceptable", true, true, true, 20000, true},
        {"too long", true, true, true, 20001, false},
        {"unauthenticated", false, true, true, 10, false},
        {"no direct link", true, false, true, 10, false},
        {"direct link refuses", true, true, false, 10, true},
    };
    for (const Case& c : cases) {
        int offers = 0;
        OfferFn offer;
        if (c.direct)
            offer = [&](const std::string& sdp, const auto&, const auto&) {
                ++offers;
                EXPECT_EQ(sdp.size(), c.sdp_size);
                return c.accepted;
            };
        Desk desk(offer);
        Phone phone;
        if (c.authed)
            desk.pair(phone);
        desk.send(phone, Json{{"t", "rtc"}, {"sdp", std::string(c.sdp_size, 'v')}}.dump());
        EXPECT_EQ(offers, c.reaches ? 1 : 0) << c.name;
        const bool refused = !c.reaches || !c.accepted;
        const std::vector<Json> empty_answer = {{{"t", "rtc"}, {"sdp", ""}}};
        EXPECT_EQ(phone.take(), refused ? empty_answer : std::vector<Json>{}) << c.name;
    }
}

TEST(BestRoute, NoticesPreferTheOpenChannelAndFallBackToTheRelay) {
    Desk desk;
    Phone driver, other;
    desk.pair(driver);
    std::vector<Json> channel;
    // The driver's data channel records the notices sent through it.
    driver.record->set_dc_send([&](const Json& notice) { channel.push_back(notice); });

    // Pairing other takes control, which sends "taken" over the channel and nothing over the
    // relay.
    desk.pair(other); // takes control: the driver is told
    EXPECT_THAT(channel, ElementsAre(Json{{"t", "taken"}}));
    EXPECT_THAT(driver.take(), IsEmpty());

    // When the channel throws a connection Error, the notices "free" and "taken" fall back to the
    // relay reply.
    driver.record->set_dc_send([](const Json&) { throw Error(ErrorKind::Connection, "ferme"); });
    desk.send(driver, R"({"t":"take"})");
    desk.send(other, R"({"t":"take"})");
    EXPECT_THAT(driver.take(), ElementsAre(Json{{"t", "free"}}, Json{{"t", "taken"}}));

    // With an empty channel function, the notices also go over the relay.
    driver.record->set_dc_send({});
    desk.send(driver, R"({"t":"take"})");
    desk.send(other, R"({"t":"take"})");
    EXPECT_THAT(driver.take(), ElementsAre(Json{{"t", "free"}}, Json{{"t", "taken"}}));
}

TEST(Requester, StableForARecordAndDistinctBetweenRecords) {
    Phone first, second;
    // The id stays the same across repeated calls on one record and differs between records.
    const std::string id = SessionProtocol::requester(*first.record);
    EXPECT_EQ(id, SessionProtocol::requester(*first.record));
    EXPECT_NE(id, SessionProtocol::requester(*second.record));
    // GoogleTest's own regular expressions on Windows know no character classes.
    const std::string serial = id.substr(std::string("relay:").size());
    EXPECT_TRUE(id.starts_with("relay:") && !serial.empty() &&
                serial.find_first_not_of("0123456789abcdef") == std::string::npos)
        << id;
}

// Pairing tries and waits are counted by this identity: a session made after another one went
// away must not inherit them, even when it lands where the other one lived.
TEST(Requester, NeverReusedByALaterRecord) {
    // Each record is freed at the end of its iteration, so a later one may take its memory; the
    // set shows that each id is still new.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto record = std::make_shared<control::PhoneSession>();
        EXPECT_TRUE(seen.insert(SessionProtocol::requester(*record)).second) << i;
    }
}

} // namespace
} // namespace sorvanel::relay
