#pragma once

#include "app/prefs.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "control/control.h"
#include "relay/page_check.h"
#include "relay/relay.h"
#include "relay/session_protocol.h"
#include "relay/tls_trust.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sorvanel::relay {

// The product's web site, which publishes the phone application at its root.
inline constexpr const char* PRODUCT_SITE = "https://sorvanel.github.io/";

// The direct link as the lifecycle drives it; empty members when the program has none.
struct DirectHooks {
    std::function<void()> start;     // makes the direct link manager unless it exists
    std::function<void()> close_all; // closes every phone's peer connection
};

struct LifecycleParts {
    app::Prefs& prefs;
    control::Control& control;
    SessionProtocol& protocol;
    const Json& cfg;
    std::string name; // the computer's display name
    TlsTrust trust;
    const Clock& clock;
    LogFn log;
    DirectHooks direct;
    TransportFactory transports; // empty: the real broker clients
};

// Ties the relay to the program: the QR key and identity kept across restarts, the link the
// QR code carries, the relay started with the program and swapped for one on a new key, and
// the background check that the published phone page can be loaded.
class RelayLifecycle {
public:
    explicit RelayLifecycle(LifecycleParts parts);
    // The program's lifecycle lives as long as the process; one destroyed sooner waits for the
    // swaps it started.
    ~RelayLifecycle();

    RelayLifecycle(const RelayLifecycle&) = delete;
    RelayLifecycle& operator=(const RelayLifecycle&) = delete;

    std::string relay_key();
    std::string relay_identity();

    // The relay form carries the key, the fingerprint, the name and the local address in the
    // fragment, which browsers never send to the page's server.
    std::string phone_link(const std::string& local_address, bool direct = false);

    void start_relay();
    // A new key: every phone, on every path, has to pair again. Returns at once; the old
    // relay is stopped on a thread of its own.
    void new_link();

    // Un-authenticates the relay's sessions whose token is no longer paired, so that they make
    // room for new phones: those of phones just disconnected, and those of a token evicted or
    // expired earlier, which no disconnection names any more. Takes STATE_LOCK itself.
    void forget_unpaired();

    // RELAY: none when the relay is off.
    std::shared_ptr<Relay> relay() const;
    // None until the first page check has ended.
    std::optional<bool> app_page_ok() const;
    // Wall-clock time of the last new key, 0 before.
    double new_qr_at() const { return new_qr_at_.load(); }

    const std::string& app_url() const { return app_url_; }

private:
    bool relay_on() const;
    std::string _stored(const std::string& key, const std::function<std::string()>& make,
                        const std::function<bool(const std::string&)>& readable);
    std::string _store(const std::string& key, const std::string& value); // under stored_mutex_
    void _swap_relay();

    LifecycleParts parts_;
    const std::string app_url_;

    mutable std::mutex relay_mutex_; // makes replacing RELAY one atomic change for its readers
    std::shared_ptr<Relay> RELAY;
    std::mutex SWAP;
    std::mutex swaps_mutex_;
    std::condition_variable swaps_done_;
    int swaps_running_ = 0;
    std::mutex stored_mutex_; // one value made even when two threads ask at once
    // The key and identity in use: when the data folder refuses them, the relay and the QR code
    // still share one value instead of each making its own.
    std::map<std::string, std::string> in_use_;

    PageCheck page_;
    std::atomic<bool> page_thread_{false};
    std::atomic<double> new_qr_at_{0};
};

} // namespace sorvanel::relay
