// The real program on a headless sway desktop without X: it opens its windows through
// Wayland, logs the backend it chose, and a phone paired on the local network moves the
// pointer that a Wayland test window reads back.

// X11's headers, which the sway session pulls in, define None as a macro: GoogleTest first.
#include <gtest/gtest.h>

#include "common/json_text.h"
#include "server/raw_client.h"
#include "support/overlay_code.h"
#include "support/program.h"
#include "support/sway_session.h"

#include <sstream>

namespace sorvanel::testing {
namespace {

using namespace std::chrono_literals;

// The position of a probe's "motion X Y" line.
std::pair<double, double> position(const std::optional<std::string>& line) {
    std::pair<double, double> at{-1, -1};
    if (line) {
        std::istringstream words(line->substr(line->find(' ') + 1));
        words >> at.first >> at.second;
    }
    return at;
}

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
    // The code shows in the overlay, a window of the program on the Wayland desktop. Asked for
    // once: a second request could replace the code while the title still shows the first.
    RawClient local(port);
    auto started = local.request("POST", "/api/pair/start", "{}");
    ASSERT_TRUE(started && started->status == 200);
    std::string code;
    ASSERT_TRUE(
        eventually([&] { return !(code = sway_overlay_code(sway.sway_socket())).empty(); }, 30s));
    const std::string log = read_file(home / "config/Sorvanel/sorvanel.log");
    EXPECT_NE(log.find("entrees Wayland : le compositeur offre pointeur et clavier virtuels"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("vraie souris prioritaire : NON (Wayland ne distingue pas la vraie "
                       "souris) ; raccourci Ctrl+Alt+X : oui"),
              std::string::npos)
        << log;
    auto confirmed = local.request("POST", "/api/pair/confirm", "{\"code\": \"" + code + "\"}");
    ASSERT_TRUE(confirmed && confirmed->status == 200);
    const std::string token = Json::parse(confirmed->body).at("token");
    // Once the overlay has gone, the probe fills the screen again and the pointer is over it.
    ASSERT_TRUE(eventually([&] { return sway_overlay_code(sway.sway_socket()).empty(); }));

    RawClient phone(port);
    auto switching = phone.upgrade();
    ASSERT_TRUE(switching && switching->status == 101);
    phone.send_frame(Json{{"token", token}}.dump());
    EXPECT_EQ(Json::parse(phone.text()).value("auth", false), true);

    // Where the pointer starts is the compositor's choice: the second move is measured from
    // wherever the first one left it. A first move can go while sway still rearranges the
    // windows: the phone moves until the probe hears it.
    std::pair<double, double> from{-1, -1};
    for (int attempt = 0; attempt < 10 && from.first < 0; ++attempt) {
        phone.send_frame(R"(["m", 5, 5, 1000])");
        from = position(probe.next_starting("motion ", 1s));
    }
    phone.send_frame(R"(["m", 40, 30, 1000])");
    auto to = position(probe.next_starting("motion "));
    ASSERT_GE(from.first, 0);
    EXPECT_EQ(to.first - from.first, 40);
    EXPECT_EQ(to.second - from.second, 30);
}

} // namespace
} // namespace sorvanel::testing
