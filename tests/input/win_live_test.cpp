// The Windows backend on a real Windows API, read back from the system: under Wine on a display
// of its own (scripts/wine-run), or on Windows itself. What only the X display can tell or do
// (its pointer, motion that no program injected) is asked of xdotool, and skipped on Windows.

#include "input/win/system_ops.h"
#include "input/win/win_backend.h"
#include "support/win_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace sorvanel::input::win {
namespace {

using namespace sorvanel::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

WinBackend& backend() {
    static WinBackend instance(std::make_shared<SystemOps>());
    return instance;
}

POINT cursor() {
    POINT point{};
    GetCursorPos(&point);
    return point;
}

bool cursor_at(LONG x, LONG y) {
    return eventually([&] {
        POINT now = cursor();
        return now.x == x && now.y == y;
    });
}

// Puts the pointer at a position of the screen, from the top left corner.
// Wine moves the cursor a moment after SendInput returns, and its X pointer may still report an
// older place for a moment longer: each move waits to be seen, as the next is relative to it,
// and a placement that an old report undid is made again.
void place_pointer(LONG x, LONG y) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        backend().mouse_move(-1e6, -1e6);
        if (!cursor_at(GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN)))
            continue;
        backend().mouse_move(x, y);
        if (cursor_at(x, y) && (Sleep(50), cursor_at(x, y)))
            return;
    }
    FAIL() << "pointer not placed at " << x << "," << y << ": at " << cursor().x << ","
           << cursor().y;
}

std::filesystem::path beside_this_program(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path() / name;
}

// The program's manifest, built into these tests as into the program, where Windows reads it
// when the process starts: aware of each monitor's scale from the first instruction, so that the
// pointer's coordinates are the screen's own pixels before Qt starts. (Wine scales no
// coordinates, so only the manifest itself can be checked here.)
TEST(LivePointer, TheManifestAsksForEachMonitorsOwnPixels) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    const std::string manifest(text, SizeofResource(nullptr, found));
    EXPECT_THAT(manifest, ::testing::HasSubstr(">PerMonitorV2, PerMonitor</dpiAwareness>"));
    EXPECT_THAT(manifest, ::testing::HasSubstr(">true/pm</dpiAware>"));
}

TEST(LivePointer, AbsoluteMoveLandsOnThePixelForWindowsAndForX) {
    backend().mouse_move(-1e6, -1e6);
    ASSERT_TRUE(cursor_at(0, 0));
    backend().mouse_move(300.9, 200.2);
    ASSERT_TRUE(cursor_at(300, 200));
    if (under_wine()) {
        POINT x = x_pointer();
        EXPECT_EQ(x.x, 300);
        EXPECT_EQ(x.y, 200);
    }
    backend().mouse_move(1e6, 1e6);
    EXPECT_TRUE(cursor_at(GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1,
                          GetSystemMetrics(SM_CYVIRTUALSCREEN) - 1));
}

// The system's table without a cursor to read: the backend falls back to a relative move.
class CursorlessOps final : public SystemOps {
public:
    std::optional<Point> cursor_pos() override { return std::nullopt; }
};

TEST(LivePointer, RelativeFallbackIsExactWithoutPointerAcceleration) {
    int saved[3] = {};
    SystemParametersInfoW(SPI_GETMOUSE, 0, saved, 0);
    int off[3] = {0, 0, 0};
    ASSERT_TRUE(SystemParametersInfoW(SPI_SETMOUSE, 0, off, 0));
    place_pointer(400, 300);
    WinBackend relative(std::make_shared<CursorlessOps>());
    relative.mouse_move(37.8, -21.5);
    EXPECT_TRUE(cursor_at(437, 279)) << cursor().x << "," << cursor().y;
    SystemParametersInfoW(SPI_SETMOUSE, 0, saved, 0);
}

class LiveProbe : public ::testing::Test {
protected:
    ProbeWindow probe{L"Sonde souris", RECT{100, 100, 700, 600}};

    // Puts the pointer at a point of the probe's client area, and waits until the last motion
    // the window saw is there and stays there: under Wine, button messages take the place of
    // that motion, and a late report of the X pointer's older place can still move it back.
    void point_at(int x, int y) {
        std::string hover = "hover " + std::to_string(x) + "," + std::to_string(y);
        auto last_hover = [&] {
            auto events = probe.events();
            auto last = std::find_if(events.rbegin(), events.rend(),
                                     [](const std::string& e) { return e.rfind("hover", 0) == 0; });
            return last == events.rend() ? std::string() : *last;
        };
        for (int attempt = 0; attempt < 5; ++attempt) {
            POINT origin{0, 0};
            ClientToScreen(probe.window(), &origin);
            place_pointer(origin.x + x, origin.y + y);
            if (eventually([&] { return last_hover() == hover; }) && (Sleep(100), true) &&
                last_hover() == hover) {
                probe.clear_events();
                return;
            }
        }
        FAIL() << "the probe never saw the pointer at " << x << "," << y;
    }
};

