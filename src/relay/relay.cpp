#include "relay/relay.h"

#include "common/encoding.h"
#include "common/secure.h"
#include "relay/tunables.h"

#include <algorithm>

namespace sorvanel::relay {

namespace {

constexpr std::size_t SESSION_ID = 8;

std::uint32_t counter_of(std::string_view nonce) {
    std::uint32_t value = 0;
    for (unsigned char c : nonce.substr(SESSION_ID, 4))
        value = value << 8 | c;
    return value;
}

// 256 secret bits with the top one set, so every ephemeral exponent has the same length.
BigNum ephemeral_exponent() {
    std::string bytes = secure_random_bytes(32);
    bytes[0] = static_cast<char>(bytes[0] | 0x80);
    return BigNum::from_bytes(bytes);
}

// 1 and p − 1 are the only values whose powers give away the shared value, so neither is
// accepted from a phone nor kept as a result.
const BigNum& p_minus_one() {
    static const BigNum value = [] {
        BigNum result;
        BN_sub(result.get(), DH_P().get(), BN_value_one());
        return result;
    }();
    return value;
}

std::optional<BigNum> phone_public(const Json& message) {
    auto pub = message.find("pub");
    if (pub == message.end() || !pub->is_string())
        return std::nullopt;
    auto value = BigNum::from_hex(pub->get_ref<const std::string&>());
    if (!value || BN_cmp(value->get(), BN_value_one()) <= 0 ||
        BN_cmp(value->get(), p_minus_one().get()) >= 0)
        return std::nullopt;
    return value;
}

bool degenerate(const BigNum& shared) {
    return BN_is_one(shared.get()) || shared == p_minus_one();
}

} // namespace

const Clock& Relay::system_clock() {
    static const SystemClock clock;
    return clock;
}

Relay::Relay(const std::string& key, control::SessionHandler handler, LogFn log,
             std::vector<Json> brokers, const std::optional<std::string>& identity,
             const Clock& clock, TransportFactory transports)
    : kb_(unb64u(key)), id_secret_(identity_secret(identity ? *identity : new_identity())),
      id_pub_(dh_public(id_secret_)), box_(kb_), up_("sorvanel/" + room_of(kb_) + "/up"),
      down_("sorvanel/" + room_of(kb_) + "/down"), handler_(std::move(handler)),
      log_(std::move(log)), brokers_(brokers.empty() ? BROKERS() : std::move(brokers)),
      clock_(clock), transports_(std::move(transports)),
      rekeyed_(REKEY_INTERVAL, MAX_REKEYS, REKEY_WINDOW) {}

Relay::~Relay() {
    stop();
}

void Relay::start() {
    {
        std::lock_guard lock(lock_);
        t0_ = clock_.wall();
    }
    for (const Json& row : brokers_) {
        try {
            _client(row);
        } catch (const std::exception& error) {
            log_("relais " + row_host(row) + " : " + describe(error));
        }
    }
}

void Relay::_client(const Json& row) {
    const BrokerRow broker = broker_row(row);
    auto client = std::make_shared<Client>();
    client->host = broker.host;
    client->down = down_;
    // The transport's events reach this Relay only until stop, which ends every transport
    // before the Relay goes away. The client owns its transport and so these events: they hold
    // it weakly, and only replies, which may outlive the Relay, hold it strongly.
    Client* self = client.get();
    TransportEvents events{
        [this, self](int reason) { _connected(*self, reason); },
        [this, self] { _lost(*self); },
        [this, weak = std::weak_ptr<Client>(client)](const std::string& payload) {
            if (auto held = weak.lock())
                _message(held, payload);
        },
    };
    client->transport =
        transports_(broker, "sorvanel-pc-" + hex_encode(secure_random_bytes(6)), std::move(events));
    clients_.push_back(client);
    client->transport->start();
}

void Relay::_connected(Client& client, int reason) {
    if (reason != 0) {
        log_("relais refuse par " + client.host + " : " + std::to_string(reason));
        return;
    }
    client.transport->subscribe(up_);
    {
        std::lock_guard lock(lock_);
        if (!client.online)
            online_.insert(client.host);
        client.online = true;
    }
    log_("relais connecte : " + client.host);
}

void Relay::_lost(Client& client) {
    std::lock_guard lock(lock_);
    if (client.online)
        online_.erase(online_.find(client.host));
    client.online = false;
}

void Relay::stop() {
    for (const ClientPtr& client : clients_) {
        try {
            client->transport->stop();
        } catch (...) {
        }
    }
    clients_.clear();
    std::lock_guard lock(lock_);
    online_.clear();
    sess_.clear();
}

bool Relay::connected() const {
    std::lock_guard lock(lock_);
    return !online_.empty();
}

std::vector<std::string> Relay::online() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> hosts;
    for (const Json& row : brokers_) {
        std::string host = row_host(row);
        if (online_.contains(host) && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
            hosts.push_back(host);
    }
    return hosts;
}

double Relay::t0() const {
    std::lock_guard lock(lock_);
    return t0_;
}

void Relay::forget_unpaired(const control::StateGuard&,
                            const std::function<bool(const std::string& token)>& paired) {
    std::lock_guard lock(lock_);
    for (auto& [sid_text, entry] : sess_)
        if (entry.record->authed && !paired(entry.record->tok))
            entry.record->authed = false;
}

std::shared_ptr<RelaySession> Relay::_find(const std::string& sid_text) const {
    std::lock_guard lock(lock_);
    auto found = sess_.find(sid_text);
    return found == sess_.end() ? nullptr : found->second.record;
}

void Relay::_message(const ClientPtr& client, const std::string& payload) {
    if (payload.size() <= MIN_PAYLOAD || payload.size() >= MAX_PAYLOAD)
        return;
    const std::string sid = payload.substr(0, SESSION_ID);
    const std::string sid_text = hex_encode(sid);
    const std::shared_ptr<RelaySession> record = _find(sid_text);
    if (record) {
        // The counter is checked once the tag has matched and before decrypting, so that the
        // copies from other brokers and replays cost one HMAC.
        bool authentic = false;
        auto opened = record->box.open(UP, payload, [&](std::string_view nonce) {
            authentic = true;
            const std::uint32_t counter = counter_of(nonce);
            std::lock_guard lock(lock_);
            if (counter <= record->n)
                return false;
            record->n = counter;
            record->at = clock_.wall();
            record->set_via(client->host);
            return true;
        });
        if (opened) {
            const Json message = Json::parse(opened->second, nullptr, false);
            if (message.is_discarded())
                return;
            // Kept by the session protocol as a notice route, so it holds what it needs.
            control::ReplyFn reply = [client, record, sid_text](const Json& object) {
                Json addressed = object;
                addressed["to"] = sid_text;
                _send(*client, record->box, addressed, record->down_nonces.next());
            };
            try {
                handler_(message, record, reply);
            } catch (const std::exception& error) {
                log_("relais erreur : " + describe(error));
            } catch (...) {
                log_("relais erreur : " + describe(std::current_exception()));
            }
            return;
        }
        if (authentic)
            return;
    }
    auto opened = box_.open(UP, payload);
    if (!opened) {
        if (!record)
            _rekey(*client, sid_text);
        return;
    }
    const Json message = Json::parse(opened->second, nullptr, false);
    if (message.is_object() && message.value("t", Json()) == "dh")
        _dh(*client, sid, message);
}

void Relay::_rekey(const Client& client, const std::string& sid_text) {
    {
        std::lock_guard lock(lock_);
        if (!rekeyed_.allow(sid_text, clock_.wall()))
            return;
    }
    _send(client, box_, Json{{"t", "rekey"}, {"to", sid_text}}, secure_random_bytes(NONCE));
}

void Relay::_dh(const Client& client, const std::string& sid, const Json& message) {
    std::lock_guard handshake(dh_lock_);
    _dh_one(client, sid, message);
}

void Relay::_dh_one(const Client& client, const std::string& sid, const Json& message) {
    const std::string sid_text = hex_encode(sid);
    const std::shared_ptr<RelaySession> existing = _find(sid_text);
    std::optional<BigNum> y = phone_public(message);
    if (!y)
        return;
    if (existing) {
        // A lost reply or a copy through another broker: same answer, never a second session.
        if (existing->phone_pub == *y)
            _send(client, box_, existing->dh_reply, secure_random_bytes(NONCE));
        return;
    }
    if (!_handshake_allowed(clock_.wall()))
        return;
    const BigNum x = ephemeral_exponent();
    const BigNum big_x = dh_public(x);
    const BigNum z = mod_exp(*y, x);
    const BigNum z_id = mod_exp(*y, id_secret_);
    if (degenerate(z))
        return;
    const std::string k = session_key(kb_, sid, *y, big_x, id_pub_, z, z_id);
    Json reply{{"t", "dh"},
               {"pub", big_x.hex()},
               {"id", id_pub_.hex()},
               {"c", hex_encode(_h(k, {CONFIRM_LABEL, sid}))},
               {"to", sid_text}};
    if (_store(sid_text, std::make_shared<RelaySession>(clock_.wall(), std::move(*y), reply, k)))
        _send(client, box_, reply, secure_random_bytes(NONCE));
}

bool Relay::_handshake_allowed(double now) {
    std::lock_guard lock(lock_);
    while (!dh_times_.empty() && now - dh_times_.front() >= HANDSHAKE_WINDOW)
        dh_times_.pop_front();
    if (dh_times_.size() >= MAX_HANDSHAKES)
        return false;
    dh_times_.push_back(now);
    return true;
}

bool Relay::_store(const std::string& sid_text, std::shared_ptr<RelaySession> record) {
    std::lock_guard lock(lock_);
    // Only sessions that have not authenticated make room, least recently active first (on a
    // tie, the one created first): a paired phone's session is never given up for a handshake.
    // Whether a token is still paired is not asked here, as STATE_LOCK never follows the relay's
    // locks: a session loses its authentication with its token at its next message, or when
    // every phone is disconnected (forget_unpaired).
    const auto recency = [](const Entry& entry) {
        return std::pair(entry.record->at, entry.order);
    };
    std::size_t unauthed = 0;
    auto oldest = sess_.end();
    for (auto entry = sess_.begin(); entry != sess_.end(); ++entry) {
        if (entry->second.record->authed)
            continue;
        ++unauthed;
        if (oldest == sess_.end() || recency(entry->second) < recency(oldest->second))
            oldest = entry;
    }
    if (unauthed >= MAX_UNAUTHED || sess_.size() >= MAX_SESS) {
        if (oldest == sess_.end())
            return false;
        sess_.erase(oldest);
    }
    sess_[sid_text] = Entry{std::move(record), created_++};
    return true;
}

void Relay::_send(const Client& client, const Box& box, const Json& object,
                  const std::string& nonce) {
    const std::string sealed = box.seal(DOWN, nonce, json_text(object, JsonStyle::SpacedUtf8));
    client.transport->publish(client.down, sealed);
}

} // namespace sorvanel::relay
