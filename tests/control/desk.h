/*
 * Test fixtures that wire a real Control and Pairing to a fake clock, a UI command queue and a
 * captured log, with prefs kept in a temporary directory, so each test starts from fresh state.
 * Desk builds its members in declaration order: dir, clock, gui and log come first, then prefs
 * reads the file written into dir, then control, then pairing, which is given control. LogLines
 * and Phone record, from any thread, what the code under test emits, each behind its own mutex.
 * Phone also records whether a notice arrived while a given state lock was held.
 */
#pragma once

#include "app/prefs.h"
#include "common/clock.h"
#include "common/ui_queue.h"
#include "control/control.h"
#include "control/pairing.h"
#include "support/temp_dir.h"

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sorvanel::control::testing {

// Log lines as the program would write them, from any thread.
class LogLines {
public:
    LogFn fn() {
        // The function captures this, so the LogLines must outlive every copy of it; Desk declares
        // log before control and pairing, so they are destroyed first.
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        // Returns a copy taken under the lock, so a test can read it while other threads keep
        // appending.
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A phone's end of a notice route: what it received, and whether each notice arrived while
// STATE_LOCK was free (asked from another thread, since the receiving one may hold it).
class Phone {
public:
    explicit Phone(std::mutex& state_lock) : state_lock_(state_lock) {}

    ReplyFn route() {
        return [this](const Json& notice) {
            bool lock_free = false;
            // A thread must not try_lock a std::mutex it already owns, so the probe runs on a
            // fresh thread; join makes its write to lock_free visible before it is read here.
            std::thread([&] {
                if (state_lock_.try_lock()) {
                    lock_free = true;
                    state_lock_.unlock();
                }
            }).join();
            std::lock_guard lock(mutex_);
            // Records the "t" field of the notice, or an empty string when the field is absent.
            got_.push_back(notice.value("t", ""));
            // Sticky: once any notice arrives under the lock, the flag stays true.
            sent_under_lock_ = sent_under_lock_ || !lock_free;
        };
    }
    std::vector<std::string> got() const {
        std::lock_guard lock(mutex_);
        return got_;
    }
    bool sent_under_lock() const {
        std::lock_guard lock(mutex_);
        return sent_under_lock_;
    }

private:
    std::mutex& state_lock_;
    mutable std::mutex mutex_;
    std::vector<std::string> got_;
    bool sent_under_lock_ = false;
};

inline std::filesystem::path with_prefs(const sorvanel::testing::TempDir& dir,
                                        const std::string& text) {
    // Empty text writes nothing, so Prefs is given the path of a file that does not exist; the
    // path is returned in both cases.
    if (!text.empty())
        sorvanel::testing::write_file(dir / "prefs.json", text);
    return dir / "prefs.json";
}

// Everything that Control and Pairing work with, fresh for each test.
struct Desk {
    explicit Desk(const std::string& prefs_text = "")
        : prefs(with_prefs(dir, prefs_text)), control(prefs, gui, clock, log.fn()),
          pairing(control, gui, clock, log.fn()) {}

    sorvanel::testing::TempDir dir;
    FakeClock clock;
    UiQueue gui;
    LogLines log;
    app::Prefs prefs;
    Control control;
    Pairing pairing;

    std::vector<std::pair<std::string, Json>> ui() {
        std::vector<std::pair<std::string, Json>> commands;
        // Drains every queued command, so the next call sees only what was queued after this one;
        // tests also call it just to discard setup output.
        while (auto next = gui.try_take())
            commands.emplace_back(next->command, next->argument);
        return commands;
    }
    Json stored_tokens() { return prefs.prefs().value("tokens", Json()); }
    void add_token(const std::string& token, double last_use) {
        // Takes control's lock around TOKENS, as the code under test does.
        auto guard = control.lock();
        control.TOKENS[token] = last_use;
    }
    bool has_token(const std::string& token) {
        auto guard = control.lock();
        return control.TOKENS.contains(token);
    }
    std::optional<std::string> holder() {
        auto guard = control.lock();
        return control.CONTROL.token;
    }
};

} // namespace sorvanel::control::testing