TEST_F(LiveProbe, ClicksOfEachButtonLandWhereThePointerIs) {
    ASSERT_TRUE(probe.focus(false));
    struct Case {
        const char* button;
        int count;
        int x;
        std::vector<std::string> events;
    };
    // Each at its own place, so that no click pairs with the one before into a double click.
    for (const Case& c : {
             Case{"left", 1, 40, {"down left 40,40", "up left 40,40"}},
             Case{"left",
                  2,
                  120,
                  {"down left 120,40", "up left 120,40", "dblclk left 120,40", "up left 120,40"}},
             Case{"right", 1, 200, {"down right 200,40", "up right 200,40"}},
             Case{"middle", 1, 280, {"down middle 280,40", "up middle 280,40"}},
         }) {
        point_at(c.x, 40);
        backend().mouse_click(c.button, c.count);
        ASSERT_TRUE(probe.wait_for_events(c.events.size())) << c.button << c.count;
        EXPECT_EQ(probe.events(), c.events);
    }
}

TEST_F(LiveProbe, DragHoldsTheButtonAcrossTheMove) {
    ASSERT_TRUE(probe.focus(false));
    point_at(40, 100);
    backend().do_action("button", {{"down", true}});
    backend().mouse_move(60, 30);
    // Wine may add a late motion back to an older place, so the drag is looked for among the
    // events rather than taken as the last one; and the button goes up whatever was seen, so
    // that the next test starts with none held.
    EXPECT_TRUE(eventually([&] {
        auto events = probe.events();
        return std::find(events.begin(), events.end(), "drag 100,130") != events.end();
    }));
    backend().do_action("button", {{"down", false}});
    // The three must come in this order. The release lands where Wine believes the pointer is,
    // which its late motion may have put back at the start.
    auto in_order = [&] {
        auto events = probe.events();
        auto down = std::find(events.begin(), events.end(), "down left 40,100");
        auto drag = std::find(down, events.end(), "drag 100,130");
        return std::find_if(drag, events.end(), [](const std::string& event) {
                   return event.starts_with("up left ");
               }) != events.end();
    };
    EXPECT_TRUE(eventually(in_order)) << ::testing::PrintToString(probe.events());
    EXPECT_TRUE(backend().held_buttons().empty());
}

TEST_F(LiveProbe, BothWheels) {
    ASSERT_TRUE(probe.focus(false));
    point_at(300, 100);
    backend().mouse_scroll(-120, 0);
    backend().mouse_scroll(0, 240);
    backend().do_action("scroll", {{"dy", 360}, {"dx", -120}});
    ASSERT_TRUE(probe.wait_for_events(4));
    EXPECT_THAT(probe.events(),
                ElementsAre("wheel -120", "hwheel 240", "wheel 360", "hwheel -120"));
}

TEST_F(LiveProbe, TextKeysAndCombinationsReachAnEditControl) {
    ASSERT_TRUE(probe.focus(true));
    backend().type_text("é€Γ😀x");
    ASSERT_TRUE(eventually([&] { return probe.edit_text() == L"\u00e9\u20ac\u0393\U0001F600x"; }))
        << utf8_of(probe.edit_text());
    backend().do_action("key", {{"key", "Backspace"}});
    backend().do_action("text", {{"text", "a\nb"}});
    ASSERT_TRUE(eventually([&] {
        return probe.edit_text() == L"\u00e9\u20ac\u0393\U0001F600a\r\nb";
    })) << utf8_of(probe.edit_text());
    backend().do_action("key", {{"keys", {"ctrl", "home"}}});
    backend().type_text("z");
    EXPECT_TRUE(eventually([&] {
        return probe.edit_text() == L"z\u00e9\u20ac\u0393\U0001F600a\r\nb";
    })) << utf8_of(probe.edit_text());
}

