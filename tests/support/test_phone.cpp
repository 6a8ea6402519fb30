#include "support/test_phone.h"

#include "common/encoding.h"
#include "common/secure.h"
#include "relay/paho_transport.h"

#include <MQTTAsync.h>

#include <future>
#include <stdexcept>

namespace sorvanel::testing {

using relay::BigNum;
using relay::Box;

// Members are initialized in declaration order, so kb_ is decoded before room_ and room_box_ read
// it, and y_ exists before y_pub_ is derived from it; reordering the fields in the header would
// hand those initializers empty values. sid_ is 8 random bytes and y_ is 32.
PhoneCrypto::PhoneCrypto(const std::string& key_text, std::optional<std::string> fingerprint)
    : kb_(relay::unb64u(key_text)), fingerprint_(std::move(fingerprint)),
      sid_(secure_random_bytes(8)), room_(relay::room_of(kb_)), room_box_(kb_),
      y_(BigNum::from_bytes(secure_random_bytes(32))), y_pub_(relay::dh_public(y_)) {}

std::string PhoneCrypto::sid_text() const {
    // 8 bytes give 16 hex characters, the form that "to" fields are compared against.
    return hex_encode(sid_);
}

// The nonce is the 8 sid bytes followed by the counter in big-endian order, 12 bytes in all;
// counter 258 (0x102) appends the bytes 00 00 01 02. Phones with different sids never share a
// nonce even at equal counters.
std::string PhoneCrypto::nonce(std::uint32_t counter) const {
    std::string nonce = sid_;
    for (int shift = 24; shift >= 0; shift -= 8)
        nonce += static_cast<char>(counter >> shift);
    return nonce;
}

std::string PhoneCrypto::dh_request(const std::optional<std::string>& pub) const {
    // The request always takes room counter 0, whatever session messages were sent before.
    Json request{{"t", "dh"}, {"pub", pub ? *pub : y_pub_.hex()}};
    return seal_room(0, request.dump());
}

// Every failed check returns before session_ is touched, so a rejected reply leaves any earlier
// session in place.
bool PhoneCrypto::accept(const Json& reply) {
    if (reply.value("t", "") != "dh" || reply.value("to", "") != sid_text())
        return false;
    auto x = BigNum::from_hex(reply.value("pub", ""));
    auto id = BigNum::from_hex(reply.value("id", ""));
    if (!x || !id)
        return false;
    // With no fingerprint any id is taken; with one, the id's fingerprint must equal it exactly.
    if (fingerprint_ && relay::fingerprint_of_public(*id) != *fingerprint_)
        return false;
    // Both shared values come from the phone's secret y_, one raised from the reply's "pub" and
    // one from its "id", so the key also depends on the computer's identity value.
    const std::string k = relay::session_key(kb_, sid_, y_pub_, *x, *id, relay::mod_exp(*x, y_),
                                             relay::mod_exp(*id, y_));
    // "c" must be the hex of _h over the new key, CONFIRM_LABEL and the sid, so a computer that
    // derived a different key is refused here rather than at its first sealed message.
    if (reply.value("c", "") != hex_encode(relay::_h(k, {relay::CONFIRM_LABEL, sid_})))
        return false;
    session_.emplace(k);
    return true;
}

std::string PhoneCrypto::seal(const Json& message) {
    // The post-increment seals with the current value and then raises it: the first session
    // message uses counter 0, the next 1. The session counter is separate from the room counter
    // used by dh_request.
    return seal_raw(counter_++, json_text(message, JsonStyle::SpacedUtf8));
}

// Lets a test replay or skip counters without moving counter_; throws std::logic_error until
// accept has succeeded.
std::string PhoneCrypto::seal_raw(std::uint32_t counter, const std::string& plaintext) const {
    if (!session_)
        throw std::logic_error("no session yet");
    return session_->seal(relay::UP, nonce(counter), plaintext);
}

std::string PhoneCrypto::seal_room(std::uint32_t counter, const std::string& plaintext) const {
    return room_box_.seal(relay::UP, nonce(counter), plaintext);
}

std::optional<Json> PhoneCrypto::open_with(const Box& box, const std::string& payload) const {
    // Opening uses the DOWN direction, the opposite of the UP direction this phone seals with.
    auto opened = box.open(relay::DOWN, payload);
    if (!opened)
        return std::nullopt;
    // Parsing with exceptions off, so text that does not parse fails the object check below
    // instead of throwing.
    Json message = Json::parse(opened->second, nullptr, false);
    // Messages for other phones of the same room open with the room box too; the "to" check drops
    // them.
    if (!message.is_object() || message.value("to", "") != sid_text())
        return std::nullopt;
    return message;
}

std::optional<Json> PhoneCrypto::open_session(const std::string& payload) const {
    return session_ ? open_with(*session_, payload) : std::nullopt;
}

std::optional<Json> PhoneCrypto::open_room(const std::string& payload) const {
    return open_with(room_box_, payload);
}

// One broker connection of the phone.
class TestPhone::Link {
public:
    // tls_ is kept from the row so connect knows whether to pass SSL options.
    Link(TestPhone& phone, std::size_t index, const relay::BrokerRow& broker, relay::TlsTrust trust)
        : phone_(phone), index_(index), trust_(std::move(trust)), tls_(broker.tls) {
        const std::string uri = relay::paho_uri(broker);
        // A random client id per link, so several phones on one broker do not replace each other's
        // connection.
        const std::string id = "phone-" + hex_encode(secure_random_bytes(6));
        MQTTAsync_createOptions options = MQTTAsync_createOptions_initializer;
        options.MQTTVersion = MQTTVERSION_3_1_1;
        if (MQTTAsync_createWithOptions(&handle_, uri.c_str(), id.c_str(),
                                        MQTTCLIENT_PERSISTENCE_NONE, nullptr,
                                        &options) != MQTTASYNC_SUCCESS)
            throw std::runtime_error("cannot create a client for " + uri);
        // Only the message callback is set, with this Link as context so on_message can reach
        // phone_ and index_.
        MQTTAsync_setCallbacks(handle_, this, nullptr, on_message, nullptr);
    }
    ~Link() { MQTTAsync_destroy(&handle_); }

