#pragma once

// A phone on the local network as the end-to-end tests play it against the real program:
// paired through the code the overlay shows, then let in on the WebSocket, then moving the
// pointer that a test window reports.

#include "common/json_text.h"
#include "server/raw_client.h"
#include "support/eventually.h"

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace sorvanel::testing {

// Asks the program for a pairing code once (a second request could replace the code while the
// screen still shows the first), waits until read_code finds it on screen and confirms it. The
// phone's new token; empty when a step failed.
inline std::string pair_with_shown_code(int port, const std::function<std::string()>& read_code,
                                        std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    RawClient local(port);
    auto started = local.request("POST", "/api/pair/start", "{}");
    if (!started || started->status != 200)
        return "";
    std::string code;
    if (!eventually([&] { return !(code = read_code()).empty(); }, wait))
        return "";
    auto confirmed = local.request("POST", "/api/pair/confirm", Json{{"code", code}}.dump());
    if (!confirmed || confirmed->status != 200)
        return "";
    return Json::parse(confirmed->body).value("token", "");
}

// Opens the phone's WebSocket and presents the token: whether the program let it in.
inline bool authenticate(RawClient& phone, const std::string& token) {
    auto switching = phone.upgrade();
    if (!switching || switching->status != 101)
        return false;
    phone.send_frame(Json{{"token", token}}.dump());
    return Json::parse(phone.text()).value("auth", false);
}

// The position of a test window's "motion X Y" line; (-1, -1) without one.
inline std::pair<double, double> motion_position(const std::optional<std::string>& line) {
    std::pair<double, double> at{-1, -1};
    if (line) {
        std::istringstream words(line->substr(line->find(' ') + 1));
        words >> at.first >> at.second;
    }
    return at;
}

// Where the pointer starts is the compositor's choice, and it may lie outside the test window
// or move while the desktop still arranges its windows: the phone sends step until the window
// hears motion. The position heard; (-1, -1) when it never was.
template <typename Window>
std::pair<double, double> move_until_heard(RawClient& phone, Window& window,
                                           const std::string& step, int attempts,
                                           std::chrono::milliseconds wait) {
    std::pair<double, double> at{-1, -1};
    for (int attempt = 0; attempt < attempts && at.first < 0; ++attempt) {
        phone.send_frame(step);
        at = motion_position(window.next_starting("motion ", wait));
    }
    return at;
}

} // namespace sorvanel::testing
