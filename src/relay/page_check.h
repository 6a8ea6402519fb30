#pragma once

#include "common/errors.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

typedef void CURL;

namespace sorvanel::relay {

// Applies the program's TLS trust (system roots plus any extra roots) to one transfer.
using CurlTrust = std::function<void(CURL*)>;

// Watches whether the published phone page answers and speaks this relay protocol, so that the
// welcome window can fall back to a local-network QR code when phones could not load it.
class PageCheck {
public:
    static constexpr long TIMEOUT_MS = 8000;
    static constexpr std::size_t SEARCHED_BYTES = 400000; // the label must come early
    static constexpr double ONLINE_PAUSE = 300;
    static constexpr double OFFLINE_PAUSE = 15; // an outage ends sooner than a page changes

    PageCheck(std::string url, CurlTrust trust, LogFn log);

    // One request: online when the final answer is 200 and carries the protocol's label.
    bool fetch() const;
    // One check, logged when the result differs from the last one; answers the pause to take.
    double step();
    // Checks forever on the calling thread.
    [[noreturn]] void run();

    // None until the first check ends.
    std::optional<bool> ok() const;
    // The page counts as online without ever being asked.
    void assume_online();

private:
    std::string url_;
    CurlTrust trust_;
    LogFn log_;
    std::atomic<int> ok_{UNKNOWN};

    static constexpr int UNKNOWN = -1;
};

} // namespace sorvanel::relay
