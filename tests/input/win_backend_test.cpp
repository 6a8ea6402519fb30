// The Windows backend's decisions over a recording table of system calls: the records each
// operation sends, the absolute coordinates, the watch and the window switcher. These run on
// every system, and as a Windows program under Wine.

#include "input/key_names.h"
#include "input/win/keys.h"
#include "input/win/pointer.h"
#include "input/win/watch.h"
#include "input/win/win_backend.h"
#include "recording_win_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace sorvanel::input::win {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Records = std::vector<std::string>;

struct Fixture {
    std::shared_ptr<RecordingWinOps> ops = std::make_shared<RecordingWinOps>();
    WinBackend backend{ops};
};

struct InjectionCase {
    const char* name;
    std::function<void(WinBackend&)> operation;
    std::vector<Records> sent;
};

class Injection : public ::testing::TestWithParam<InjectionCase> {};

TEST_P(Injection, SendsEachOperationAsOneCallOfTheseRecords) {
    Fixture f;
    GetParam().operation(f.backend);
    EXPECT_EQ(f.ops->sent(), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Injection,
    ::testing::Values(
        InjectionCase{"CtrlC",
                      [](WinBackend& b) {
                          b.do_action("key", {{"keys", {"ctrl", "c"}}});
                      },
                      {{"key 17 down", "key 67 down", "key 67 up", "key 17 up"}}},
        InjectionCase{
            "DownInOrderUpInReverse",
            [](WinBackend& b) {
                b.combo({"Ctrl", "SHIFT", "esc"});
            },
            {{"key 17 down", "key 16 down", "key 27 down", "key 27 up", "key 16 up", "key 17 up"}}},
        InjectionCase{"ArrowsAreExtendedShiftIsNot",
                      [](WinBackend& b) {
                          b.combo({"shift", "left"});
                      },
                      {{"key 16 down", "key 37 down ext", "key 37 up ext", "key 16 up"}}},
        InjectionCase{"MediaKeysInsideACombination",
                      [](WinBackend& b) {
                          b.combo({"ctrl", "volume_up", "stop"});
                      },
                      {{"key 17 down", "key 175 down ext", "key 178 down ext", "key 178 up ext",
                        "key 175 up ext", "key 17 up"}}},
        InjectionCase{"EnterAlone",
                      [](WinBackend& b) {
                          b.do_action("key", {{"key", "Enter"}});
                      },
                      {{"key 13 down", "key 13 up"}}},
        InjectionCase{"NoKeysNothingSent", [](WinBackend& b) { b.combo({}); }, {}},
        InjectionCase{
            "TextWithNewlineAndSurrogatePair",
            [](WinBackend& b) { b.type_text("é\n\U0001F600"); },
            {{"unicode e9 down", "unicode e9 up", "key 13 down", "key 13 up", "unicode d83d down",
              "unicode d83d up", "unicode de00 down", "unicode de00 up"}}},
        InjectionCase{"CarriageReturnAndTabAreUnicodeUnits",
                      [](WinBackend& b) { b.type_text("\r\t"); },
                      {{"unicode d down", "unicode d up", "unicode 9 down", "unicode 9 up"}}},
        InjectionCase{"EmptyTextNothingSent", [](WinBackend& b) { b.type_text(""); }, {}},
        InjectionCase{"DoubleRightClick",
                      [](WinBackend& b) { b.mouse_click("right", 2); },
                      {{"mouse 8", "mouse 10", "mouse 8", "mouse 10"}}},
        InjectionCase{"ClickCountClampedToThree",
                      [](WinBackend& b) {
                          b.do_action("click", {{"count", 7}});
                      },
                      {{"mouse 2", "mouse 4", "mouse 2", "mouse 4", "mouse 2", "mouse 4"}}},
        InjectionCase{"MiddlePressThenRelease",
                      [](WinBackend& b) {
                          b.mouse_button("middle", true);
                          b.mouse_button("middle", false);
                      },
                      {{"mouse 20"}, {"mouse 40"}}},
        InjectionCase{"WheelTowardTheUser",
                      [](WinBackend& b) { b.mouse_scroll(-120, 0); },
                      {{"mouse 800 data ffffff88"}}},
        InjectionCase{"BothWheelsVerticalFirst",
                      [](WinBackend& b) { b.mouse_scroll(240.9, -60); },
                      {{"mouse 800 data f0", "mouse 1000 data ffffffc4"}}},
        InjectionCase{"NoWheelNothingSent", [](WinBackend& b) { b.mouse_scroll(0, 0); }, {}},
        InjectionCase{"FractionsOfAUnitWaitForTheNextAmount",
                      [](WinBackend& b) {
                          b.mouse_scroll(60.5, 0.5);
                          b.mouse_scroll(59.5, -0.25);
                          b.mouse_scroll(0, 0.75);
                      },
                      {{"mouse 800 data 3c"}, {"mouse 800 data 3c"}, {"mouse 1000 data 1"}}},
        InjectionCase{"AltTabNineTimesAtMost",
                      [](WinBackend& b) {
                          b.do_action("alttab", {{"count", 15}});
                      },
                      {{"key 18 down", "key 9 down", "key 9 up",   "key 9 down", "key 9 up",
                        "key 9 down",  "key 9 up",   "key 9 down", "key 9 up",   "key 9 down",
                        "key 9 up",    "key 9 down", "key 9 up",   "key 9 down", "key 9 up",
                        "key 9 down",  "key 9 up",   "key 9 down", "key 9 up",   "key 18 up"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Injection, ARefusedKeySendsNothingNotEvenTheKeysBeforeIt) {
    for (const char* name : {"F12", "é", "ab", "insert", ""}) {
        Fixture f;
        try {
            f.backend.combo({"ctrl", name});
            FAIL() << name;
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), unknown_key_message(ascii_lower(name)));
        }
        EXPECT_THAT(f.ops->sent(), IsEmpty());
    }
}

TEST(Injection, ReleaseAllReleasesTheHeldButtons) {
    Fixture f;
    f.backend.do_action("button", {{"down", true}});
    f.backend.release_all();
    EXPECT_EQ(f.ops->sent(), (std::vector<Records>{{"mouse 2"}, {"mouse 4"}}));
    EXPECT_THAT(f.backend.held_buttons(), IsEmpty());
}

TEST(Keys, CodesOfTheKeyTable) {
    for (std::string_view name : KEY_NAMES)
        EXPECT_NO_THROW(vk_of(name)) << name;
    struct Case {
        const char* name;
        std::uint16_t code;
    };
    for (auto [name, code] :
         {Case{"backspace", 8}, Case{"ESC", 27}, Case{"pageup", 33}, Case{"down", 40},
          Case{"delete", 46}, Case{"win", 91}, Case{"f5", 116}, Case{"F11", 122},
          Case{"volume_mute", 173}, Case{"playpause", 179}, Case{"a", 65}, Case{"Z", 90},
          Case{"0", 48}, Case{"9", 57}})
        EXPECT_EQ(vk_of(name), code) << name;
}

TEST(Keys, ExtendedKeys) {
    for (std::uint16_t code : {33, 36, 40, 45, 46, 91, 92, 163, 165, 166, 175, 183})
        EXPECT_TRUE(is_extended(code)) << code;
    for (std::uint16_t code : {8, 13, 16, 17, 18, 32, 41, 44, 47, 65, 90, 93, 162, 164, 184})
        EXPECT_FALSE(is_extended(code)) << code;
}

struct MoveCase {
    const char* name;
    VirtualDesktop desktop;
    Point cursor;
    double dx, dy;
    const char* record;
};

class AbsoluteMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(AbsoluteMove, PlacesThePointerOnTheVirtualDesktop) {
    const MoveCase& c = GetParam();
    Fixture f;
    f.ops->metrics = {
        {76, c.desktop.x}, {77, c.desktop.y}, {78, c.desktop.width}, {79, c.desktop.height}};
    f.ops->cursor = c.cursor;
    f.backend.mouse_move(c.dx, c.dy);
    EXPECT_EQ(f.ops->sent(), std::vector<Records>{{c.record}});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbsoluteMove,
    ::testing::Values(
        MoveCase{"TwoMonitorsLeftOfPrimary",
                 {-1920, 0, 3840, 1080},
                 {100, 500},
                 10,
                 -3,
                 "mouse c001 34646,30159"},
        MoveCase{
            "CentreOfOneScreen", {0, 0, 1920, 1080}, {950, 530}, 10, 10, "mouse c001 32768,32768"},
        MoveCase{"HeldAtTheRightEdge", {0, 0, 1920, 1080}, {1900, 0}, 500, 0, "mouse c001 65502,0"},
        MoveCase{"HeldAtTheTopLeft", {0, 0, 1920, 1080}, {5, 5}, -50, -50, "mouse c001"},
        MoveCase{"FractionsTruncatedTowardZero",
                 {0, 0, 1920, 1080},
                 {100, 100},
                 2.7,
                 -0.9,
                 "mouse c001 3482,6069"},
        MoveCase{"WildDistanceStopsAtTheEdge",
                 {0, 0, 1920, 1080},
                 {100, 100},
                 1e300,
                 -1e300,
                 "mouse c001 65502,0"},
        MoveCase{
            "ZeroSizedDesktopTakenAsTwo", {0, 0, 0, 0}, {0, 0}, 1, 1, "mouse c001 32768,32768"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AbsoluteMoveRounding, EveryPixelComesBackFromItsValue) {
    for (VirtualDesktop desktop :
         {VirtualDesktop{0, 0, 1920, 1080}, VirtualDesktop{-1920, -200, 3840, 1280},
          VirtualDesktop{0, 0, 1366, 768}, VirtualDesktop{0, 0, 7, 3}}) {
        for (std::int32_t x = desktop.x; x < desktop.x + desktop.width; ++x) {
            InputRecord record = absolute_move({desktop.x, desktop.y}, desktop, x - desktop.x, 0);
            std::int64_t back = std::int64_t{record.dx} * desktop.width / 65536;
            ASSERT_EQ(back, x - desktop.x) << desktop.width << " " << x;
        }
    }
}

TEST(AbsoluteMoveFallback, WithoutTheCursorTheMoveIsRelative) {
    Fixture f;
    f.ops->cursor = std::nullopt;
    f.backend.mouse_move(2.7, -3.2);
    EXPECT_EQ(f.ops->sent(), std::vector<Records>{{"mouse 1 2,-3"}});
}

// The watch loop, run on the test's thread until the recording table ends it.
struct WatchRun {
    std::shared_ptr<RecordingWinOps> ops = std::make_shared<RecordingWinOps>();
    std::vector<std::string> lines;
    int real_moves = 0;
    int hotkeys = 0;

    void run(std::function<void()> on_hotkey = {}) {
        run_watch(
            *ops, [this] { ++real_moves; }, on_hotkey ? on_hotkey : [this] { ++hotkeys; },
            [this](const std::string& line) { lines.push_back(line); });
    }
};

TEST(Watch, HooksRegistersLogsAndHandsOverTheHotkey) {
    WatchRun watch;
    watch.ops->post(0x0312);
    watch.ops->post(0x0113);
    watch.ops->post(0x0312);
    watch.ops->end_loop();
    watch.run();
    EXPECT_THAT(watch.ops->calls(), ElementsAre("hook", "hotkey 1 4003 88"));
    EXPECT_THAT(watch.lines,
                ElementsAre("vraie souris prioritaire : oui ; raccourci Ctrl+Alt+X : oui",
                            "raccourci Ctrl+Alt+X", "raccourci Ctrl+Alt+X"));
    EXPECT_EQ(watch.hotkeys, 2);
}

TEST(Watch, SaysWhatCouldNotBeHad) {
    struct Case {
        bool hook, hotkey;
        const char* line;
    };
    for (auto [hook, hotkey, line] :
         {Case{false, true, "vraie souris prioritaire : NON ; raccourci Ctrl+Alt+X : oui"},
          Case{true, false,
               "vraie souris prioritaire : oui ; raccourci Ctrl+Alt+X : NON (deja pris)"},
          Case{false, false,
               "vraie souris prioritaire : NON ; raccourci Ctrl+Alt+X : NON (deja pris)"}}) {
        WatchRun watch;
        watch.ops->hook_installs = hook;
        watch.ops->hotkey_free = hotkey;
        watch.ops->end_loop();
        watch.run();
        EXPECT_THAT(watch.lines, ElementsAre(line));
    }
}

TEST(Watch, OnlyUninjectedMovesAreTheRealMouse) {
    WatchRun watch;
    watch.ops->end_loop();
    watch.run();
    watch.ops->mouse_event(0, 0x0200, 0);
    watch.ops->mouse_event(0, 0x0200, 0x1); // injected, by this program or another
    watch.ops->mouse_event(0, 0x0200, 0x2); // injected from a lower integrity level, not ours
    watch.ops->mouse_event(0, 0x0201, 0);   // a click
    watch.ops->mouse_event(0, 0x020A, 0);   // a wheel turn
    watch.ops->mouse_event(3, 0x0200, 0);   // not an action
    EXPECT_EQ(watch.real_moves, 2);
}

TEST(Watch, AFailingRealMoveCallbackIsIgnored) {
    auto ops = std::make_shared<RecordingWinOps>();
    ops->end_loop();
    run_watch(
        *ops, [] { throw std::runtime_error("refus"); }, [] {}, [](const std::string&) {});
    EXPECT_NO_THROW(ops->mouse_event(0, 0x0200, 0));
}

TEST(Watch, AFailingHotkeyCallbackEndsTheLoop) {
    WatchRun watch;
    watch.ops->post(0x0312);
    watch.ops->post(0x0312);
    watch.ops->end_loop();
    EXPECT_THROW(watch.run([] { throw std::runtime_error("refus"); }), std::runtime_error);
    EXPECT_THAT(watch.lines, ElementsAre(::testing::_, "raccourci Ctrl+Alt+X"));
}

TEST(Watch, RunsOnItsOwnThreadAndReturnsAtOnce) {
    auto ops = std::make_shared<RecordingWinOps>();
    WinBackend backend(ops);
    std::atomic<int> hotkeys = 0;
    EXPECT_TRUE(backend.watch([] {}, [&] { ++hotkeys; }, [](const std::string&) {}));
    ops->post(0x0312);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (hotkeys == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ops->end_loop();
    EXPECT_EQ(hotkeys, 1);
}

// A desktop with every kind of window the list must leave out, and three it keeps.
std::shared_ptr<RecordingWinOps> desktop_ops() {
    auto ops = std::make_shared<RecordingWinOps>();
    ops->images = {{10, "C:\\Windows\\explorer.exe"},
                   {20, "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"},
                   {30, "C:\\Program Files\\Notepad++\\Notepad++.exe"},
                   {40, "C:\\Windows\\System32\\ApplicationFrameHost.exe"}};
    ops->windows = {
        {101, "Program Manager", 10, 1},
        {102, "Chrome – été", 20, 2},
        {103, "Invisible", 20, 2, false},
        {104, "Enregistrer sous", 20, 2, true, 102},
        {105, "Palette", 30, 3, true, 0, 0x80},
        {106, "Cachée", 40, 4, true, 0, 0x100, 2},
        {107, "", 30, 3},
        {108, "notes.txt - Notepad++", 30, 3, true, 0, 0x100},
        {109, "Calculatrice", 40, 4, true, 0, 0, 0, true},
        {110, "Sans image", 50, 5},
    };
    ops->foreground = 102;
    return ops;
}

TEST(WindowList, KeepsWhatATaskSwitcherShows) {
    auto ops = desktop_ops();
    WinBackend backend(ops);
    Json expected = Json::parse(R"([
        {"id": 102, "title": "Chrome – été", "app": "Chrome", "exe": "chrome", "active": true,
         "minimized": false},
        {"id": 108, "title": "notes.txt - Notepad++", "app": "Notepad++", "exe": "notepad++",
         "active": false, "minimized": false},
        {"id": 109, "title": "Calculatrice", "app": "Appli", "exe": "applicationframehost",
         "active": false, "minimized": true},
        {"id": 110, "title": "Sans image", "app": "", "exe": "", "active": false,
         "minimized": false}])");
    EXPECT_EQ(backend.list_windows(), expected);
    EXPECT_THAT(ops->calls(), IsEmpty());
}

struct ActivateCase {
    const char* name;
    WindowId window;
    RecordingWinOps::Foreground rule;
    WindowId foreground;
    bool attach_works;
    bool result;
    std::vector<std::string> calls;
};

class Activate : public ::testing::TestWithParam<ActivateCase> {};

TEST_P(Activate, FollowsTheForegroundRules) {
    const ActivateCase& c = GetParam();
    auto ops = desktop_ops();
    ops->foreground_rule = c.rule;
    ops->foreground = c.foreground;
    ops->attach_works = c.attach_works;
    WinBackend backend(ops);
    EXPECT_EQ(backend.do_action("activate", {{"id", std::to_string(c.window)}}),
              Json({{"ok", c.result}}));
    EXPECT_EQ(ops->calls(), c.calls);
}

using Rule = RecordingWinOps::Foreground;

INSTANTIATE_TEST_SUITE_P(
    Cases, Activate,
    ::testing::Values(
        ActivateCase{"AttachedToTheForegroundThread",
                     108,
                     Rule::Allowed,
                     102,
                     true,
                     true,
                     {"send mouse 1", "attach 1 2", "top 108", "foreground 108", "detach 1 2"}},
        ActivateCase{"MinimisedIsRestoredFirst",
                     109,
                     Rule::Allowed,
                     102,
                     true,
                     true,
                     {"show 109 9", "send mouse 1", "attach 1 2", "top 109", "foreground 109",
                      "detach 1 2"}},
        ActivateCase{"NoDetachWhenAttachFailed",
                     108,
                     Rule::Allowed,
                     102,
                     false,
                     true,
                     {"send mouse 1", "attach 1 2", "top 108", "foreground 108"}},
        ActivateCase{"NoForegroundWindowNoAttach",
                     108,
                     Rule::Allowed,
                     0,
                     true,
                     true,
                     {"send mouse 1", "top 108", "foreground 108"}},
        ActivateCase{"AltPressedWhenRefused",
                     108,
                     Rule::AfterAlt,
                     102,
                     true,
                     true,
                     {"send mouse 1", "attach 1 2", "top 108", "foreground 108", "detach 1 2",
                      "send key 18 down", "foreground 108", "send key 18 up"}},
        ActivateCase{"RefusedEvenWithAlt",
                     108,
                     Rule::Refused,
                     102,
                     true,
                     false,
                     {"send mouse 1", "attach 1 2", "top 108", "foreground 108", "detach 1 2",
                      "send key 18 down", "foreground 108", "send key 18 up"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActivateOwnThread, NoAttachToItsOwnThread) {
    auto ops = desktop_ops();
    ops->own_thread = 2;
    WinBackend backend(ops);
    EXPECT_EQ(backend.do_action("activate", {{"id", 108}}), Json({{"ok", true}}));
    EXPECT_THAT(ops->calls(), ElementsAre("send mouse 1", "top 108", "foreground 108"));
}

TEST(ActivateStale, AGoneWindowIsNotFoundAndNothingIsDone) {
    auto ops = desktop_ops();
    WinBackend backend(ops);
    try {
        backend.do_action("activate", {{"id", 999}});
        FAIL() << "a gone window was activated";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "fenetre introuvable");
    }
    EXPECT_THAT(ops->calls(), IsEmpty());
}

TEST(CloseAndMinimize, AskTheWindowWhetherOrNotItStillExists) {
    auto ops = desktop_ops();
    WinBackend backend(ops);
    const Json ok = {{"ok", true}};
    EXPECT_EQ(backend.do_action("close", {{"id", 108}}), ok);
    EXPECT_EQ(backend.do_action("minimize", {{"id", "102"}}), ok);
    EXPECT_EQ(backend.do_action("close", {{"id", 999}}), ok);
    EXPECT_THAT(ops->calls(), ElementsAre("post 108 16", "show 102 6", "post 999 16"));
}

} // namespace
} // namespace sorvanel::input::win
