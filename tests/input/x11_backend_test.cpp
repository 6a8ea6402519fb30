// The X11 backend against X servers of the test's own: what it injects is read back from the
// server or from a test window that reports every event it receives.

// GoogleTest first: X11's headers define None and Bool as macros.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/encoding.h"
#include "input/x11/x11_backend.h"
#include "support/typing_permission.h"
#include "support/x11_session.h"

#include <X11/keysym.h>

#include <condition_variable>
#include <thread>

namespace sorvanel::input::x11 {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::Probe;
using testing::WindowManager;
using testing::XClient;
using testing::XServer;

TEST(X11Pointer, MovesByWholePixelsFromWhereThePointerIsAndStaysOnScreen) {
    XServer server;
    X11Backend backend(server.name());
    XClient client(server.name());
    client.move_pointer(100, 100);
    struct Case {
        double dx, dy;
        std::pair<int, int> lands;
    };
    for (const Case& step : {
             Case{10, -3, {110, 97}},
             Case{2.7, -0.9, {112, 97}},
             Case{-0.9, 0.99, {112, 97}},
             Case{-2.5, 3.5, {110, 100}},
             Case{100000, -100000, {XServer::WIDTH - 1, 0}},
             Case{-1e12, 1e12, {0, XServer::HEIGHT - 1}},
         }) {
        backend.mouse_move(step.dx, step.dy);
        EXPECT_TRUE(testing::eventually([&] { return client.pointer() == step.lands; }))
            << step.dx << "," << step.dy << " gave " << client.pointer().first << ","
            << client.pointer().second;
    }
}

// A test window under the pointer, on a server without a window manager: it has the focus and
// sees every button and key.
class X11Injection : public ::testing::Test {
protected:
    XServer server;
    Probe probe{server};
    X11Backend backend{server.name()};

    // The next lines the window reports, then checks that nothing else came before a marker.
    std::vector<std::string> lines(std::size_t count) {
        auto got = probe.next_lines(count);
        backend.mouse_click("middle", 1);
        auto marker = probe.next_lines(2);
        EXPECT_THAT(marker, ElementsAre("press 2", "release 2")) << "more events than expected";
        return got;
    }
};

TEST_F(X11Injection, ClicksAndButtonsReachTheWindow) {
    backend.mouse_click("left", 2);
    EXPECT_THAT(lines(4), ElementsAre("press 1", "release 1", "press 1", "release 1"));
    backend.do_action("click", {{"button", "right"}, {"count", 7}});
    EXPECT_THAT(lines(6), ElementsAre("press 3", "release 3", "press 3", "release 3", "press 3",
                                      "release 3"));
    backend.do_action("button", {{"down", true}});
    EXPECT_THAT(lines(1), ElementsAre("press 1"));
    backend.release_all();
    EXPECT_THAT(lines(1), ElementsAre("release 1"));
    EXPECT_THAT(backend.held_buttons(), IsEmpty());
}

TEST_F(X11Injection, WheelAmountsBecomeNotchesWithTheRemainderKeptPerAxis) {
    struct Case {
        std::vector<std::pair<double, double>> scrolls; // (dy, dx)
        std::vector<std::string> buttons;
    };
    for (const Case& c : std::vector<Case>{
             {{{120, 0}}, {"4"}},
             {{{-240, 0}}, {"5", "5"}},
             {{{40, 0}, {40, 0}, {40, 0}}, {"4"}},
             {{{0, 120}}, {"7"}},
             {{{0, -120}}, {"6"}},
             {{{0, 80}, {80, 0}, {0, 40}, {40, 0}}, {"7", "4"}},
             {{{100, 0}, {-100, 0}, {-20, 0}, {-100, 0}}, {"5"}},
             // Fingers that waver back a little pay it off and still reach the notch.
             {{{100, 0}, {-20, 0}, {40, 0}}, {"4"}},
             {{{0, 0}, {119.9, 0}}, {}},
         }) {
        for (auto [dy, dx] : c.scrolls)
            backend.mouse_scroll(dy, dx);
        std::vector<std::string> expected;
        for (const std::string& button : c.buttons) {
            expected.push_back("press " + button);
            expected.push_back("release " + button);
        }
        EXPECT_THAT(lines(expected.size()), ElementsAreArray(expected));
    }
    backend.mouse_scroll(-119.9, 0); // pays off the 119.9 left above, back to zero
}

// What a phone sends over one two-finger scroll: many amounts, most of them a small part of a
// notch, some with fractions of a unit. However they are cut, the wheel turns exactly as many
// notches as they add up to, on each axis.
TEST_F(X11Injection, FractionsOfANotchAddUpToExactlyTheNotchesSent) {
    const std::vector<double> one_notch_in_parts = {12.5, 7.25, 30, 0.75, 49.5, 0.5, 19.5};
    struct Case {
        int notches;
        bool vertical;
        double sign;
        std::string button;
    };
    for (const Case& c : {Case{1, true, 1, "4"}, Case{3, true, -1, "5"}, Case{4, false, 1, "7"},
                          Case{2, false, -1, "6"}}) {
        for (int notch = 0; notch < c.notches; ++notch) {
            for (double part : one_notch_in_parts) {
                double amount = c.sign * part;
                backend.mouse_scroll(c.vertical ? amount : 0, c.vertical ? 0 : amount);
            }
        }
        std::vector<std::string> expected;
        for (int notch = 0; notch < c.notches; ++notch) {
            expected.push_back("press " + c.button);
            expected.push_back("release " + c.button);
        }
        EXPECT_THAT(lines(expected.size()), ElementsAreArray(expected)) << c.notches << " notches";
    }
}

TEST_F(X11Injection, KeysArriveAsTheirCharacters) {
    backend.do_action("key", {{"keys", {"ctrl", "c"}}});
    EXPECT_THAT(lines(1), ElementsAre("key ctrl+c"));
    backend.do_action("key", {{"key", "Enter"}});
    EXPECT_THAT(lines(1), ElementsAre("key Return"));
    backend.combo({"win", "e"});
    EXPECT_THAT(lines(1), ElementsAre("key super+e"));
    backend.combo({"volume_up"});
    backend.combo({"playpause"});
    backend.combo({"stop"});
    EXPECT_THAT(lines(3),
                ElementsAre("key XF86AudioRaiseVolume", "key XF86AudioPlay", "key XF86AudioStop"));
    backend.do_action("alttab", {{"count", 2}});
    EXPECT_THAT(lines(2), ElementsAre("key alt+Tab", "key alt+Tab"));
}

TEST_F(X11Injection, AnUnknownKeySendsNothingAtAll) {
    try {
        backend.combo({"ctrl", "F12"});
        FAIL() << "accepted";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "touche inconnue: f12");
    }
    backend.combo({"z"});
    EXPECT_THAT(lines(1), ElementsAre("key z"));
}

