// A phone that presses a mouse button and goes away must not leave the button down on the
// computer: the real program on an X server, a phone on its WebSocket, and the X server asked
// which buttons are down.

// GoogleTest first: X11's headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "common/json_text.h"
#include "server/raw_client.h"
#include "support/local_phone.h"
#include "support/overlay_code.h"
#include "support/program.h"
#include "support/x11_session.h"

#include <X11/Xlib.h>

#include <memory>
#include <optional>

namespace sorvanel::testing {
namespace {

using namespace std::chrono_literals;

// The pointer buttons the X server holds down, as a mask of Button1Mask and its siblings.
class ButtonsDown {
public:
    explicit ButtonsDown(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~ButtonsDown() {
        if (display_)
            XCloseDisplay(display_);
    }

    unsigned int mask() const {
        Window root = None, child = None;
        int x = 0, y = 0, window_x = 0, window_y = 0;
        unsigned int state = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &window_x,
                      &window_y, &state);
        return state & (Button1Mask | Button2Mask | Button3Mask);
    }

private:
    Display* display_;
};

struct Ending {
    const char* name;
    void (*end)(std::optional<RawClient>& phone);
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class PhoneLeavesInADrag : public ::testing::TestWithParam<Ending> {};

TEST_P(PhoneLeavesInADrag, TheButtonIsUpWithinASecond) {
    XServer server;
    TempDir home;
    const int port = free_port();
    // The relay aims at a port where nothing listens: the phone is on the local network.
    write_file(
        home / "config/Sorvanel/config.json",
        Json{{"relays", {{"127.0.0.1", free_port(), "tcp", "", false}}}, {"app_check", false}}
            .dump());
    Program program(home, {"--port", std::to_string(port), "--no-autostart", "--hidden"},
                    {"DISPLAY=" + server.name()});
    ASSERT_TRUE(program.wait_listening(port)) << read_file(home / "stderr");
    const std::string token =
        pair_with_shown_code(port, [&] { return overlay_code(server.name()); });
    ASSERT_FALSE(token.empty());

    ButtonsDown buttons(server.name());
    std::optional<RawClient> phone(port);
    ASSERT_TRUE(authenticate(*phone, token));
    phone->send_frame(R"(["a", "button", {"button": "left", "down": true}])");
    ASSERT_TRUE(eventually([&] { return buttons.mask() == Button1Mask; }));

    GetParam().end(phone);
    EXPECT_TRUE(eventually([&] { return buttons.mask() == 0; }, 1s));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PhoneLeavesInADrag,
    ::testing::Values(
        Ending{"close frame", [](std::optional<RawClient>& phone) { phone->send_frame("", 8); }},
        Ending{"connection dropped", [](std::optional<RawClient>& phone) { phone.reset(); }}));

} // namespace
} // namespace sorvanel::testing
