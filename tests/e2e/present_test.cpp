// Presenting from the phone with the real program on an X server of its own, with and without a
// compositor: the laser spot lands where the same swipe would have put the pointer, read back
// from the screen, while the pointer stays put and the slide show keeps the keyboard and gets
// the clicks; the spot goes once the finger has lifted; the slide keys reach the slide show.

// GoogleTest first: X11's headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "common/json_text.h"
#include "server/raw_client.h"
#include "support/local_phone.h"
#include "support/overlay_code.h"
#include "support/program.h"
#include "support/x11_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <optional>
#include <thread>

namespace sorvanel::testing {
namespace {

using namespace std::chrono_literals;

constexpr unsigned long SPOT_RGB = 0x00C853; // a green that nothing else on screen has

// The centre of the pixels of SPOT_RGB on the whole screen, as a screenshot shows it; nothing
// when there are none.
std::optional<std::pair<double, double>> spot_on_screen(const XClient& client) {
    Display* display = client.get();
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    XImage* shot = XGetImage(display, client.root(), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!shot)
        return std::nullopt;
    double sum_x = 0, sum_y = 0, count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((XGetPixel(shot, x, y) & 0xFFFFFF) == SPOT_RGB) {
                sum_x += x;
                sum_y += y;
                ++count;
            }
    XDestroyImage(shot);
    if (count == 0)
        return std::nullopt;
    return std::pair{sum_x / count, sum_y / count};
}

Window focused(const XClient& client) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(client.get(), &focus, &revert);
    return focus;
}

// Twenty moves of a finger, 16 ms apart on the phone's clock, under tag.
void swipe(RawClient& phone, const std::string& tag, double& ts) {
    for (int i = 0; i < 20; ++i) {
        ts += 16;
        phone.send_frame(Json::array({tag, 12.5, -7, ts}).dump());
        std::this_thread::sleep_for(16ms);
    }
}

struct Screen {
    const char* name;
    bool compositor;
    // Qt's scale of the screen; the pointer's pixels are the screen's own whatever it is.
    const char* scale = "1";
};

void PrintTo(const Screen& screen, std::ostream* out) {
    *out << screen.name;
}

class Present : public ::testing::TestWithParam<Screen> {};

TEST_P(Present, TheSpotGoesWhereThePointerWouldAndTheSlideShowKeepsTheKeyboard) {
    XServer server;
    std::optional<ChildProcess> compositor;
    if (GetParam().compositor)
        compositor.emplace(std::vector<std::string>{"/usr/bin/xcompmgr"},
                           std::vector<std::string>{"DISPLAY=" + server.name()});
    WindowManager window_manager(server);
    TempDir home;
    const int port = free_port();
    // The relay aims at a port where nothing listens: the phone is on the local network.
    write_file(
        home / "config/Sorvanel/config.json",
        Json{{"relays", {{"127.0.0.1", free_port(), "tcp", "", false}}}, {"app_check", false}}
            .dump());
    Program program(
        home, {"--port", std::to_string(port), "--no-autostart", "--hidden"},
        {"DISPLAY=" + server.name(), std::string("QT_SCALE_FACTOR=") + GetParam().scale});
    ASSERT_TRUE(program.wait_listening(port)) << read_file(home / "stderr");
    const std::string token =
        pair_with_shown_code(port, [&] { return overlay_code(server.name()); });
    ASSERT_FALSE(token.empty());

    Probe slides(server, {"--title", "Diaporama"});
    XClient client(server.name());
    ASSERT_TRUE(eventually([&] { return focused(client) == slides.window(); }));
    client.move_pointer(400, 300);

    RawClient phone(port);
    ASSERT_TRUE(authenticate(phone, token));
    phone.send_frame(R"(["Ls", 40, "#00c853"])");
    double ts = 1000;
    swipe(phone, "L", ts);

    // The spot at rest: two looks in a row agree.
    std::optional<std::pair<double, double>> spot, last;
    ASSERT_TRUE(eventually([&] {
        last = spot;
        std::this_thread::sleep_for(100ms);
        spot = spot_on_screen(client);
        return spot && last && *spot == *last && spot->first > 400;
    })) << "no spot at rest on the screen";
    EXPECT_EQ(client.pointer(), (std::pair{400, 300}));
    EXPECT_EQ(focused(client), slides.window());

    // The same swipe for the pointer, and where it ends.
    ts += 1000;
    swipe(phone, "m", ts);
    phone.send_frame(R"(["e"])");
    std::pair<int, int> pointer{-1, -1}, before{-2, -2};
    ASSERT_TRUE(eventually([&] {
        before = pointer;
        std::this_thread::sleep_for(100ms);
        pointer = client.pointer();
        return pointer == before && pointer != std::pair{400, 300};
    }));
    EXPECT_LE(std::abs(spot->first - pointer.first), 2.0) << spot->first << " " << pointer.first;
    EXPECT_LE(std::abs(spot->second - pointer.second), 2.0)
        << spot->second << " " << pointer.second;

    // A click where the spot is reaches the slide show beneath it.
    XTestFakeButtonEvent(client.get(), 1, True, CurrentTime);
    XTestFakeButtonEvent(client.get(), 1, False, CurrentTime);
    XSync(client.get(), False);
    EXPECT_EQ(slides.next_starting("press "), "press 1");
    EXPECT_EQ(focused(client), slides.window());

    phone.send_frame(R"(["Le"])");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(spot_on_screen(client), std::nullopt) << "the spot is still there";

    for (const char* step : {"next", "prev", "start", "black", "end"})
        phone.send_frame(Json::array({"a", "present", {{"do", step}}}).dump());
    std::vector<std::string> keys;
    while (keys.size() < 5)
        if (auto line = slides.next_starting("key "))
            keys.push_back(*line);
        else
            break;
    EXPECT_EQ(keys,
              (std::vector<std::string>{"key Next", "key Prior", "key F5", "key b", "key Escape"}));
}

INSTANTIATE_TEST_SUITE_P(Desktops, Present,
                         ::testing::Values(Screen{"WithoutCompositor", false},
                                           Screen{"WithXcompmgr", true},
                                           Screen{"ScaledTwice", false, "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace sorvanel::testing
