// The Wayland backend on a headless sway of the test's own: what it injects is read back from
// test windows, one a Wayland client and one an XWayland client, that report what they receive.

// GoogleTest first: X11's headers define None and Bool as macros.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/encoding.h"
#include "input/factory.h"
#include "input/wayland/tunables.h"
#include "input/wayland/wayland_backend.h"
#include "support/sway_session.h"
#include "support/typing_permission.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace sorvanel::input::wayland {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Optional;
using testing::ReportingWindow;
using testing::SwaySession;

// Linux button codes as the probe reports them.
const std::string LEFT = "272", RIGHT = "273", MIDDLE = "274";

// The characters of typed text, as the probe's key lines give them.
std::string typed(ReportingWindow& probe, std::size_t characters) {
    std::string text;
    for (std::size_t i = 0; i < characters; ++i) {
        auto line = probe.next_starting("key ");
        if (!line)
            break;
        text += line->substr(4);
    }
    return text;
}

// Distinct CJK characters, more than the spare keys can carry at once.
std::string more_symbols_than_spares() {
    std::string text;
    for (char32_t c = U'一'; c < U'一' + Keymap::SPARE_COUNT + 20; ++c)
        text += std::string{static_cast<char>(0xE0 | (c >> 12)),
                            static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                            static_cast<char>(0x80 | (c & 0x3F))};
    return text;
}

class WaylandBackendTest : public ::testing::Test {
protected:
    SwaySession sway;
};

TEST_F(WaylandBackendTest, PointerReachesAWaylandWindow) {
    auto probe = testing::wayland_probe(sway, "pointer-probe");
    WaylandBackend backend(sway.wayland_display());

    // The pointer arrives by motion, or by entering the window when the window grows under it
    // once sway has given it the whole screen.
    backend.move_to(640, 400);
    std::optional<std::string> arrived;
    while ((arrived = probe.next()) && !arrived->starts_with("motion ") &&
           *arrived != "enter 640.0000 400.0000") {
    }
    EXPECT_THAT(arrived,
                AnyOf(Optional("motion 640.0000 400.0000"s), Optional("enter 640.0000 400.0000"s)));

    // Fractions add up across moves instead of being lost.
    backend.mouse_move(10.5, -20.25);
    EXPECT_EQ(probe.next_starting("motion "), "motion 650.5000 379.7500");
    for (int i = 0; i < 3; ++i)
        backend.mouse_move(0.1, 0);
    EXPECT_EQ(probe.next_starting("motion "), "motion 650.6016 379.7500");
    probe.next_starting("motion ");
    EXPECT_EQ(probe.next_starting("motion "), "motion 650.8008 379.7500");

    backend.mouse_click("left");
    backend.mouse_click("right");
    backend.mouse_click("middle");
    backend.mouse_click("left", 2);
    EXPECT_THAT(probe.next_lines(10),
                ElementsAre("press " + LEFT, "release " + LEFT, "press " + RIGHT,
                            "release " + RIGHT, "press " + MIDDLE, "release " + MIDDLE,
                            "press " + LEFT, "release " + LEFT, "press " + LEFT,
                            "release " + LEFT));

    backend.do_action("button", {{"button", "left"}, {"down", true}});
    backend.mouse_move(-50, 25);
    backend.do_action("button", {{"button", "left"}, {"down", false}});
    EXPECT_THAT(probe.next_lines(3),
                ElementsAre("press " + LEFT, "motion 600.8008 404.7500", "release " + LEFT));
    EXPECT_TRUE(backend.held_buttons().empty());

    // Whole notches are a wheel's clicks, anything finer a smooth scroll; away from the user
    // is up, which Wayland counts as negative.
    backend.mouse_scroll(120, 0);
    backend.mouse_scroll(0, -240);
    backend.mouse_scroll(-60, 0);
    backend.mouse_scroll(0, 30);
    // A phone's smallest amount, one wheel unit, is carried as it is, not rounded to a notch.
    backend.mouse_scroll(1, 0);
    backend.mouse_scroll(0, -7);
    EXPECT_THAT(probe.next_lines(6),
                ElementsAre("scroll vertical -15.0000 discrete -1",
                            "scroll horizontal -30.0000 discrete -2",
                            "scroll vertical 7.5000 smooth", "scroll horizontal 3.7500 smooth",
                            "scroll vertical -0.1250 smooth", "scroll horizontal -0.8750 smooth"));
}

