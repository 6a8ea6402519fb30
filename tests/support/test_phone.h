#pragma once

#include "common/json_text.h"
#include "relay/brokers.h"
#include "relay/crypto.h"
#include "relay/tls_trust.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvanel::testing {

// The phone's side of the relay construction, without any network: the "dh" request and the
// checks of its reply, the message counter, sealing up and opening down.
class PhoneCrypto {
public:
    // `fingerprint`, when given, is what the computer's "id" must match, as in the QR link.
    explicit PhoneCrypto(const std::string& key_text,
                         std::optional<std::string> fingerprint = std::nullopt);

    const std::string& sid() const { return sid_; }
    std::string sid_text() const;
    std::string up() const { return "sorvanel/" + room_ + "/up"; }
    std::string down() const { return "sorvanel/" + room_ + "/down"; }
    const relay::BigNum& pub() const { return y_pub_; }

    // {"t":"dh","pub":...} under the room box. `pub` replaces the phone's own public value.
    std::string dh_request(const std::optional<std::string>& pub = std::nullopt) const;
    // Takes the session key from a "dh" reply; false when "to", "id" or "c" is wrong.
    bool accept(const Json& reply);

    // The next message of the session (the counter goes up by one each time).
    std::string seal(const Json& message);
    // Any plaintext at a chosen counter, under the session box.
    std::string seal_raw(std::uint32_t counter, const std::string& plaintext) const;
    std::string seal_room(std::uint32_t counter, const std::string& plaintext) const;

    // Messages from the computer addressed to this phone, under the session or the room box.
    std::optional<Json> open_session(const std::string& payload) const;
    std::optional<Json> open_room(const std::string& payload) const;

private:
    std::string nonce(std::uint32_t counter) const;
    std::optional<Json> open_with(const relay::Box& box, const std::string& payload) const;

    std::string kb_;
    std::optional<std::string> fingerprint_;
    std::string sid_;
    std::string room_;
    relay::Box room_box_;
    relay::BigNum y_;
    relay::BigNum y_pub_;
    std::optional<relay::Box> session_;
    std::uint32_t counter_ = 0;
};

// A phone on one or more real brokers through Paho: publishes on the room's "up" topic and
// keeps what arrives on "down", so a test can wait for the replies addressed to it.
class TestPhone {
public:
    struct Received {
        std::size_t link; // index of the broker that delivered it
        Json message;
    };

    TestPhone(const std::string& key_text, std::vector<relay::BrokerRow> brokers,
              relay::TlsTrust trust = relay::TlsTrust(),
              std::optional<std::string> fingerprint = std::nullopt);
    ~TestPhone();
    TestPhone(const TestPhone&) = delete;
    TestPhone& operator=(const TestPhone&) = delete;

    // Connects every link and subscribes to "down"; false if one fails before the deadline.
    bool connect(std::chrono::milliseconds deadline = std::chrono::seconds(5));

    // Sends the "dh" request through `link` and waits for a reply that passes every check.
    bool handshake(std::size_t link = 0,
                   std::chrono::milliseconds deadline = std::chrono::seconds(5));

    // Seals the next message of the session and publishes it; returns the payload for replays.
    std::string send(const Json& message, std::size_t link = 0);
    void publish(const std::string& payload, std::size_t link = 0);

    // The next message under the session box, or under the room box, addressed to this phone.
    std::optional<Received> reply(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    std::optional<Received>
    room_message(std::chrono::milliseconds deadline = std::chrono::seconds(5));

    // The next payload that `open` reads, for other phones' keys sharing this connection.
    using Opener = std::function<std::optional<Json>(const std::string& payload)>;
    std::optional<Received> receive(const Opener& open, std::chrono::milliseconds deadline);

    PhoneCrypto& crypto() { return crypto_; }

private:
    class Link;

    void arrived(std::size_t link, std::string payload);

    PhoneCrypto crypto_;
    std::vector<std::unique_ptr<Link>> links_;

    std::mutex mutex_;
    std::condition_variable arrival_;
    std::deque<std::pair<std::size_t, std::string>> inbox_;
};

} // namespace sorvanel::testing
