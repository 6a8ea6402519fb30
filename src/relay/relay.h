#pragma once

#include "common/clock.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "control/phone_session.h"
#include "relay/brokers.h"
#include "relay/crypto.h"
#include "relay/paho_transport.h"
#include "relay/rekey_throttle.h"
#include "relay/transport.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace sorvanel::relay {

// A phone's session through the relay. `n` and `at` are guarded by the relay's session lock;
// the key exchange's values and the sealer never change once the record exists.
struct RelaySession : control::PhoneSession {
    RelaySession(double created, BigNum phone_pub, Json dh_reply, std::string_view key)
        : at(created), phone_pub(std::move(phone_pub)), dh_reply(std::move(dh_reply)), box(key) {}

    std::int64_t n = -1;
    double at;
    const BigNum phone_pub;
    const Json dh_reply;
    const Box box;
    // Numbers this session's replies, so that the phone can refuse one played to it again.
    NonceSequence down_nonces;
};

// The computer's end of the relay for one QR key: one client per broker, the phones' sessions,
// the key exchange that makes them, and the routing of their messages to the handler.
class Relay {
public:
    Relay(const std::string& key, control::SessionHandler handler, LogFn log,
          std::vector<Json> brokers = {}, const std::optional<std::string>& identity = {},
          const Clock& clock = system_clock(),
          TransportFactory transports = paho_transports(TlsTrust()));
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    void start();
    // Not started again afterwards; a new key makes a new Relay.
    void stop();

    bool connected() const;
    // The hosts whose clients are connected now, in the order of the broker rows.
    std::vector<std::string> online() const;
    const std::vector<Json>& brokers() const { return brokers_; }
    double t0() const;

    // Un-authenticates every session whose token `paired` no longer accepts, so that the
    // sessions of phones that are no longer paired make room for new handshakes. The caller
    // holds STATE_LOCK, which guards the sessions' tokens and comes before the relay's locks.
    void forget_unpaired(const control::StateGuard&,
                         const std::function<bool(const std::string& token)>& paired);

    const std::string& up() const { return up_; }
    const std::string& down() const { return down_; }

    static const Clock& system_clock();

private:
    struct Client {
        std::string host;
        std::string down;
        std::unique_ptr<Transport> transport;
        bool online = false; // guarded by lock_
    };
    using ClientPtr = std::shared_ptr<Client>;

    struct Entry {
        std::shared_ptr<RelaySession> record;
        std::uint64_t order;
    };

    void _client(const Json& row);
    void _connected(Client& client, int reason);
    void _lost(Client& client);
    void _message(const ClientPtr& client, const std::string& payload);
    void _rekey(const Client& client, const std::string& sid_text);
    void _dh(const Client& client, const std::string& sid, const Json& message);
    void _dh_one(const Client& client, const std::string& sid, const Json& message);
    static void _send(const Client& client, const Box& box, const Json& object,
                      const std::string& nonce);

    std::shared_ptr<RelaySession> _find(const std::string& sid_text) const;
    bool _handshake_allowed(double now);
    // False when the table holds no session that may make room.
    bool _store(const std::string& sid_text, std::shared_ptr<RelaySession> record);

    const std::string kb_;
    const BigNum id_secret_;
    const BigNum id_pub_;
    const Box box_;
    const std::string up_;
    const std::string down_;
    const control::SessionHandler handler_;
    const LogFn log_;
    const std::vector<Json> brokers_;
    const Clock& clock_;
    const TransportFactory transports_;

    // Lock order: dh_lock_, then lock_. lock_ guards only short table operations.
    std::mutex dh_lock_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> sess_;
    std::uint64_t created_ = 0;
    // One entry per connected client: two rows may name one host (its tcp and wss ports), and
    // the host stays online while either is connected.
    std::multiset<std::string> online_;
    std::deque<double> dh_times_;
    RekeyThrottle rekeyed_;
    double t0_ = 0;

    // Touched only by start and stop, which the owner calls from one thread at a time.
    std::vector<ClientPtr> clients_;
};

} // namespace sorvanel::relay