TEST_F(WaylandBackendTest, KeysAndTextReachAWaylandWindow) {
    auto probe = testing::wayland_probe(sway, "keyboard-probe");
    WaylandBackend backend(sway.wayland_display());
    ASSERT_TRUE(probe.next_starting("focus"));

    backend.combo({"Ctrl", "alt", "t"});
    backend.combo({"shift", "b"});
    EXPECT_EQ(probe.next_starting("key "), "key ctrl+alt+t");
    EXPECT_EQ(probe.next_starting("key "), "key B");

    const std::string text = "é€Γ😀 日本";
    backend.type_text(text);
    EXPECT_EQ(typed(probe, 7), text);

    // More distinct symbols than there are spare keys: the keymap changes on the way.
    const std::string many = more_symbols_than_spares();
    backend.type_text("Ab1\n" + many);
    EXPECT_EQ(typed(probe, 4 + code_points(many).size()), "Ab1Return" + many);
}

TEST_F(WaylandBackendTest, TextReachesAnXWaylandWindow) {
    auto probe = testing::xwayland_probe(sway, "x-probe");
    WaylandBackend backend(sway.wayland_display());

    backend.combo({"ctrl", "alt", "t"});
    EXPECT_EQ(probe.next_starting("key "), "key ctrl+alt+t");
    const std::string text = "é€Γ😀 日本";
    backend.type_text(text);
    EXPECT_EQ(typed(probe, 7), text);

    // XWayland's clients read each new keymap late: a spare changes only once they have had
    // time to read the keys it typed.
    const std::string many = more_symbols_than_spares();
    backend.type_text(many);
    EXPECT_EQ(typed(probe, code_points(many).size()), many);
}

// A text whose symbols rotate through the spare keys waits for clients to read each keymap:
// the pointer and the keys of other commands go in between, not after the whole text.
TEST_F(WaylandBackendTest, OtherInputWaitsForAShortRunOfALongTextNotForAllOfIt) {
    auto probe = testing::wayland_probe(sway, "keyboard-probe");
    WaylandBackend backend(sway.wayland_display());
    ASSERT_TRUE(probe.next_starting("focus"));
    const std::string many = more_symbols_than_spares() + more_symbols_than_spares();
    const std::size_t characters = code_points(many).size();
    std::thread typing([&] { backend.type_text(many); });
    ASSERT_TRUE(probe.next_starting("key "));
    backend.mouse_move(1, 0);
    backend.combo({"shift", "b"});
    std::size_t keys_after_combo = 0;
    bool combined = false;
    for (std::size_t i = 0; i < characters; ++i) {
        auto line = probe.next_starting("key ");
        if (!line)
            break;
        keys_after_combo += combined;
        combined = combined || *line == "key B";
    }
    typing.join();
    EXPECT_GT(keys_after_combo, characters / 2) << "the combination waited for the text";
}

// A text that passed the checks before its phone lost control: after the permission goes, the
// run of keys being sent may still land, none after it. Each run is asked for, so at most that
// many runs reach the window as were granted before the revocation.
TEST_F(WaylandBackendTest, ALongTextStopsOnceItsPhoneMayNoLongerType) {
    auto probe = testing::wayland_probe(sway, "keyboard-probe");
    WaylandBackend backend(sway.wayland_display());
    ASSERT_TRUE(probe.next_starting("focus"));
    const std::size_t characters = 2000;
    const auto result = testing::type_then_revoke(backend, probe, characters);
    ASSERT_TRUE(result);
    EXPECT_LE(result->typed, result->granted * KEYS_PER_FLUSH) << "keys typed after the revocation";
    EXPECT_LT(result->typed, characters) << "the whole text was typed";
}