// The watch of this process, started once: the hook and the hotkey belong to the process.
struct Watched {
    std::atomic<int> real_moves = 0;
    std::atomic<int> hotkeys = 0;
    std::mutex mutex;
    std::vector<std::string> lines;

    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

Watched& watched() {
    static Watched* watch = [] {
        auto* started = new Watched;
        backend().watch([started] { ++started->real_moves; }, [started] { ++started->hotkeys; },
                        [started](const std::string& line) {
                            std::lock_guard lock(started->mutex);
                            started->lines.push_back(line);
                        });
        return started;
    }();
    return *watch;
}

TEST(LiveWatch, HasTheHookAndTheHotkey) {
    Watched& watch = watched();
    ASSERT_TRUE(eventually([&] { return !watch.log().empty(); }));
    EXPECT_EQ(watch.log().front(), "vraie souris prioritaire : oui ; raccourci Ctrl+Alt+X : oui");
}

TEST(LiveWatch, TheHotkeyArrivesThroughSendInput) {
    Watched& watch = watched();
    ASSERT_TRUE(eventually([&] { return !watch.log().empty(); }));
    // Keys go to the foreground window's queue; Wine 8's server crashes on a hotkey typed
    // while no window is in the foreground.
    ProbeWindow front(L"Sonde clavier", RECT{100, 100, 500, 400});
    ASSERT_TRUE(front.focus(false));
    int before = watch.hotkeys;
    backend().combo({"ctrl", "alt", "x"});
    ASSERT_TRUE(eventually([&] { return watch.hotkeys == before + 1; }));
    EXPECT_EQ(watch.log().back(), "raccourci Ctrl+Alt+X");
}

TEST(LiveWatch, ASecondProgramFindsTheHotkeyTaken) {
    Watched& watch = watched();
    ASSERT_TRUE(eventually([&] { return !watch.log().empty(); }));
    ChildProgram second(L"\"" + beside_this_program(L"sorvanel_win_probe.exe").wstring() +
                        L"\" watch");
    EXPECT_EQ(second.read_line(),
              "vraie souris prioritaire : oui ; raccourci Ctrl+Alt+X : NON (deja pris)");
    EXPECT_EQ(second.wait_exit(), 0u);
}

TEST(LiveHook, OwnMovesAreInjectedAndMotionFromTheXServerIsReal) {
    if (!under_wine())
        GTEST_SKIP() << "motion that no program injects needs a hand on the mouse";
    Watched& watch = watched();
    ASSERT_TRUE(eventually([&] { return !watch.log().empty(); }));
    // Wine hears of the X pointer's motion through a window of the program under it.
    ProbeWindow under(L"Sonde mouvement", RECT{100, 100, 900, 700});
    ASSERT_TRUE(under.focus(false));
    place_pointer(200, 200);
    int before = watch.real_moves;
    run_host_command("xdotool mousemove 500 400");
    ASSERT_TRUE(eventually([&] { return watch.real_moves > before; }));
    ASSERT_TRUE(cursor_at(500, 400));
    before = watch.real_moves;
    constexpr int INJECTED = 40;
    for (int step = 0; step < INJECTED; ++step)
        backend().mouse_move(step % 2 ? 7 : -5, 3);
    run_host_command("xdotool mousemove 600 450");
    ASSERT_TRUE(eventually([&] { return watch.real_moves > before; }));
    // Hook events arrive in order: by now every injected move has passed the hook. Besides the
    // xdotool motion, Wine may echo a late X report of an injected place as motion of its own.
    EXPECT_LT(watch.real_moves - before, INJECTED / 4);
}

// The probe program under a name of the display-name table, with its windows of every kind.
class LiveWindows : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("sorvanel-windows-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(beside_this_program(L"sorvanel_win_probe.exe"),
                                   folder / "notepad.exe",
                                   std::filesystem::copy_options::overwrite_existing);
        program = std::make_unique<ChildProgram>(L"\"" + (folder / "notepad.exe").wstring() +
                                                 L"\" windows");
        for (const char* kind : {"main", "hidden", "tool", "owned", "untitled"}) {
            auto line = program->read_line();
            ASSERT_TRUE(line) << kind;
            std::string prefix = std::string(kind) + " ";
            ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
            handles[kind] = std::stoll(line->substr(prefix.size()));
        }
    }
    void TearDown() override {
        program.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::optional<Json> entry_of(std::int64_t id) {
        for (const Json& entry : backend().list_windows())
            if (entry["id"] == id)
                return entry;
        return std::nullopt;
    }

    std::filesystem::path folder;
    std::unique_ptr<ChildProgram> program;
    std::map<std::string, std::int64_t> handles;
};

TEST_F(LiveWindows, ListsWhatATaskSwitcherShows) {
    auto main = entry_of(handles["main"]);
    ASSERT_TRUE(main);
    (*main).erase("active");
    EXPECT_EQ(*main, Json({{"id", handles["main"]},
                           {"title", PROBE_TITLE_UTF8},
                           {"app", "Bloc-notes"},
                           {"exe", "notepad"},
                           {"minimized", false}}));
    for (const char* left_out : {"hidden", "tool", "owned", "untitled"})
        EXPECT_FALSE(entry_of(handles[left_out])) << left_out;
    Json titles = Json::array();
    for (const Json& entry : backend().list_windows())
        titles.push_back(entry["title"]);
    EXPECT_THAT(titles, Not(Contains("Program Manager")));
}

TEST_F(LiveWindows, MinimiseActivateAndClose) {
    HWND main = reinterpret_cast<HWND>(static_cast<INT_PTR>(handles["main"]));
    const Json ok = {{"ok", true}};
    EXPECT_EQ(backend().do_action("minimize", {{"id", handles["main"]}}), ok);
    ASSERT_TRUE(eventually([&] { return IsIconic(main) != 0; }));
    EXPECT_EQ((*entry_of(handles["main"]))["minimized"], true);

    EXPECT_EQ(backend().do_action("activate", {{"id", std::to_string(handles["main"])}}), ok);
    EXPECT_EQ(GetForegroundWindow(), main);
    EXPECT_FALSE(IsIconic(main));
    EXPECT_EQ((*entry_of(handles["main"]))["active"], true);

    EXPECT_EQ(backend().do_action("close", {{"id", handles["main"]}}), ok);
    EXPECT_EQ(program->wait_exit(), 0u);
    EXPECT_THROW(backend().do_action("activate", {{"id", handles["main"]}}), Error);
    EXPECT_EQ(backend().do_action("close", {{"id", handles["main"]}}), ok);
}

} // namespace
} // namespace sorvanel::input::win
