// The action table every backend shares, driven through the recording backend.

#include "input/fake/fake_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace sorvanel::input {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

struct ActionCase {
    const char* action;
    const char* body;
    std::vector<std::string> calls;
};

class ActionTable : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ActionTable, CallsThePrimitivesWithDefaultsAndClamps) {
    FakeBackend backend;
    const ActionCase& c = GetParam();
    EXPECT_EQ(backend.do_action(c.action, Json::parse(c.body)), Json({{"ok", true}}));
    EXPECT_EQ(backend.calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActionTable,
    ::testing::Values(
        ActionCase{"key", R"({"keys": ["ctrl", "c"]})", {"combo ctrl+c"}},
        ActionCase{"key", R"({"key": "Enter"})", {"combo enter"}},
        ActionCase{"key", R"({"keys": []})", {"combo "}},
        ActionCase{"key", R"({"keys": "ctrl", "key": "Tab"})", {"combo tab"}},
        ActionCase{"key", R"({"keys": ["CTRL", "Shift", "ESC"]})", {"combo ctrl+shift+esc"}},
        ActionCase{"key", R"({"keys": [5]})", {"combo 5"}},
        ActionCase{"text", R"({"text": "été"})", {"text été"}}, ActionCase{"text", R"({})", {}},
        ActionCase{"text", R"({"text": 42})", {"text 42"}},
        ActionCase{"text", R"({"text": [1, "a"]})", {R"(text [1, "a"])"}},
        ActionCase{"move", R"({})", {"move 0,0"}},
        ActionCase{"move", R"({"dx": 2.7, "dy": -3})", {"move 2.7,-3"}},
        ActionCase{"click", R"({})", {"click left 1"}},
        ActionCase{"click", R"({"button": "right", "count": 0})", {"click right 1"}},
        ActionCase{"click", R"({"count": 7})", {"click left 3"}},
        ActionCase{"click", R"({"count": 2.9})", {"click left 2"}},
        ActionCase{"click", R"({"count": -2.9})", {"click left 1"}},
        ActionCase{"click", R"({"count": "2"})", {"click left 2"}},
        ActionCase{"click", R"({"count": 1e300})", {"click left 3"}},
        ActionCase{"button", R"({})", {"button left up"}},
        ActionCase{"button", R"({"down": true, "button": "middle"})", {"button middle down"}},
        ActionCase{"button", R"({"down": null})", {"button left up"}},
        ActionCase{"button", R"({"down": 0})", {"button left up"}},
        ActionCase{"button", R"({"down": ""})", {"button left up"}},
        ActionCase{"button", R"({"down": []})", {"button left up"}},
        ActionCase{"button", R"({"down": {}})", {"button left up"}},
        ActionCase{"button", R"({"down": "no"})", {"button left down"}},
        ActionCase{"button", R"({"down": [0]})", {"button left down"}},
        ActionCase{"scroll", R"({})", {"scroll 0,0"}},
        ActionCase{"scroll", R"({"dy": -120, "dx": 40})", {"scroll 40,-120"}},
        ActionCase{"alttab", R"({})", {"alttab 1"}},
        ActionCase{"alttab", R"({"count": 15})", {"alttab 9"}},
        ActionCase{"alttab", R"({"count": "0"})", {"alttab 1"}},
        ActionCase{"close", R"({"id": 77})", {"close 77"}},
        ActionCase{"minimize", R"({"id": " 78 "})", {"minimize 78"}},
        ActionCase{"move", "null", {"move 0,0"}},
        ActionCase{"present", R"({"do": "next"})", {"combo pagedown"}},
        ActionCase{"present", R"({"do": "prev"})", {"combo pageup"}},
        ActionCase{"present", R"({"do": "start"})", {"combo f5"}},
        ActionCase{"present", R"({"do": "end"})", {"combo esc"}},
        ActionCase{"present", R"({"do": "black"})", {"combo b"}}));

TEST(ActionTableText, TypesTheFirstTwoThousandCodePoints) {
    FakeBackend backend;
    std::string long_text;
    for (int i = 0; i < 2500; ++i)
        long_text += i % 2 ? "é" : "a";
    backend.do_action("text", {{"text", long_text}});
    std::string typed = backend.calls().at(0).substr(5);
    EXPECT_EQ(typed, long_text.substr(0, 1000 + 1000 * 2)); // a: 1 byte, é: 2 bytes
}

TEST(ActionTableText, ExactlyTwoThousandIsKeptWhole) {
    FakeBackend backend;
    std::string text(2000, 'x');
    backend.do_action("text", {{"text", text}});
    EXPECT_EQ(backend.calls().at(0), "text " + text);
}

TEST(ActionTableWindows, ActivateAnswersWhetherTheWindowCameToTheFront) {
    FakeBackend backend;
    EXPECT_EQ(backend.do_action("activate", {{"id", 12}}), Json({{"ok", true}}));
    backend.set_activate_result(false);
    EXPECT_EQ(backend.do_action("activate", {{"id", "12"}}), Json({{"ok", false}}));
    EXPECT_THAT(backend.calls(), ElementsAre("activate 12", "activate 12"));
}

struct FailureCase {
    const char* action;
    const char* body;
    ErrorKind kind;
    const char* message;
};

class ActionFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ActionFailures, FailWithTheContractMessageAndSendNothing) {
    FakeBackend backend;
    const FailureCase& c = GetParam();
    try {
        backend.do_action(c.action, Json::parse(c.body));
        FAIL() << "no failure";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_THAT(backend.calls(), IsEmpty());
    EXPECT_THAT(backend.held_buttons(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActionFailures,
    ::testing::Values(
        FailureCase{"jump", "{}", ErrorKind::Value, "action inconnue"},
        FailureCase{"", "{}", ErrorKind::Value, "action inconnue"},
        FailureCase{"key", "{}", ErrorKind::Key, "'key'"},
        FailureCase{"key", R"({"keys": ["ctrl", "F12"]})", ErrorKind::Value,
                    "touche inconnue: f12"},
        FailureCase{"key", R"({"key": "é"})", ErrorKind::Value, "touche inconnue: é"},
        FailureCase{"key", R"({"keys": ["ctrl", "ab"]})", ErrorKind::Value, "touche inconnue: ab"},
        FailureCase{"activate", "{}", ErrorKind::Key, "'id'"},
        FailureCase{"close", R"({"id": null})", ErrorKind::Type, "'id' doit etre un nombre entier"},
        FailureCase{"minimize", R"({"id": "12a"})", ErrorKind::Value,
                    "'id' n'est pas un nombre entier"},
        FailureCase{"activate", R"({"id": "99999999999999999999"})", ErrorKind::Value,
                    "'id' n'est pas un nombre entier"},
        FailureCase{"click", R"({"count": "2.5"})", ErrorKind::Value,
                    "'count' n'est pas un nombre entier"},
        FailureCase{"click", R"({"button": "side"})", ErrorKind::Key, "'side'"},
        FailureCase{"button", R"({"button": "LEFT", "down": true})", ErrorKind::Key, "'LEFT'"},
        FailureCase{"move", R"({"dx": "3"})", ErrorKind::Type, "'dx' doit etre un nombre"},
        FailureCase{"scroll", R"({"dy": null})", ErrorKind::Type, "'dy' doit etre un nombre"},
        FailureCase{"move", "[1, 2]", ErrorKind::Type, "le corps de l'action doit etre un objet"},
        FailureCase{"present", "{}", ErrorKind::Key, "'do'"},
        FailureCase{"present", R"({"do": "Next"})", ErrorKind::Value,
                    "etape de presentation inconnue : Next"},
        FailureCase{"present", R"({"do": 1})", ErrorKind::Value,
                    "etape de presentation inconnue : 1"}));

TEST(HeldButtons, PressAddsReleaseRemovesAndClickLeavesAlone) {
    FakeBackend backend;
    backend.do_action("button", {{"button", "left"}, {"down", true}});
    backend.do_action("button", {{"button", "right"}, {"down", true}});
    backend.mouse_click("middle", 2);
    EXPECT_EQ(backend.held_buttons(), (std::set<std::string>{"left", "right"}));
    backend.mouse_button("right", false);
    EXPECT_EQ(backend.held_buttons(), (std::set<std::string>{"left"}));
}

TEST(HeldButtons, ReleaseAllReleasesEachHeldButtonOnce) {
    FakeBackend backend;
    backend.do_action("button", {{"down", true}});
    backend.take_calls();
    backend.release_all();
    EXPECT_THAT(backend.calls(), ElementsAre("button left up"));
    EXPECT_THAT(backend.held_buttons(), IsEmpty());
    backend.release_all();
    EXPECT_THAT(backend.calls(), ElementsAre("button left up"));
}

TEST(HeldButtons, ConcurrentPressesAndReleaseAllLeaveAConsistentSet) {
    FakeBackend backend;
    std::vector<std::thread> threads;
    for (const char* button : {"left", "right", "middle"})
        threads.emplace_back([&backend, button] {
            for (int i = 0; i < 200; ++i) {
                backend.mouse_button(button, true);
                backend.mouse_button(button, false);
            }
        });
    threads.emplace_back([&backend] {
        for (int i = 0; i < 200; ++i)
            backend.release_all();
    });
    for (auto& thread : threads)
        thread.join();
    EXPECT_THAT(backend.held_buttons(), IsEmpty());
}

// Whether the last event the system heard for button pressed it.
bool heard_down(const std::vector<std::string>& calls, const std::string& button) {
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
        if (*call == "button " + button + " down")
            return true;
        if (*call == "button " + button + " up")
            return false;
    }
    return false;
}

TEST(HeldButtons, APressInFlightAndReleaseAllLeaveTheSetAsTheSystemHeardIt) {
    FakeBackend backend;
    backend.hold_at("button left down");
    std::thread press([&] { backend.mouse_button("left", true); });
    ASSERT_TRUE(backend.wait_until_holding());
    std::thread release([&] { backend.release_all(); });
    // Every chance for the release to overtake the press stopped in its injection.
    backend.wait_for([](const auto& calls) { return !calls.empty(); }, 300ms);
    backend.let_go();
    press.join();
    release.join();
    EXPECT_EQ(heard_down(backend.calls(), "left"), backend.held_buttons().contains("left"))
        << ::testing::PrintToString(backend.calls());
}

TEST(HeldButtons, OnlyTheOwnersButtonsGoWithItsSession) {
    FakeBackend backend;
    backend.mouse_button("left", true, {.token = "phone-a"});
    backend.mouse_button("right", true, {.token = "phone-b"});
    backend.mouse_button("middle", true);
    backend.take_calls();
    backend.release_owned_by("phone-a");
    EXPECT_THAT(backend.take_calls(), ElementsAre("button left up"));
    backend.release_all_but("phone-b");
    EXPECT_THAT(backend.take_calls(), ElementsAre("button middle up"));
    EXPECT_EQ(backend.held_buttons(), (std::set<std::string>{"right"}));
}

TEST(HeldButtons, APressWhosePermissionIsGoneSendsNothing) {
    FakeBackend backend;
    backend.mouse_button("left", true, {.token = "phone", .may_press = [] { return false; }});
    // Letting go is always allowed: it is how a drag ends safely.
    backend.mouse_button("right", false, {.token = "phone", .may_press = [] { return false; }});
    EXPECT_THAT(backend.calls(), ElementsAre("button right up"));
    EXPECT_THAT(backend.held_buttons(), IsEmpty());
}

// Numbers far beyond any screen or wheel, as a hostile phone sends them: the motion and the
// wheel are held at what a screen can use, and values that are no number at all are refused.
TEST(HostileAmounts, MotionAndWheelAreHeldWithinWhatAScreenCanUse) {
    const struct {
        const char* action;
        const char* body;
        const char* call;
    } cases[] = {
        {"move", R"({"dx": 1e308, "dy": 0})", "move 32767,0"},
        {"move", R"({"dx": -5, "dy": -1e300})", "move -5,-32767"},
        {"move", R"({"dx": 32767, "dy": -32767})", "move 32767,-32767"},
        {"scroll", R"({"dy": 1e308})", "scroll 0,12000"},
        {"scroll", R"({"dy": 240, "dx": -1e300})", "scroll -12000,240"},
    };
    for (const auto& c : cases) {
        FakeBackend backend;
        backend.do_action(c.action, Json::parse(c.body));
        EXPECT_THAT(backend.calls(), ElementsAre(c.call)) << c.action << " " << c.body;
    }
    const double infinite = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    FakeBackend backend;
    EXPECT_THROW(backend.mouse_move(infinite, 0), Error);
    EXPECT_THROW(backend.mouse_move(0, nan), Error);
    EXPECT_THROW(backend.mouse_scroll(nan, 0), Error);
    EXPECT_THROW(backend.mouse_scroll(0, -infinite), Error);
    EXPECT_THAT(backend.calls(), IsEmpty());
}

TEST(FakeBackendWatch, HandsTheCallbacksBack) {
    FakeBackend backend;
    int moves = 0, hotkeys = 0;
    EXPECT_TRUE(backend.watch([&] { ++moves; }, [&] { ++hotkeys; }, [](const std::string&) {}));
    backend.real_move();
    backend.real_move();
    backend.hotkey();
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(hotkeys, 1);
}

TEST(FakeBackendFailure, EveryOperationFailsWhileAFailureIsSet) {
    FakeBackend backend;
    backend.set_failure("refus");
    EXPECT_THROW(backend.mouse_move(1, 1), Error);
    EXPECT_THROW(backend.do_action("click", Json::object()), Error);
    backend.set_failure(std::nullopt);
    backend.mouse_move(1, 1);
    EXPECT_THAT(backend.calls(), ElementsAre("move 1,1"));
}

TEST(FakeBackendWait, SeesCallsFromOtherThreads) {
    FakeBackend backend;
    std::thread mover([&] { backend.mouse_move(3, -2); });
    EXPECT_TRUE(backend.wait_for([](const auto& calls) { return calls.size() == 1; }));
    mover.join();
    EXPECT_THAT(backend.calls(), ElementsAre("move 3,-2"));
}

} // namespace
} // namespace sorvanel::input
