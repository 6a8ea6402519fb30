#pragma once

#include "common/json_text.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvanel::rtc::testing {

using namespace std::chrono_literals;

// The WebRTC stack that plays the phone, in a process of its own driven through a socket:
// aiortc (phone.py), or Chromium (chromium_phone.mjs), the phone application's own browser,
// which takes only answer, send and close.
enum class Stack { Aiortc, Chromium };

class PeerPhone {
public:
    explicit PeerPhone(Stack stack = Stack::Aiortc);
    ~PeerPhone();
    PeerPhone(const PeerPhone&) = delete;
    PeerPhone& operator=(const PeerPhone&) = delete;

    // The offer of the current connection.
    std::string offer();
    void answer(const std::string& sdp) { command({{"answer", sdp}}); }
    void send(const std::string& text) { command({{"send", text}}); }
    void send_json(const Json& message) { send(message.dump()); }
    // On the unordered channel that gives up on what it loses (aiortc only).
    void send_motion(const Json& message) { command({{"send_motion", message.dump()}}); }
    void close() { command({{"close", true}}); }
    // Returns once the computer has acknowledged every message sent so far.
    bool flush() {
        command({{"flush", true}});
        return wait(has("flushed"), 30s).has_value();
    }
    // Starts a new connection; its offer follows.
    void again() { command({{"again", true}}); }
    // Pings over the channel, one after the other; the round trips in seconds.
    std::vector<double> ping(int count);
    // Gone at once, as a phone whose browser is killed: nothing is sent on the way out.
    void kill();

    // The next event that matches, skipping the others; none once the deadline passed.
    std::optional<Json> wait(const std::function<bool(const Json&)>& match,
                             std::chrono::milliseconds deadline = 10s);
    bool wait_open() { return wait(has("open")).has_value(); }
    bool wait_closed() { return wait(has("closed")).has_value(); }
    // A text message from the computer, exactly as it came.
    bool wait_text(const std::string& text, std::chrono::milliseconds deadline = 10s);

    static std::function<bool(const Json&)> has(const std::string& key) {
        return [key](const Json& event) { return event.contains(key); };
    }

private:
    void command(const Json& command);

    struct Process;
    std::unique_ptr<Process> process_;
    int socket_ = -1;
    std::string buffer_;
};

} // namespace sorvanel::rtc::testing