TEST_F(X11Injection, TextArrivesAsUnicodeWithNewlinesAsReturn) {
    backend.type_text("é\n\U0001F600");
    EXPECT_THAT(lines(3), ElementsAre("key é", "key Return", "key \U0001F600"));
    backend.type_text("Hi, You!");
    EXPECT_THAT(lines(8), ElementsAre("key H", "key i", "key ,", "key  ", "key Y", "key o", "key u",
                                      "key !"));
}

TEST_F(X11Injection, ASentenceInAnotherScriptArrivesWhole) {
    // More distinct characters than there are spare keycodes, some of them twice.
    std::string sentence =
        "Γειά σου κόσμε, привет мир, ĉu ŝi ĝuas ĥoron? Ωψχφυτσρπο, жёлтый щавель";
    backend.type_text(sentence);
    std::vector<std::string> expected;
    for (char byte : sentence) {
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80)
            expected.push_back("key ");
        expected.back() += byte;
    }
    EXPECT_THAT(lines(expected.size()), ElementsAreArray(expected));
}

// Characters the keyboard map lacks cost a remap each: a long paste of them must not keep the
// pointer waiting until it ends, only until the character being typed is done.
TEST_F(X11Injection, PointerInputWaitsForOneCharacterOfALongPasteNotForAllOfIt) {
    const std::string text = "ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩαβγδεζηθ";
    const std::size_t characters = code_points(text).size();
    std::thread paste([&] { backend.type_text(text); });
    ASSERT_TRUE(probe.next_starting("key "));
    backend.mouse_move(1, 0);
    backend.mouse_click("middle", 1);
    std::size_t keys_after_click = 0;
    bool clicked = false;
    for (const std::string& line : probe.next_lines(characters + 1)) {
        clicked = clicked || line == "release 2";
        keys_after_click += clicked && line.starts_with("key ");
    }
    paste.join();
    EXPECT_GT(keys_after_click, characters / 2) << "the click waited for the paste";
}

// A paste that passed the checks before its phone lost control: after the permission goes, the
// character being typed may still land, none after it. Each character is asked for, so at most
// as many reach the window as were granted before the revocation.
TEST_F(X11Injection, ALongPasteStopsOnceItsPhoneMayNoLongerType) {
    const std::size_t characters = 2000;
    const auto result = testing::type_then_revoke(backend, probe, characters);
    ASSERT_TRUE(result);
    EXPECT_LE(result->typed, result->granted) << "characters typed after the revocation";
    EXPECT_LT(result->typed, characters) << "the whole paste was typed";
}

