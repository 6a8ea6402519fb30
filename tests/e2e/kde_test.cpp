// The real program on a headless KWin without X that grants it fake input through a desktop
// entry: it logs the backend it chose, and a phone paired on the local network moves the
// pointer that a Wayland test window reads back.

// X11's headers, which the session helpers pull in, define None as a macro: GoogleTest first.
#include <gtest/gtest.h>

#include "common/json_text.h"
#include "input/kde/kde_backend.h"
#include "server/raw_client.h"
#include "support/kwin_session.h"
#include "support/overlay_code.h"
#include "support/program.h"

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

    RawClient local(port);
    auto started = local.request("POST", "/api/pair/start", "{}");
    ASSERT_TRUE(started && started->status == 200);
    std::string code;
    ASSERT_TRUE(eventually([&] { return !(code = overlay_code()).empty(); }, 30s));
    const std::string log = read_file(home / "config/Sorvanel/sorvanel.log");
    EXPECT_NE(log.find("entrees KDE : KWin accorde l'entree simulee"), std::string::npos) << log;
    EXPECT_NE(log.find("vraie souris prioritaire : NON (Wayland ne distingue pas la vraie "
                       "souris) ; raccourci Ctrl+Alt+X : oui"),
              std::string::npos)
        << log;
    auto confirmed = local.request("POST", "/api/pair/confirm", "{\"code\": \"" + code + "\"}");
    ASSERT_TRUE(confirmed && confirmed->status == 200);
    const std::string token = Json::parse(confirmed->body).at("token");
    ASSERT_TRUE(eventually([&] { return overlay_code().empty(); }));

    RawClient phone(port);
    auto switching = phone.upgrade();
    ASSERT_TRUE(switching && switching->status == 101);
    phone.send_frame(Json{{"token", token}}.dump());
    EXPECT_EQ(Json::parse(phone.text()).value("auth", false), true);

    // Where the pointer starts is KWin's choice, and it may sit outside the probe: the phone
    // moves until the probe hears it, and the next move is measured from there.
    std::pair<double, double> from{-1, -1};
    for (int attempt = 0; attempt < 40 && from.first < 0; ++attempt) {
        phone.send_frame(R"(["m", 20, 20, 1000])");
        from = position(probe.next_starting("motion ", 300ms));
    }
    phone.send_frame(R"(["m", 40, 30, 1000])");
    auto to = position(probe.next_starting("motion "));
    ASSERT_GE(from.first, 0);
    EXPECT_EQ(to.first - from.first, 40);
    EXPECT_EQ(to.second - from.second, 30);
}

} // namespace
} // namespace sorvanel::testing