TEST_F(WaylandBackendTest, SwitcherListsActivatesAndClosesWindows) {
    auto wayland_window = testing::wayland_probe(sway, "wayland-probe");
    auto x_window = testing::xwayland_probe(sway, "x-probe");
    WaylandBackend backend(sway.wayland_display());

    auto find = [&](const std::string& title) {
        for (const Json& window : backend.list_windows())
            if (window["title"] == title)
                return window;
        return Json();
    };
    Json listed = find("wayland-probe");
    ASSERT_TRUE(listed.is_object()) << backend.list_windows();
    EXPECT_EQ(listed["app"], "sorvanel-probe");
    EXPECT_EQ(listed["minimized"], false);
    ASSERT_TRUE(find("x-probe").is_object()) << backend.list_windows();
    // The newest window has the focus.
    EXPECT_EQ(find("x-probe")["active"], true);
    EXPECT_EQ(listed["active"], false);

    EXPECT_EQ(backend.do_action("activate", {{"id", listed["id"]}}), Json({{"ok", true}}));
    EXPECT_EQ(find("wayland-probe")["active"], true);
    EXPECT_EQ(backend.list_windows()[0]["title"], "wayland-probe") << "the active one first";

    // sway takes the request but has no minimised state: the answer must not claim it did.
    try {
        backend.do_action("minimize", {{"id", listed["id"]}});
        ADD_FAILURE() << "minimising was reported as done";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "le compositeur ne reduit pas les fenetres");
    }

    backend.do_action("close", {{"id", find("x-probe")["id"]}});
    EXPECT_EQ(x_window.next_starting("closing"), "closing");
    EXPECT_TRUE(testing::eventually([&] { return find("x-probe").is_null(); }));
    EXPECT_THROW(backend.do_action("activate", {{"id", 999}}), Error);
}

TEST_F(WaylandBackendTest, FactoryChoosesWaylandAndTheHotkeyIsASwayBinding) {
    ::setenv("WAYLAND_DISPLAY", sway.wayland_display().c_str(), 1);
    ::setenv("SWAYSOCK", sway.sway_socket().c_str(), 1);
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    auto log = [&](const std::string& line) {
        std::lock_guard lock(lines_mutex);
        lines.push_back(line);
    };
    auto backend = make_backend(log);
    std::atomic<int> hotkeys = 0;
    EXPECT_TRUE(backend->watch([] {}, [&] { ++hotkeys; }, log));
    {
        std::lock_guard lock(lines_mutex);
        EXPECT_THAT(lines,
                    ElementsAre("entrees Wayland : le compositeur offre pointeur et clavier "
                                "virtuels",
                                "vraie souris prioritaire : NON (Wayland ne distingue pas la "
                                "vraie souris) ; raccourci Ctrl+Alt+X : oui"));
    }
    backend->combo({"ctrl", "alt", "y"});
    backend->combo({"ctrl", "alt", "x"});
    EXPECT_TRUE(testing::eventually([&] { return hotkeys == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(hotkeys, 1);
}

TEST_F(WaylandBackendTest, WithoutSwayTheHotkeyIsRefusedWithTheReason) {
    ::unsetenv("SWAYSOCK");
    WaylandBackend backend(sway.wayland_display());
    std::vector<std::string> lines;
    EXPECT_FALSE(backend.watch([] {}, [] {}, [&](const std::string& l) { lines.push_back(l); }));
    EXPECT_THAT(lines, ElementsAre("vraie souris prioritaire : NON (Wayland ne distingue pas la "
                                   "vraie souris) ; raccourci Ctrl+Alt+X : NON (seul sway prend "
                                   "un raccourci d'un programme)"));
}

} // namespace
} // namespace sorvanel::input::wayland