// Windows of test clients under openbox.
class X11Windows : public ::testing::Test {
protected:
    XServer server;
    WindowManager window_manager{server};
    X11Backend backend{server.name()};

    Json entry_of(Window window) {
        for (const Json& entry : backend.list_windows())
            if (entry["id"] == static_cast<std::int64_t>(window))
                return entry;
        return nullptr;
    }
};

TEST_F(X11Windows, ListsTheWindowsATaskSwitcherShows) {
    Probe alpha(server, {"--title", "Alpha"});
    Probe beta(server, {"--title", "Bêta", "--no-pid"});
    Probe skipped(server, {"--title", "Skipped", "--skip-taskbar"});
    Probe dock(server, {"--title", "Dock", "--dock"});
    Probe untitled(server, {"--title", ""});
    ASSERT_TRUE(testing::eventually([&] { return backend.list_windows().size() == 2; }))
        << backend.list_windows().dump();

    Json listed = backend.list_windows();
    std::vector<std::string> keys;
    for (const auto& [key, value] : listed[0].items())
        keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("id", "title", "app", "exe", "active", "minimized"));
    Json alpha_entry = entry_of(alpha.window());
    Json beta_entry = entry_of(beta.window());
    EXPECT_EQ(alpha_entry["title"], "Alpha");
    EXPECT_EQ(alpha_entry["exe"], "sorvanel_x11_probe");
    EXPECT_EQ(alpha_entry["app"], "sorvanel_x11_probe");
    EXPECT_EQ(alpha_entry["minimized"], false);
    // Without _NET_WM_PID the process is found through the server's record of its clients.
    EXPECT_EQ(beta_entry["title"], "Bêta");
    EXPECT_EQ(beta_entry["exe"], "sorvanel_x11_probe");
    int active = 0;
    for (const Json& entry : listed)
        active += entry["active"].get<bool>();
    EXPECT_LE(active, 1);
}

TEST_F(X11Windows, ActivatesMinimisesAndClosesThem) {
    Probe alpha(server, {"--title", "Alpha"});
    Probe beta(server, {"--title", "Beta"});
    ASSERT_TRUE(testing::eventually([&] { return backend.list_windows().size() == 2; }));
    // openbox gives the newest window the focus, possibly after listing it: a focus given late
    // would undo the activation below.
    ASSERT_TRUE(testing::eventually([&] { return entry_of(beta.window())["active"] == true; }));

    EXPECT_EQ(backend.do_action("activate", {{"id", std::to_string(alpha.window())}}),
              Json({{"ok", true}}));
    EXPECT_EQ(entry_of(alpha.window())["active"], true);
    EXPECT_EQ(entry_of(beta.window())["active"], false);

    EXPECT_EQ(backend.do_action("minimize", {{"id", beta.window()}}), Json({{"ok", true}}));
    EXPECT_TRUE(testing::eventually([&] { return entry_of(beta.window())["minimized"] == true; }));
    EXPECT_EQ(backend.do_action("activate", {{"id", beta.window()}}), Json({{"ok", true}}));
    EXPECT_EQ(entry_of(beta.window())["minimized"], false);

    EXPECT_EQ(backend.do_action("close", {{"id", alpha.window()}}), Json({{"ok", true}}));
    EXPECT_EQ(alpha.next(), "closing");
    ASSERT_TRUE(alpha.wait_exit());
    EXPECT_TRUE(testing::eventually([&] { return entry_of(alpha.window()).is_null(); }));

    // The window is gone: activating fails, closing and minimising pass silently.
    for (Json id : {Json(alpha.window()), Json(0), Json(-5), Json(1LL << 40)}) {
        try {
            backend.do_action("activate", {{"id", id}});
            ADD_FAILURE() << "activated " << id.dump();
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "fenetre introuvable");
        }
        EXPECT_EQ(backend.do_action("close", {{"id", id}}), Json({{"ok", true}}));
        EXPECT_EQ(backend.do_action("minimize", {{"id", id}}), Json({{"ok", true}}));
    }
}

