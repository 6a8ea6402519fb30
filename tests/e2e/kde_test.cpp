// The real program on a headless KWin without X that grants it fake input through a desktop
// entry: it logs the backend it chose, and a phone paired on the local network moves the
// pointer that a Wayland test window reads back.

// X11's headers, which the session helpers pull in, define None as a macro: GoogleTest first.
#include <gtest/gtest.h>

#include "common/json_text.h"
#include "input/kde/kde_backend.h"
#include "support/kwin_session.h"
#include "support/local_phone.h"
#include "support/overlay_code.h"
#include "support/program.h"

namespace sorvanel::testing {
namespace {

using namespace std::chrono_literals;

TEST(OnKde, APairedPhoneMovesThePointerOverTheWebSocket) {
    // The test reads the overlay's title through the window list KWin grants it too.
    KwinSession kwin({SORVANEL_BINARY, this_program()});
    TempDir home;
    const int port = free_port();
    write_file(home / "config/Sorvanel/config.json",
               Json{{"relays", Json::array()}, {"app_check", false}, {"lissage", false}}.dump());
    auto probe = wayland_probe(kwin, "pointer-probe");
    std::vector<std::string> env = kwin.client_env();
    Program program(home, {"--port", std::to_string(port), "--no-autostart", "--hidden"}, env);
    ASSERT_TRUE(program.wait_listening(port));
    input::kde::KdeBackend windows(kwin.wayland_display());
    auto overlay_code = [&] { return code_in_titles(windows.list_windows().dump()); };

    const std::string token = pair_with_shown_code(port, overlay_code);
    ASSERT_FALSE(token.empty());
    const std::string log = read_file(home / "config/Sorvanel/sorvanel.log");
    EXPECT_NE(log.find("entrees KDE : KWin accorde l'entree simulee"), std::string::npos) << log;
    EXPECT_NE(log.find("vraie souris prioritaire : NON (Wayland ne distingue pas la vraie "
                       "souris) ; raccourci Ctrl+Alt+X : oui"),
              std::string::npos)
        << log;
    ASSERT_TRUE(eventually([&] { return overlay_code().empty(); }));

    RawClient phone(port);
    ASSERT_TRUE(authenticate(phone, token));

    // The next move is measured from where the probe first heard the pointer.
    auto from = move_until_heard(phone, probe, R"(["m", 20, 20, 1000])", 40, 300ms);
    phone.send_frame(R"(["m", 40, 30, 1000])");
    auto to = motion_position(probe.next_starting("motion "));
    ASSERT_GE(from.first, 0);
    EXPECT_EQ(to.first - from.first, 40);
    EXPECT_EQ(to.second - from.second, 30);
}

} // namespace
} // namespace sorvanel::testing