    // Once per link: the promises are members so that an answer after the deadline still
    // finds them.
    bool connect(const std::string& topic, std::chrono::milliseconds deadline) {
        MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
        options.MQTTVersion = MQTTVERSION_3_1_1;
        options.cleansession = 1;
        // Paho's own limit, in seconds; the deadline only bounds how long this call waits for its
        // answer.
        options.connectTimeout = 5;
        options.onSuccess = done_ok;
        options.onFailure = done_failed;
        // done_ok or done_failed fulfils the promise named by the context, which wait then reads.
        options.context = &connected_;
        MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
        if (tls_) {
            trust_.apply(ssl);
            options.ssl = &ssl;
        }
        if (MQTTAsync_connect(handle_, &options) != MQTTASYNC_SUCCESS ||
            !wait(connected_, deadline))
            return false;
        MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
        response.onSuccess = done_ok;
        response.onFailure = done_failed;
        response.context = &subscribed_;
        // Subscribes at QoS 0 to the given topic, the room's "down" topic in TestPhone::connect.
        return MQTTAsync_subscribe(handle_, topic.c_str(), 0, &response) == MQTTASYNC_SUCCESS &&
               wait(subscribed_, deadline);
    }

    void publish(const std::string& topic, const std::string& payload) {
        // Sent at QoS 0, not retained, with no response callbacks, so the call does not wait for
        // the broker.
        MQTTAsync_send(handle_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                       0, nullptr);
    }

private:
    // False on a timeout as well as on a failure. get_future works once per promise, so a second
    // connect on the same link throws std::future_error.
    static bool wait(std::promise<bool>& promise, std::chrono::milliseconds deadline) {
        auto future = promise.get_future();
        return future.wait_for(deadline) == std::future_status::ready && future.get();
    }
    static void done_ok(void* context, MQTTAsync_successData*) {
        static_cast<std::promise<bool>*>(context)->set_value(true);
    }
    static void done_failed(void* context, MQTTAsync_failureData*) {
        static_cast<std::promise<bool>*>(context)->set_value(false);
    }
    // The payload is copied by its length, as it need not end in a zero byte; message and topic
    // belong to the callback and are freed here, and returning 1 tells Paho the message was
    // handled.
    static int on_message(void* context, char* topic, int, MQTTAsync_message* message) {
        auto* self = static_cast<Link*>(context);
        self->phone_.arrived(self->index_,
                             std::string(static_cast<const char*>(message->payload),
                                         static_cast<std::size_t>(message->payloadlen)));
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        return 1;
    }

