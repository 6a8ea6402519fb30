// The real program on a headless sway desktop without X: it opens its windows through
// Wayland, logs the backend it chose, and a phone paired on the local network moves the
// pointer that a Wayland test window reads back.

// X11's headers, which the sway session pulls in, define None as a macro: GoogleTest first.
#include <gtest/gtest.h>

#include "common/json_text.h"
#include "support/local_phone.h"
#include "support/overlay_code.h"
#include "support/program.h"
#include "support/sway_session.h"

namespace sorvanel::testing {
namespace {

using namespace std::chrono_literals;

TEST(OnSway, APairedPhoneMovesThePointerOverTheWebSocket) {
    SwaySession sway;
    TempDir home;
    const int port = free_port();
    write_file(home / "config/Sorvanel/config.json",
               Json{{"relays", Json::array()}, {"app_check", false}, {"lissage", false}}.dump());
    auto probe = wayland_probe(sway, "pointer-probe");
    Program program(home, {"--port", std::to_string(port), "--no-autostart", "--hidden"},
                    {"WAYLAND_DISPLAY=" + sway.wayland_display(), "SWAYSOCK=" + sway.sway_socket(),
                     "DISPLAY="});
    ASSERT_TRUE(program.wait_listening(port));
    // The code shows in the overlay, a window of the program on the Wayland desktop.
    const std::string token =
        pair_with_shown_code(port, [&] { return sway_overlay_code(sway.sway_socket()); });
    ASSERT_FALSE(token.empty());
    const std::string log = read_file(home / "config/Sorvanel/sorvanel.log");
    EXPECT_NE(log.find("entrees Wayland : le compositeur offre pointeur et clavier virtuels"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("vraie souris prioritaire : NON (Wayland ne distingue pas la vraie "
                       "souris) ; raccourci Ctrl+Alt+X : oui"),
              std::string::npos)
        << log;
    // Once the overlay has gone, the probe fills the screen again and the pointer is over it.
    ASSERT_TRUE(eventually([&] { return sway_overlay_code(sway.sway_socket()).empty(); }));

    RawClient phone(port);
    ASSERT_TRUE(authenticate(phone, token));

    // The second move is measured from wherever the first one left the pointer.
    auto from = move_until_heard(phone, probe, R"(["m", 5, 5, 1000])", 10, 1s);
    phone.send_frame(R"(["m", 40, 30, 1000])");
    auto to = motion_position(probe.next_starting("motion "));
    ASSERT_GE(from.first, 0);
    EXPECT_EQ(to.first - from.first, 40);
    EXPECT_EQ(to.second - from.second, 30);
}

} // namespace
} // namespace sorvanel::testing
