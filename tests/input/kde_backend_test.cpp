// The KDE backend on a headless KWin of the test's own, which grants fake input to this test
// program through a desktop entry: what the backend injects is read back from Wayland test
// windows that report what they receive.

// GoogleTest first: X11's headers define None and Bool as macros.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/factory.h"
#include "input/kde/kde_backend.h"
#include "support/kwin_session.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace sorvanel::input::kde {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::KwinSession;
using ::testing::Optional;
using testing::ReportingWindow;

// Linux button codes as the probe reports them.
const std::string LEFT = "272", RIGHT = "273", MIDDLE = "274";

// The text that reached the probe, typed or pasted, until it is as long as expected; the
// paste keys themselves are not text.
std::string received(ReportingWindow& probe, const std::string& expected) {
    std::string text;
    while (text.size() < expected.size()) {
        auto line = probe.next();
        if (!line)
            break;
        if (line->starts_with("paste "))
            text += line->substr(6);
        else if (line->starts_with("key ") && !line->starts_with("key ctrl+"))
            text += line->substr(4);
    }
    return text;
}

class KdeBackendTest : public ::testing::Test {
protected:
    KwinSession kwin{{testing::this_program()}};

    // A shell command run as a client of the session.
    std::string in_session(const std::string& command) const {
        return "WAYLAND_DISPLAY=" + kwin.wayland_display() + " " + command;
    }
};

TEST_F(KdeBackendTest, PointerReachesAWindow) {
    auto probe = testing::wayland_probe(kwin, "pointer-probe");
    KdeBackend backend(kwin.wayland_display());

    // KWin places new windows itself, and may tell the window of the pointer where it was
    // before: the motion that follows says where the window is.
    backend.move_to(640, 400);
    auto arrived = probe.next_starting("motion ");
    ASSERT_TRUE(arrived);
    float x = 0, y = 0;
    ASSERT_EQ(std::sscanf(arrived->c_str(), "%*s %f %f", &x, &y), 2) << *arrived;
    auto at = [&](double dx, double dy) {
        char line[64];
        std::snprintf(line, sizeof line, "motion %.4f %.4f", x + dx, y + dy);
        return std::string(line);
    };

    // KWin moves by whole pixels: fractions wait until they add up.
    backend.mouse_move(10.5, -20.25);
    EXPECT_EQ(probe.next_starting("motion "), at(10, -20));
    backend.mouse_move(0.5, -0.75);
    EXPECT_EQ(probe.next_starting("motion "), at(11, -21));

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
    EXPECT_THAT(probe.next_lines(3), ElementsAre("press " + LEFT, at(-39, 4), "release " + LEFT));
    EXPECT_TRUE(backend.held_buttons().empty());

    // A notch is what libinput reports for one, finer amounts in proportion; away from the
    // user is up, which Wayland counts as negative.
    backend.mouse_scroll(120, 0);
    backend.mouse_scroll(0, -240);
    backend.mouse_scroll(-60, 0);
    EXPECT_THAT(probe.next_lines(3),
                ElementsAre("scroll vertical -15.0000 smooth", "scroll horizontal -30.0000 smooth",
                            "scroll vertical 7.5000 smooth"));
}

TEST_F(KdeBackendTest, KeysAndTextReachAWindowAndTheClipboardComesBack) {
    auto probe = testing::wayland_probe(kwin, "keyboard-probe");
    KdeBackend backend(kwin.wayland_display());
    ASSERT_TRUE(probe.next_starting("focus"));
    ASSERT_TRUE(testing::output_of(in_session("wl-copy 'held before' >/dev/null 2>&1")));

    backend.combo({"Ctrl", "alt", "t"});
    backend.combo({"shift", "b"});
    EXPECT_EQ(probe.next_starting("key "), "key ctrl+alt+t");
    EXPECT_EQ(probe.next_starting("key "), "key B");

    // The layout's characters as keys, the others through the clipboard.
    const std::string text = "é€Γ😀 日本";
    backend.type_text(text);
    EXPECT_EQ(received(probe, text), text);
    backend.type_text("Ab1\n~é");
    EXPECT_EQ(received(probe, "Ab1Return~é"), "Ab1Return~é");

    EXPECT_EQ(testing::output_of(in_session("timeout 5 wl-paste --no-newline")), "held before");
}

TEST_F(KdeBackendTest, SwitcherListsActivatesMinimisesAndClosesWindows) {
    auto first = testing::wayland_probe(kwin, "first-probe");
    auto second = testing::wayland_probe(kwin, "second-probe");
    KdeBackend backend(kwin.wayland_display());

    auto find = [&](const std::string& title) {
        for (const Json& window : backend.list_windows())
            if (window["title"] == title)
                return window;
        return Json();
    };
    Json listed = find("first-probe");
    ASSERT_TRUE(listed.is_object()) << backend.list_windows();
    EXPECT_EQ(listed["app"], "sorvanel-probe");
    EXPECT_EQ(listed["minimized"], false);
    ASSERT_TRUE(find("second-probe").is_object()) << backend.list_windows();
    // The newest window has the focus.
    EXPECT_EQ(find("second-probe")["active"], true);
    EXPECT_EQ(listed["active"], false);

    EXPECT_EQ(backend.do_action("activate", {{"id", listed["id"]}}), Json({{"ok", true}}));
    EXPECT_EQ(find("first-probe")["active"], true);
    EXPECT_EQ(backend.list_windows()[0]["title"], "first-probe") << "the active one first";

    backend.do_action("minimize", {{"id", listed["id"]}});
    EXPECT_EQ(find("first-probe")["minimized"], true);

    backend.do_action("close", {{"id", find("second-probe")["id"]}});
    EXPECT_EQ(second.next_starting("closing"), "closing");
    EXPECT_TRUE(testing::eventually([&] { return find("second-probe").is_null(); }));
    EXPECT_THROW(backend.do_action("activate", {{"id", 999}}), Error);
}

TEST_F(KdeBackendTest, FactoryChoosesKdeAndTheHotkeyIsAGlobalShortcut) {
    ::setenv("WAYLAND_DISPLAY", kwin.wayland_display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kwin.bus_address().c_str(), 1);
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
        EXPECT_THAT(lines, ElementsAre("entrees KDE : KWin accorde l'entree simulee",
                                       "vraie souris prioritaire : NON (Wayland ne distingue pas "
                                       "la vraie souris) ; raccourci Ctrl+Alt+X : oui"));
    }
    backend->combo({"ctrl", "alt", "y"});
    backend->combo({"ctrl", "alt", "x"});
    EXPECT_TRUE(testing::eventually([&] { return hotkeys == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(hotkeys, 1);
}

TEST(KdeBackendGrant, WithoutADesktopEntryTheFactorySaysWhy) {
    KwinSession kwin{std::vector<std::filesystem::path>{}};
    ::setenv("WAYLAND_DISPLAY", kwin.wayland_display().c_str(), 1);
    ::unsetenv("DISPLAY");
    std::vector<std::string> lines;
    make_backend([&](const std::string& line) { lines.push_back(line); });
    EXPECT_THAT(lines, Contains("entrees KDE refusees : KWin n'accorde org_kde_kwin_fake_input "
                                "qu'aux programmes qu'une entree de bureau nomme "
                                "(X-KDE-Wayland-Interfaces), lue au demarrage de KWin"));
}

} // namespace
} // namespace sorvanel::input::kde