// What the watch reports, for tests to wait on.
class WatchRecorder {
public:
    std::function<void()> on_real_move() {
        return [this] { add(real_moves_); };
    }
    std::function<void()> on_hotkey() {
        return [this] { add(hotkeys_); };
    }
    LogFn log() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    // check runs under the lock: it reads the members, never the locking getters.
    template <typename Check> bool wait(Check check) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return check(); });
    }
    bool wait_hotkeys(int count) {
        return wait([&] { return hotkeys_ >= count; });
    }
    bool wait_real_moves(int count) {
        return wait([&] { return real_moves_ >= count; });
    }
    bool wait_line(const std::string& line) {
        return wait([&] { return std::count(lines_.begin(), lines_.end(), line) > 0; });
    }
    int real_moves() {
        std::lock_guard lock(mutex_);
        return real_moves_;
    }
    int hotkeys() {
        std::lock_guard lock(mutex_);
        return hotkeys_;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    void add(int& counter) {
        std::lock_guard lock(mutex_);
        ++counter;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int real_moves_ = 0;
    int hotkeys_ = 0;
    std::vector<std::string> lines_;
};

const std::string WATCH_READY = "vraie souris prioritaire : oui ; raccourci Ctrl+Alt+X : oui";

void press_hotkey(const XClient& client) {
    for (KeySym key : {XK_Control_L, XK_Alt_L, XK_x})
        client.press_key(key, true);
    for (KeySym key : {XK_x, XK_Alt_L, XK_Control_L})
        client.press_key(key, false);
}

TEST(X11Watch, RealMotionIsReportedAndOurOwnNever) {
    // Xephyr's own mouse is a real device to the programs inside it; moving the pointer over
    // its window in the outer server moves that mouse.
    XServer outer;
    XServer nested(outer, 640, 480);
    XClient outer_client(outer.name());
    XClient nested_client(nested.name());
    X11Backend backend(nested.name());
    WatchRecorder recorder;
    ASSERT_TRUE(backend.watch(recorder.on_real_move(), recorder.on_hotkey(), recorder.log()));
    ASSERT_TRUE(recorder.wait_line(WATCH_READY)) << ::testing::PrintToString(recorder.lines());

    for (int i = 0; i < 5; ++i)
        backend.mouse_move(7, 5);
    nested_client.move_pointer(300, 300);
    // The watch sees events in order: once the hotkey is in, the injected moves were seen too.
    press_hotkey(nested_client);
    ASSERT_TRUE(recorder.wait_hotkeys(1));
    EXPECT_EQ(recorder.real_moves(), 0);

    outer_client.move_pointer(200, 150);
    outer_client.move_pointer(220, 170);
    EXPECT_TRUE(recorder.wait_real_moves(1));
}

TEST(X11Watch, TheHotkeyFiresOncePerPressWhateverTheLocks) {
    XServer server;
    XClient client(server.name());
    X11Backend backend(server.name());
    WatchRecorder recorder;
    backend.watch(recorder.on_real_move(), recorder.on_hotkey(), recorder.log());
    ASSERT_TRUE(recorder.wait_line(WATCH_READY));

    press_hotkey(client);
    ASSERT_TRUE(recorder.wait_hotkeys(1));
    client.press_key(XK_Caps_Lock, true);
    client.press_key(XK_Caps_Lock, false);
    press_hotkey(client);
    ASSERT_TRUE(recorder.wait_hotkeys(2));
    // Held down, x repeats; the server's repeat is too slow to wait for, so repeat by hand.
    for (KeySym key : {XK_Control_L, XK_Alt_L, XK_x})
        client.press_key(key, true);
    client.press_key(XK_x, true);
    client.press_key(XK_x, true);
    for (KeySym key : {XK_x, XK_Alt_L, XK_Control_L})
        client.press_key(key, false);
    ASSERT_TRUE(recorder.wait_hotkeys(3));
    // Another full press proves the held one was counted once, not three times.
    press_hotkey(client);
    ASSERT_TRUE(recorder.wait_hotkeys(4));
    EXPECT_EQ(recorder.hotkeys(), 4);
    auto lines = recorder.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "raccourci Ctrl+Alt+X"), 4);
    EXPECT_EQ(recorder.real_moves(), 0);
}

TEST(X11Watch, AHotkeyHeldByAnotherProgramIsReported) {
    XServer server;
    XClient other(server.name());
    XGrabKey(other.get(), XKeysymToKeycode(other.get(), XK_x), ControlMask | Mod1Mask, other.root(),
             False, GrabModeAsync, GrabModeAsync);
    XSync(other.get(), False);
    X11Backend backend(server.name());
    WatchRecorder recorder;
    backend.watch(recorder.on_real_move(), recorder.on_hotkey(), recorder.log());
    EXPECT_TRUE(recorder.wait_line(
        "vraie souris prioritaire : oui ; raccourci Ctrl+Alt+X : NON (deja pris)"))
        << ::testing::PrintToString(recorder.lines());
}

} // namespace
} // namespace sorvanel::input::x11
