// The real program on a headless GNOME (mutter with its portal): it logs the GNOME backend and
// what the user must accept, the test accepts the portal's dialog through mutter's own remote
// desktop, and a phone paired on the local network moves the pointer that a Wayland test window
// reads back.

// X11's headers, which the sessions pull in, define None as a macro: GoogleTest first.
#include <gtest/gtest.h>

#include "common/json_text.h"
#include "support/local_phone.h"
#include "support/mutter_session.h"
#include "support/overlay_code.h"
#include "support/program.h"
#include "support/sway_session.h"

namespace sorvanel::testing {
namespace {

using namespace std::chrono_literals;

TEST(OnGnome, TheUserAcceptsThePortalAndAPairedPhoneMovesThePointer) {
    MutterSession mutter;
    mutter.enter();
    TempDir home;
    const int port = free_port();
    write_file(home / "config/Sorvanel/config.json",
               Json{{"relays", Json::array()}, {"app_check", false}, {"lissage", false}}.dump());
    auto probe =
        ReportingWindow({SORVANEL_WAYLAND_PROBE, "--title", "pointer-probe"}, mutter.client_env());
    MutterKeyboard keyboard(mutter);
    ASSERT_TRUE(probe.next_starting("focus", 10s));
    // The program's windows go through XWayland, where the test reads the overlay's code.
    std::vector<std::string> env = mutter.client_env();
    env.push_back("QT_QPA_PLATFORM=xcb");
    Program program(home, {"--port", std::to_string(port), "--no-autostart", "--hidden"}, env);
    ASSERT_TRUE(program.wait_listening(port));
    // The portal's dialog takes the focus from the test's window when it shows.
    ASSERT_TRUE(probe.next_starting("unfocus", 20s));
    const auto log_path = home / "config/Sorvanel/sorvanel.log";
    auto logged = [&](const std::string& line) {
        return read_file(log_path).find(line) != std::string::npos;
    };
    keyboard.accept_portal_question(
        [&] { return eventually([&] { return logged("controle a distance accepte"); }, 400ms); });
    ASSERT_TRUE(
        eventually([&] { return logged("controle a distance accepte par l'utilisateur"); }, 5s))
        << read_file(log_path);
    EXPECT_TRUE(logged("entrees GNOME : le bureau demande une fois par lancement d'autoriser le "
                       "controle a distance"));
    EXPECT_TRUE(logged("vraie souris prioritaire : NON (GNOME ne distingue pas la vraie souris)"));

    const std::string token =
        pair_with_shown_code(port, [&] { return overlay_code(mutter.x_display()); });
    ASSERT_FALSE(token.empty());
    RawClient phone(port);
    ASSERT_TRUE(authenticate(phone, token));

    // mutter accelerates relative motion as the user's settings say: only the direction of the
    // second move is certain.
    auto from = move_until_heard(phone, probe, R"(["m", 20, 20, 1000])", 40, 300ms);
    ASSERT_GE(from.first, 0);
    std::this_thread::sleep_for(300ms);
    while (auto line = probe.next(200ms))
        if (line->starts_with("motion "))
            from = motion_position(line);
    phone.send_frame(R"(["m", 40, 30, 1000])");
    auto to = motion_position(probe.next_starting("motion "));
    EXPECT_GT(to.first, from.first);
    EXPECT_GT(to.second, from.second);
}

} // namespace
} // namespace sorvanel::testing
