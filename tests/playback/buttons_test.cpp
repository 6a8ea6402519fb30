// A mouse button that a phone pressed never stays down once that phone is no longer the one
// that drives: disconnection, another phone taking control, the real mouse, the end of its
// session, or silence in the middle of a drag. Nor does its text go on typing once it no longer
// drives.

#include "playback/button_watchdog.h"
#include "playback/playback.h"

#include "app/prefs.h"
#include "common/ui_queue.h"
#include "input/fake/fake_backend.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace sorvanel::playback {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Json PRESS = Json::parse(R"(["a", "button", {"button": "left", "down": true}])");

// The control and playback of the program, wired as the program wires them, on a fake clock.
struct Desk {
    Desk()
        : prefs(dir / "prefs.json"), control(prefs, gui, clock, [](const std::string&) {}),
          playback(
              backend, control, clock, [](const std::string&) {}, Json::object()) {
        control.set_hooks({
            .clear_smoother = [this] { playback.clear(); },
            .release_all = [this] { backend.release_all(); },
            .run_later = [](double, std::function<void()>) {},
            .release_all_but = [this](const std::string& token) { backend.release_all_but(token); },
        });
    }

    // A paired phone's token.
    std::string pair() {
        auto guard = control.lock();
        return control.add_new_token(guard);
    }

    // A command as the paths carry it: through drive, then to playback.
    void command(const std::string& token, const Json& msg) {
        control::PhoneSession record;
        if (control.drive(token, record, [](const Json&) {}))
            playback.run_input(msg, token);
    }

    bool heard_down() const {
        const auto calls = backend.calls();
        for (auto call = calls.rbegin(); call != calls.rend(); ++call)
            if (call->starts_with("button left "))
                return *call == "button left down";
        return false;
    }

    sorvanel::testing::TempDir dir;
    FakeClock clock;
    UiQueue gui;
    app::Prefs prefs;
    control::Control control;
    input::FakeBackend backend;
    Playback playback;
};

TEST(Buttons, APressThatPassedDriveBeforeADisconnectNeverLands) {
    Desk desk;
    const std::string phone = desk.pair();
    control::PhoneSession record;
    ASSERT_TRUE(desk.control.drive(phone, record, [](const Json&) {}));
    desk.control.disconnect_all();
    desk.playback.run_input(PRESS, phone);
    EXPECT_FALSE(desk.heard_down());
    EXPECT_THAT(desk.backend.held_buttons(), IsEmpty());
}

TEST(Buttons, AnotherPhoneTakingControlLetsGoOfTheDrag) {
    Desk desk;
    const std::string first = desk.pair();
    const std::string second = desk.pair();
    desk.command(first, PRESS);
    ASSERT_TRUE(desk.heard_down());
    desk.control.claim(second, true);
    EXPECT_FALSE(desk.heard_down());
    EXPECT_THAT(desk.backend.held_buttons(), IsEmpty());
}

TEST(Buttons, TheRealMouseTakingOverLetsGoAndRefusesPressesWhileItMoves) {
    Desk desk;
    const std::string phone = desk.pair();
    desk.command(phone, PRESS);
    desk.control.real_moved();
    EXPECT_FALSE(desk.heard_down());

    desk.clock.advance(0.5);
    desk.command(phone, PRESS);
    EXPECT_FALSE(desk.heard_down());
    // Clicks still pass while the hand moves the mouse.
    desk.command(phone, Json::parse(R"(["a", "click", {}])"));
    EXPECT_EQ(desk.backend.calls().back(), "click left 1");

    desk.clock.advance(0.31);
    desk.command(phone, PRESS);
    EXPECT_TRUE(desk.heard_down());
}

TEST(Buttons, TheEndOfASessionLetsGoOfWhatItPressedAndOnlyThat) {
    Desk desk;
    const std::string phone = desk.pair();
    desk.command(phone, PRESS);
    desk.playback.session_ended(desk.pair());
    desk.playback.session_ended("");
    EXPECT_TRUE(desk.heard_down());
    desk.playback.session_ended(phone);
    EXPECT_FALSE(desk.heard_down());
    EXPECT_THAT(desk.backend.held_buttons(), IsEmpty());
}

// The permission that a text carries, asked as the backend types: taken by what takes the
// computer back between the phone's drive and its text, kept while the real mouse moves.
// Texts and clicks: the real mouse moving does not stop them, losing control does.
TEST(Typing, ATextOrAClickLandsOnlyWhileItsPhoneStillDrives) {
    struct Case {
        std::string name;
        std::function<void(Desk&)> between;
        bool landed;
    };
    for (const Case& c : {
             Case{"disconnect", [](Desk& desk) { desk.control.disconnect_all(); }, false},
             Case{"another phone", [](Desk& desk) { desk.control.claim(desk.pair(), true); },
                  false},
             Case{"real mouse", [](Desk& desk) { desk.control.real_moved(); }, true},
         }) {
        Desk desk;
        const std::string phone = desk.pair();
        control::PhoneSession record;
        ASSERT_TRUE(desk.control.drive(phone, record, [](const Json&) {}));
        c.between(desk);
        desk.playback.run_input(Json::parse(R"(["a", "text", {"text": "abc"}])"), phone);
        desk.playback.run_input(Json::parse(R"(["a", "click", {"count": 2}])"), phone);
        const std::vector<std::string> both = {"text abc", "click left 2"};
        EXPECT_EQ(desk.backend.calls() == both, c.landed) << c.name;
        EXPECT_EQ(desk.backend.calls().empty(), !c.landed) << c.name;
    }
}

TEST(ButtonWatchdog, LetsGoFiveSecondsAfterTheLastCommandAndNotBefore) {
    FakeClock clock;
    input::FakeBackend backend;
    ButtonWatchdog watchdog(backend, clock);
    EXPECT_FALSE(watchdog.check());
    backend.mouse_button("left", true);
    watchdog.command_seen();
    clock.advance(4.9);
    EXPECT_TRUE(watchdog.check());
    watchdog.command_seen();
    clock.advance(4.9);
    EXPECT_TRUE(watchdog.check());
    clock.advance(0.1);
    EXPECT_FALSE(watchdog.check());
    EXPECT_THAT(backend.calls(), ElementsAre("button left down", "button left up"));
}

TEST(Buttons, AButtonHeldWithoutCommandsIsLetGoByTheWatchdog) {
    Desk desk;
    const std::string phone = desk.pair();
    desk.command(phone, PRESS);
    desk.clock.advance(60);
    EXPECT_TRUE(desk.backend.wait_for(
        [](const auto& calls) { return !calls.empty() && calls.back() == "button left up"; }));
    EXPECT_THAT(desk.backend.held_buttons(), IsEmpty());
}

} // namespace
} // namespace sorvanel::playback
