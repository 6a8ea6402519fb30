#pragma once

#include "app/prefs.h"
#include "common/clock.h"
#include "common/ui_queue.h"
#include "control/control.h"
#include "control/pairing.h"
#include "input/fake/fake_backend.h"
#include "playback/playback.h"
#include "server/handler.h"
#include "server/server.h"
#include "support/temp_dir.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvanel::testing {

// Log lines kept for the test to read, whichever thread wrote them.
class LogLines {
public:
    void operator()(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool any_starts_with(const std::string& prefix) const {
        for (const auto& line : lines())
            if (line.starts_with(prefix))
                return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Counts calls of the injected process exit, which tests must never really perform.
class ExitProbe {
public:
    void operator()() {
        std::lock_guard lock(mutex_);
        ++calls_;
        changed_.notify_all();
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool wait_called(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return calls_ > 0; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
};

// The real server on a loopback port chosen by the system, with everything it reaches built
// fresh: tokens, pairing, a recording input backend and a fake clock.
//
// A world is never destroyed: like the program's, its accept loop and connection threads run
// until the process ends, and they must not outlive what they reach.
struct ServerWorld {
    TempDir home;
    FakeClock clock;
    UiQueue gui;
    LogLines log;
    ExitProbe exits;
    app::Prefs prefs{home / "prefs.json"};
    control::Control control{prefs, gui, clock, [this](const std::string& l) { log(l); }};
    control::Pairing pairing{control, gui, clock, [this](const std::string& l) { log(l); }};
    input::FakeBackend input;
    playback::Playback playback;
    server::Handler handler;
    server::Server server;

    // Smoothing stays off unless asked, so motion reaches the backend on the command's thread.
    static ServerWorld& start(const Json& cfg = Json{{"lissage", false}},
                              const std::string& host = "127.0.0.1", int port = 0) {
        auto* world = new ServerWorld(cfg, host, port);
        world->server.start([world](server::Connection connection) {
            world->handler.serve(std::move(connection));
        });
        return *world;
    }

    int port() const { return server.port(); }

    // A paired phone's token, as pairing would have made it.
    std::string new_token() {
        auto guard = control.lock();
        std::string token = control.add_new_token(guard);
        return token;
    }

    // The pairing code that the overlay would show now.
    std::string shown_code() {
        auto guard = control.lock();
        return pairing.PAIR.code.value_or("");
    }

    // What the window thread would take from the queue, in order.
    std::vector<std::string> gui_commands() {
        std::vector<std::string> commands;
        while (auto next = gui.try_take())
            commands.push_back(next->command);
        return commands;
    }

private:
    ServerWorld(const Json& cfg, const std::string& host, int port)
        : playback(
              input, control, clock, [this](const std::string& l) { log(l); }, cfg),
          handler(server::Site{"Sorvanel", "2.3", "Salon", cfg.value("peers", Json::array()),
                               home / "web"},
                  server::Services{control, pairing, input, playback, gui, clock,
                                   [this](const std::string& l) { log(l); }, [this] { exits(); }}),
          server(host, port) {
        // As the program wires them: disconnecting lets go of the buttons and closes the
        // sockets of tokens no longer paired; taking control lets go of the others' buttons.
        control.set_hooks(
            {.clear_smoother = [this] { playback.clear(); },
             .release_all = [this] { input.release_all(); },
             .release_all_but = [this](const std::string& token) { input.release_all_but(token); },
             .forget_unpaired = [this] { handler.close_unpaired_websockets(); }});
    }
};

} // namespace sorvanel::testing
