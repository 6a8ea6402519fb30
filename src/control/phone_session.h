#pragma once

#include "control/reply.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace sorvanel::control {

// Cumulative motion totals of a phone, with the finger time they were stamped with when the
// phone sent one.
struct Totals {
    double x = 0;
    double y = 0;
    std::optional<double> ts;
};

// The last successful pairing through a session, to answer a repeat of it.
struct OkCode {
    std::string code;
    double at = 0;
    std::string token;
};

// The record that each path keeps per phone. Every plain field is guarded by STATE_LOCK.
// `via` and `dc_send` are written by the transport threads outside that lock, so they are
// read and written whole through their accessors. The relay's own fields (message counter,
// key exchange, sealer) belong to the relay's record, which extends this one.
struct PhoneSession {
    // Names the record for as long as the process lives, unlike its address, which a later
    // record may take over together with the pairing tries counted against it.
    const std::uint64_t serial = next_serial();
    // Written under STATE_LOCK (the relay clears it there when the token is gone); also read by
    // the relay outside that lock, to keep paired phones' sessions.
    std::atomic<bool> authed{false};
    std::string tok;
    bool held = false;
    double kick_at = 0;
    double busy_at = 0;
    double q_at = 0;
    std::optional<Totals> mt;
    double nack = 0;
    std::optional<OkCode> ok_code;

    PhoneSession() = default;
    PhoneSession(const PhoneSession&) = delete;
    PhoneSession& operator=(const PhoneSession&) = delete;

    std::string via() const {
        std::lock_guard lock(route_mutex_);
        return via_;
    }
    void set_via(std::string via) {
        std::lock_guard lock(route_mutex_);
        via_ = std::move(via);
    }
    // Empty while no data channel is open.
    ReplyFn dc_send() const {
        std::lock_guard lock(route_mutex_);
        return dc_send_;
    }
    void set_dc_send(ReplyFn send) {
        std::lock_guard lock(route_mutex_);
        dc_send_ = std::move(send);
    }

private:
    static std::uint64_t next_serial() {
        static std::atomic<std::uint64_t> last{0};
        return ++last;
    }

    mutable std::mutex route_mutex_;
    std::string via_;
    ReplyFn dc_send_;
};

// Handles one message of a phone reached through the relay or the direct link. The record is
// shared because a data channel or a kept notice route may outlive the relay's table entry.
using SessionHandler = std::function<void(
    const Json& message, const std::shared_ptr<PhoneSession>& record, const ReplyFn& reply)>;

} // namespace sorvanel::control