    TestPhone& phone_;
    std::size_t index_;
    relay::TlsTrust trust_;
    bool tls_;
    MQTTAsync handle_ = nullptr;
    std::promise<bool> connected_;
    std::promise<bool> subscribed_;
};

TestPhone::TestPhone(const std::string& key_text, std::vector<relay::BrokerRow> brokers,
                     relay::TlsTrust trust, std::optional<std::string> fingerprint)
    : crypto_(key_text, std::move(fingerprint)) {
    // Each link gets its index, which arrived records with every payload; every link gets its own
    // copy of trust.
    for (std::size_t i = 0; i < brokers.size(); ++i)
        links_.push_back(std::make_unique<Link>(*this, i, brokers[i], trust));
}

// The links go first: their callbacks write to the inbox until they are destroyed.
TestPhone::~TestPhone() {
    // Members die in reverse declaration order, which would take inbox_, arrival_ and mutex_ down
    // before links_; clearing here first keeps callbacks from reaching freed members.
    links_.clear();
}

bool TestPhone::connect(std::chrono::milliseconds deadline) {
    // Stops at the first failure, leaving later links unconnected.
    for (auto& link : links_)
        if (!link->connect(crypto_.down(), deadline))
            return false;
    return true;
}

bool TestPhone::handshake(std::size_t link, std::chrono::milliseconds deadline) {
    // The reply may come back on any link, since every link subscribes to the same "down" topic.
    publish(crypto_.dh_request(), link);
    auto reply = room_message(deadline);
    // A reply that fails accept has already been taken from the inbox, so the handshake is not
    // retried.
    return reply && crypto_.accept(reply->message);
}

std::string TestPhone::send(const Json& message, std::size_t link) {
    // The counter has moved on even if the broker never delivers the payload.
    std::string payload = crypto_.seal(message);
    publish(payload, link);
    return payload;
}

void TestPhone::publish(const std::string& payload, std::size_t link) {
    // at throws std::out_of_range for a link index past the brokers given.
    links_.at(link)->publish(crypto_.up(), payload);
}

void TestPhone::arrived(std::size_t link, std::string payload) {
    {
        std::lock_guard lock(mutex_);
        inbox_.emplace_back(link, std::move(payload));
    }
    // The lock is released before notifying, so the woken waiter can take it at once.
    arrival_.notify_all();
}

std::optional<TestPhone::Received> TestPhone::receive(const Opener& open,
                                                      std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Scans in arrival order; payloads this opener refuses stay queued for later calls with
        // other openers.
        for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
            // The opener runs under mutex_, so it must not call back into arrived or receive,
            // which would lock it again.
            if (auto message = open(it->second)) {
                Received received{it->first, std::move(*message)};
                inbox_.erase(it);
                return received;
            }
        }
        // With a zero deadline the inbox is scanned once and nothing is waited for.
        if (std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        // wait_until releases the lock while waiting; every wake, spurious ones included, leads to
        // a fresh scan.
        arrival_.wait_until(lock, until);
    }
}

std::optional<TestPhone::Received> TestPhone::reply(std::chrono::milliseconds deadline) {
    return receive([this](const std::string& payload) { return crypto_.open_session(payload); },
                   deadline);
}

std::optional<TestPhone::Received> TestPhone::room_message(std::chrono::milliseconds deadline) {
    return receive([this](const std::string& payload) { return crypto_.open_room(payload); },
                   deadline);
}

} // namespace sorvanel::testing
