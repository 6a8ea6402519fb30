#pragma once

#include "app/prefs.h"
#include "common/clock.h"
#include "common/ui_queue.h"
#include "control/control.h"
#include "control/pairing.h"
#include "input/fake/fake_backend.h"
#include "playback/playback.h"
#include "server/handler.h"
#include "support/temp_dir.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvanel::fuzzing {

// The local server's handler with everything it reaches, built fresh for each input so that a
// finding replays from its input alone: tokens, pairing and its lockouts, a recording input
// backend and a fake clock. One phone is paired beforehand, so inputs that carry its token
// reach the routes and commands behind authentication.
struct ServerDesk {
    // A loopback peer may stop the program and open the welcome window; others may not.
    static constexpr const char* LOOPBACK_PEER = "127.0.0.1";
    static constexpr const char* LAN_PEER = "192.168.1.23";
    // The paired phone's token is drawn at random, so inputs name it by this placeholder.
    static constexpr std::string_view TOKEN_MARK = "@TOKEN@";

    ServerDesk()
        : prefs(fresh_prefs()), control(prefs, gui, clock, ignore()),
          pairing(control, gui, clock, ignore()),
          playback(input, control, clock, ignore(), Json{{"lissage", false}}),
          handler(
              server::Site{"Sorvanel", "2.3", "Salon", Json::array({"a"}), home() / "web"},
              server::Services{control, pairing, input, playback, gui, clock, ignore(), [] {}}) {
        auto guard = control.lock();
        token = control.add_new_token(guard);
    }

    // The handler serves one connection that delivers these bytes and then ends.
    void serve(std::string_view bytes, const std::string& peer_ip) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
            std::abort();
        // Answers stay in the socket unread: its buffer must hold them all.
        const int room = 64 << 20;
        ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room);
        ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room);
        const std::string sent = with_token(bytes);
        for (std::size_t done = 0; done < sent.size();) {
            const ssize_t count = ::write(ends[1], sent.data() + done, sent.size() - done);
            if (count <= 0)
                std::abort();
            done += static_cast<std::size_t>(count);
        }
        ::shutdown(ends[1], SHUT_WR);
        handler.serve(server::Connection{server::Socket(ends[0]), peer_ip, {}});
        ::close(ends[1]);
    }

    std::string with_token(std::string_view bytes) const {
        std::string text(bytes);
        for (auto at = text.find(TOKEN_MARK); at != std::string::npos;
             at = text.find(TOKEN_MARK, at + token.size()))
            text.replace(at, TOKEN_MARK.size(), token);
        return text;
    }

    FakeClock clock;
    UiQueue gui;
    app::Prefs prefs;
    control::Control control;
    control::Pairing pairing;
    input::FakeBackend input;
    playback::Playback playback;
    server::Handler handler;
    std::string token;

private:
    static LogFn ignore() {
        return [](const std::string&) {};
    }
    // The web folder, made once for the process; the preferences start empty for each input.
    static const sorvanel::testing::TempDir& home() {
        static const sorvanel::testing::TempDir dir;
        static const bool filled = [] {
            sorvanel::testing::write_file(dir / "web/index.html", "<!doctype html>");
            sorvanel::testing::write_file(dir / "web/app.js", "export {};");
            sorvanel::testing::write_file(dir / "web/img/logo.png", "png");
            sorvanel::testing::write_file(dir / "config.json", "{}");
            return true;
        }();
        (void)filled;
        return dir;
    }
    static std::filesystem::path fresh_prefs() {
        std::filesystem::remove(home() / "prefs.json");
        return home() / "prefs.json";
    }
};

} // namespace sorvanel::fuzzing
