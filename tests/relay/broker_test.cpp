/*
 * Drives a real Relay against live local MQTT brokers and a scripted test phone, and checks what
 * the relay connects to, logs, answers and drops. Most tests build a BrokerWorld from rows made by
 * row(), start its relay, and wait with eventually() until it connects. A TestPhone on the same
 * key then connects, completes a handshake and sends sealed messages whose replies are checked.
 * SizeRecorder, a bare broker client, and SilentBroker, a socket that listens but never speaks,
 * exercise the transport without a relay. Rate and session limits are reached by advancing the
 * world's FakeClock instead of waiting.
 */
#include "broker_world.h"
#include "common/encoding.h"
#include "common/secure.h"
#include "relay/tunables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <netinet/in.h>
#include <sys/socket.h>

namespace sorvanel::relay {
namespace {

using namespace std::chrono_literals;
using sorvanel::testing::eventually;
using sorvanel::testing::Mosquitto;
using sorvanel::testing::PhoneCrypto;
using sorvanel::testing::TempDir;
using sorvanel::testing::TestCa;
using sorvanel::testing::TestPhone;
using testing::BrokerWorld;
using testing::row;

// The test CA reaches the relay the way a user's would: as "cacert.pem" in the data folder.
struct TrustedCa {
    // The members are built before this body runs, so the CA certificate already exists to be
    // copied. Any TlsTrust made from the folder after this point can find it under the extra-roots
    // name.
    TrustedCa() {
        sorvanel::testing::write_file(data / TlsTrust::EXTRA_ROOTS_NAME,
                                      sorvanel::testing::read_file(ca.ca()));
    }
    TlsTrust trust() const { return TlsTrust::in_folder(data.path()); }

    // Declared before data and used by the constructor body, which copies its certificate file.
    TestCa ca;
    TempDir data;
};

// name becomes the suffix of each test instance's name, transport is the row's transport string,
// and tls chooses between the plain and the TLS port.
struct TransportCase {
    const char* name;
    const char* transport;
    bool tls;
};

class OverEachTransport : public ::testing::TestWithParam<TransportCase> {};

TEST_P(OverEachTransport, HandshakeMessageAndReply) {
    const TransportCase& c = GetParam();
    TrustedCa trusted;
    Mosquitto broker({.ca = &trusted.ca});
    const bool ws = std::string(c.transport) == "websockets";
    // Four cases: tcp gives tcp_port, tcp with tls gives tls_port, websockets gives ws_port, and
    // websockets with tls gives wss_port.
    const int port = ws ? (c.tls ? broker.wss_port() : broker.ws_port())
                        : (c.tls ? broker.tls_port() : broker.tcp_port());
    const Json config = row("localhost", port, c.transport, c.tls);
    BrokerWorld world({config}, trusted.trust());
    world.relay.start();
    ASSERT_TRUE(eventually([&] { return world.relay.connected(); }));
    // Exactly one log line, named by the host in the row, so nothing else was logged on the way to
    // connecting.
    EXPECT_EQ(world.log(), std::vector<std::string>{"relais connecte : localhost"});
    EXPECT_EQ(world.relay.online(), std::vector<std::string>{"localhost"});

    // broker_row turns the same Json row the relay was given into the BrokerRow form the phone
    // takes.
    auto phone = world.phone({broker_row(config)}, trusted.trust());
    ASSERT_TRUE(phone->connect());
    ASSERT_TRUE(phone->handshake());
    phone->send({{"t", "ping"}, {"n", 1}});
    auto reply = phone->reply();
    ASSERT_TRUE(reply);
    // The handler replies with only t and n. The to field, holding the phone's session id as text,
    // is not added by the handler, yet it is present in what the phone receives.
    EXPECT_EQ(reply->message, Json({{"t", "pong"}, {"n", 1}, {"to", phone->crypto().sid_text()}}));

    // No eventually here: connected() must already read false once stop() returns.
    world.relay.stop();
    EXPECT_FALSE(world.relay.connected());
}

// The last argument names each instance from param.name, so a failure reports, for example, the
// wss case by name.
INSTANTIATE_TEST_SUITE_P(Relay, OverEachTransport,
                         ::testing::Values(TransportCase{"tcp", "tcp", false},
                                           TransportCase{"tls", "tcp", true},
                                           TransportCase{"ws", "websockets", false},
                                           TransportCase{"wss", "websockets", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three relays on one broker. untrusted has a default TlsTrust without the test CA. wrong_name has
// the CA but reaches the broker by address rather than by localhost. right has both and uses wss.
TEST(RelayBroker, TlsNeedsTheExtraRootsAndTheRightHostName) {
    TrustedCa trusted;
    Mosquitto broker({.ca = &trusted.ca});
    BrokerWorld untrusted({row("localhost", broker.tls_port(), "tcp", true)});
    BrokerWorld wrong_name({row("127.0.0.1", broker.tls_port(), "tcp", true)}, trusted.trust());
    BrokerWorld right({row("localhost", broker.wss_port(), "websockets", true)}, trusted.trust());
    untrusted.relay.start();
    wrong_name.relay.start();
    right.relay.start();
    // Waiting for the good relay first shows the broker is serving, so the 1500 ms that follow
    // measure only the two failing relays.
    ASSERT_TRUE(eventually([&] { return right.relay.connected(); }));
    // Both failures are TLS failures, not refusals: nothing is logged, and nothing connects.
    EXPECT_FALSE(eventually(
        [&] { return untrusted.relay.connected() || wrong_name.relay.connected(); }, 1500ms));
    EXPECT_TRUE(untrusted.log().empty());
    EXPECT_TRUE(wrong_name.log().empty());
}

// Where the system keeps its roots in a store OpenSSL does not read (Windows), the relay trusts
// the store's roots, and the extra roots beside them: Paho takes both from one file.
TEST(RelayBroker, TlsTrustsTheSystemStoresRootsBesideTheExtraOnes) {
    TrustedCa trusted;
    TestCa other("another-test-ca");
    Mosquitto broker({.ca = &trusted.ca});
    // Neither folder holds a cacert.pem, so any roots these relays get come only from the second
    // argument of in_folder.
    TempDir empty, another;
    const std::string broker_authority = sorvanel::testing::read_file(trusted.ca.ca());
    const std::string another_authority = sorvanel::testing::read_file(other.ca());
    // The broker's CA is given only as the store's roots, and the folder is empty.
    BrokerWorld from_store({row("localhost", broker.tls_port(), "tcp", true)},
                           TlsTrust::in_folder(empty.path(), broker_authority));
    // The store holds an unrelated CA, and the folder holds the broker's CA written by TrustedCa.
    // Connecting shows the extra roots still count beside the store.
    BrokerWorld beside_store({row("localhost", broker.wss_port(), "websockets", true)},
                             TlsTrust::in_folder(trusted.data.path(), another_authority));
    // The unrelated CA in the store and nothing in the folder: no root matches the broker's
    // certificate.
    BrokerWorld neither({row("localhost", broker.tls_port(), "tcp", true)},
                        TlsTrust::in_folder(another.path(), another_authority));
    from_store.relay.start();
    beside_store.relay.start();
    neither.relay.start();
    ASSERT_TRUE(eventually([&] { return from_store.relay.connected(); }));
    ASSERT_TRUE(eventually([&] { return beside_store.relay.connected(); }));
    EXPECT_FALSE(eventually([&] { return neither.relay.connected(); }, 1500ms));
}

TEST(RelayBroker, DuplicatesThroughTwoBrokersReachTheHandlerOnce) {
    Mosquitto first;
    Mosquitto second({.bind = "127.0.0.2"});
    const std::vector<Json> rows = {row("localhost", first.tcp_port()),
                                    row("127.0.0.2", second.tcp_port())};
    BrokerWorld world({rows[0], rows[1]});
    world.relay.start();
    // online() lists one host per connected broker, so a size of two means both links are up.
    ASSERT_TRUE(eventually([&] { return world.relay.online().size() == 2; }));
    auto phone = world.phone({broker_row(rows[0]), broker_row(rows[1])});
    ASSERT_TRUE(phone->connect());
    ASSERT_TRUE(phone->handshake(1));

    // send returns the payload it published on link 0, so the very same bytes can be republished
    // below as duplicates.
    const std::string ping = phone->send({{"t", "ping"}, {"n", 1}}, 0);
    auto reply = phone->reply();
    ASSERT_TRUE(reply);
    // The reply comes back on the link the request arrived by.
    EXPECT_EQ(reply->link, 0u);
    // The copy through the second broker, a replay through the first, then a new message: the
    // brokers keep each connection's order, so once the last is answered the others were seen.
    phone->publish(ping, 1);
    phone->publish(ping, 0);
    phone->send({{"t", "ping"}, {"n", 2}}, 1);
    reply = phone->reply();
    ASSERT_TRUE(reply);
    // The newest message, sent on link 1, is answered on link 1.
    EXPECT_EQ(reply->message["n"], 2);
    EXPECT_EQ(reply->link, 1u);
    // Only n = 1 and n = 2 reached the handler. Neither the copy through the second broker nor the
    // replay through the first was handed on.
    EXPECT_EQ(world.messages().size(), 2u);
    // No further reply within 100 ms, so the duplicates also drew no answer.
    EXPECT_FALSE(phone->reply(100ms));
}

// An empty plaintext seals to 44 bytes, so a plaintext of length L seals to L + 44. The test
// places payloads on each side of the size bounds.
TEST(RelayBroker, PayloadSizesAtTheBounds) {
    Mosquitto broker;
    const Json config = row("localhost", broker.tcp_port());
    BrokerWorld world({config});
    world.relay.start();
    auto phone = world.phone({broker_row(config)});
    ASSERT_TRUE(phone->connect());
    ASSERT_TRUE(eventually([&] { return world.relay.connected(); }));
    ASSERT_TRUE(phone->handshake());
    PhoneCrypto& crypto = phone->crypto();
    // One quote, 19953 z's and one quote make 19955 bytes, which seal to 19999. too_long has one
    // more z and seals to exactly 20000.
    const std::string long_text = "\"" + std::string(19999 - 44 - 2, 'z') + "\"";
    const std::string too_long = "\"" + std::string(20000 - 44 - 2, 'z') + "\"";
    ASSERT_EQ(crypto.seal_raw(1, "").size(), 44u);
    ASSERT_EQ(crypto.seal_raw(4, too_long).size(), 20000u);
    // A 44-byte seal of an empty plaintext never reaches the handler, and neither does the
    // 20000-byte one.
    phone->publish(crypto.seal_raw(1, ""));
    phone->publish(crypto.seal_raw(2, "7"));
    phone->publish(crypto.seal_raw(3, long_text));
    phone->publish(crypto.seal_raw(4, too_long));
    phone->publish(crypto.seal_raw(5, R"({"t": "ping", "n": 5})"));
    // The reply to n = 5 is awaited as the sign that the earlier payloads were handled before the
    // messages are read.
    ASSERT_TRUE(phone->reply());
    auto messages = world.messages();
    // Three messages reached the handler: the number 7, the 19999-byte seal's string, and the
    // ping. The empty seal and the 20000-byte seal did not.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], 7);
    EXPECT_EQ(messages[1].get<std::string>().size(), 19999u - 44 - 2);
    EXPECT_EQ(messages[2]["n"], 5);
}

// One broker client as the relay has it, recording the sizes of the payloads it hands on.
class SizeRecorder {
public:
    // Builds a transport from the same factory the relay uses, with default trust and a client id
    // ending in eight hex characters from four random bytes, so two recorders on one broker get
    // different ids.
    SizeRecorder(const BrokerRow& broker, const std::string& topic) {
        transport_ = paho_transports(TlsTrust())(
            broker, "sorvanel-test-" + hex_encode(secure_random_bytes(4)),
            TransportEvents{[this, topic](int reason) {
                                // The first event carries a connect reason. Zero means connected,
                                // and only then is the topic subscribed. The second event is
                                // ignored, and the third records each payload's size.
                                if (reason == 0)
                                    transport_->subscribe(topic);
                                // Set after the subscribe request is made, so connected() does not
                                // mean the subscription is in place. The tests probe for that
                                // separately.
                                connected_ = reason == 0;
                            },
                            [] {},
                            [this](std::string payload) {
                                std::lock_guard lock(mutex_);
                                sizes_.push_back(payload.size());
                            }});
        // Started only after transport_ is assigned, because the connect callback calls through
        // transport_.
        transport_->start();
    }
    // Stops the transport in the destructor body, before mutex_ and sizes_, which the callbacks
    // use, are destroyed.
    ~SizeRecorder() { transport_->stop(); }

    Transport& transport() { return *transport_; }
    bool connected() const { return connected_; }
    // Returns a copy taken under the lock, since the message callback appends on the transport's
    // own thread.
    std::vector<std::size_t> sizes() {
        std::lock_guard lock(mutex_);
        return sizes_;
    }
    bool heard(std::size_t size) {
        auto all = sizes();
        return std::find(all.begin(), all.end(), size) != all.end();
    }

private:
    std::unique_ptr<Transport> transport_;
    // Atomic because the connect callback writes it on the transport's thread while the test
    // thread polls it.
    std::atomic<bool> connected_{false};
    std::mutex mutex_;
    std::vector<std::size_t> sizes_;
};

// Payloads that no sealed message can be are dropped before they are queued: a stranger cannot
// fill a broker's queue with payloads of the broker's maximum size.
TEST(PahoTransport, PayloadsOutsideTheBoundsAreDroppedWhereTheyArrive) {
    Mosquitto broker;
    const BrokerRow where = broker_row(row("localhost", broker.tcp_port()));
    SizeRecorder listener(where, "t/up");
    SizeRecorder sender(where, "t/none");
    ASSERT_TRUE(eventually([&] { return listener.connected() && sender.connected(); }));
    // The subscription is in place once a first message comes through.
    constexpr std::size_t READY = 50, LAST = 46;
    // Publishes again on each poll until one arrives, since the subscribe may not have reached the
    // broker when the connect callback ran.
    ASSERT_TRUE(eventually([&] {
        sender.transport().publish("t/up", std::string(READY, 'r'));
        return listener.heard(READY);
    }));
    // 10 and 44 are below the smallest sealed message that can be opened, 45 and 19999 are the
    // inclusive bounds, and 20000 and 100000 are above them.
    for (std::size_t size : {10, 44, 45, 19999, 20000, 100000})
        sender.transport().publish("t/up", std::string(size, 'p'));
    // Published last on the same connection. The broker keeps that order, so once LAST is heard,
    // every earlier probe has either arrived or been dropped.
    sender.transport().publish("t/up", std::string(LAST, 'p'));
    ASSERT_TRUE(eventually([&] { return listener.heard(LAST); }));
    std::vector<std::size_t> handed_on;
    // READY may have been heard several times while probing, so every copy of it is removed before
    // comparing.
    for (std::size_t size : listener.sizes())
        if (size != READY)
            handed_on.push_back(size);
    // Only the sizes from 45 to 19999 reached the payload callback.
    EXPECT_EQ(handed_on, (std::vector<std::size_t>{45, 19999, LAST}));
}

// A new QR code swaps the relay: the old one stops while strangers may be flooding its topic, so
// its broker clients stop with Paho's callbacks in flight. Meant for the AddressSanitizer build,
// where anything left behind that a callback touches shows.
TEST(PahoTransport, RelaysStopWhileAFloodArrives) {
    Mosquitto broker;
    const Json config = row("localhost", broker.tcp_port());
    BrokerWorld flooded({config});
    SizeRecorder flooder(broker_row(config), "t/none");
    ASSERT_TRUE(eventually([&] { return flooder.connected(); }));
    std::atomic<bool> flooding{true};
    // Each flood payload is a 4-byte counter followed by 60 bytes, so all 64-byte payloads differ
    // and fall inside the accepted sizes. They go to the relay's up topic.
    std::jthread flood([&] {
        for (std::uint32_t i = 0; flooding; ++i)
            flooder.transport().publish(flooded.relay.up(),
                                        std::string(reinterpret_cast<char*>(&i), 4) +
                                            std::string(60, 'f'));
    });
    // Fifteen relays in turn, all on the flooded world's key and topic, each started, connected
    // and stopped while the flood continues.
    for (int swap = 0; swap < 15; ++swap) {
        // Handlers that do nothing: only start and stop under load are exercised.
        Relay relay(
            flooded.key, [](const Json&, const auto&, const auto&) {}, [](const auto&) {}, {config},
            BrokerWorld::IDENTITY, flooded.clock, paho_transports(TlsTrust()));
        relay.start();
        ASSERT_TRUE(eventually([&] { return relay.connected(); }));
        // Pauses of 0, 20, 40 and 60 ms vary how far into the flood each stop lands.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * (swap % 4)));
        relay.stop();
    }
    // Ends the loop before flood, the last object declared, is destroyed, so the jthread's join on
    // destruction returns.
    flooding = false;
}

// One connection of the test phone carries many phones' keys: each waits for its own replies.
struct Crowd {
    // The test phone whose one broker connection carries every PhoneCrypto's traffic. Each receive
    // filters payloads by whether that crypto can open them.
    TestPhone& link;

    // Publishes a handshake request and waits up to the deadline for a payload that this crypto's
    // open_room accepts. Returns nullopt if none arrives in time.
    std::optional<Json> dh(PhoneCrypto& crypto, const std::string& request,
                           std::chrono::milliseconds deadline = 5s) {
        link.publish(request);
        auto reply = link.receive(
            [&](const std::string& payload) { return crypto.open_room(payload); }, deadline);
        return reply ? std::optional(reply->message) : std::nullopt;
    }
    // Publishes nothing and only waits. Below it is called with 0 ms after a reply that shows the
    // relay has already handled the earlier payloads.
    std::optional<Json> room_message(const PhoneCrypto& crypto,
                                     std::chrono::milliseconds deadline) {
        auto message = link.receive(
            [&](const std::string& payload) { return crypto.open_room(payload); }, deadline);
        return message ? std::optional(message->message) : std::nullopt;
    }
};

TEST(RelayBroker, LimitsRekeysHandshakesAndSessions) {
    Mosquitto broker;
    const Json config = row("localhost", broker.tcp_port());
    BrokerWorld world({config});
    world.relay.start();
    auto phone = world.phone({broker_row(config)});
    ASSERT_TRUE(phone->connect());
    ASSERT_TRUE(eventually([&] { return world.relay.connected(); }));
    Crowd crowd{*phone};

    // Unknown session, unreadable payloads: one "rekey", however many are sent.
    PhoneCrypto stranger(world.key);
    // Five unreadable payloads under one unknown session id: the relay must answer with a single
    // rekey, not five.
    for (int i = 0; i < 5; ++i)
        phone->publish(stranger.sid() + std::string(60, 'x'));
    auto rekey = crowd.room_message(stranger, 5s);
    ASSERT_TRUE(rekey);
    EXPECT_EQ(*rekey, Json({{"t", "rekey"}, {"to", stranger.sid_text()}}));

    // Bad public values get no answer; the answered handshake after them shows they were read.
    const std::string p = DH_P().hex();
    for (const std::string& pub : std::vector<std::string>{"1", "0", p, "1" + p, "xyz"}) {
        PhoneCrypto bad(world.key);
        phone->publish(bad.dh_request(pub));
        // The phone's own handshake is answered, and the relay handles payloads in order, so the
        // bad request before it was read and left unanswered.
        ASSERT_TRUE(phone->handshake()) << pub;
        EXPECT_FALSE(crowd.room_message(bad, 0ms)) << pub;
        EXPECT_FALSE(crowd.room_message(stranger, 0ms));
    }

    // Thirty handshakes in ten seconds; the thirty-first is ignored.
    std::vector<PhoneCrypto> phones;
    // Completes MAX_HANDSHAKES - 1 handshakes, each answered before the next is sent.
    for (std::size_t i = 1; i < MAX_HANDSHAKES; ++i) {
        phones.emplace_back(world.key);
        ASSERT_TRUE(crowd.dh(phones.back(), phones.back().dh_request())) << i;
    }
    PhoneCrypto late(world.key);
    // Over the limit within the window: no answer within 300 ms.
    EXPECT_FALSE(crowd.dh(late, late.dh_request(), 300ms));
    // Advancing the fake clock by one window lets the same late request be answered without real
    // waiting.
    world.clock.advance(HANDSHAKE_WINDOW);
    ASSERT_TRUE(crowd.dh(late, late.dh_request()));
    phones.push_back(std::move(late));

    // Up to 200 sessions that never authenticated; then the least recently active one makes
    // room.
    phone->send({{"t", "ping"}});
    ASSERT_TRUE(phone->reply());
    while (phones.size() + 1 < MAX_UNAUTHED) {
        // Every MAX_HANDSHAKES new sessions the clock moves by one window, so the handshake rate
        // limit never refuses while the session table fills.
        if (phones.size() % MAX_HANDSHAKES == 0)
            world.clock.advance(HANDSHAKE_WINDOW);
        phones.emplace_back(world.key);
        ASSERT_TRUE(crowd.dh(phones.back(), phones.back().dh_request("2"))) << phones.size();
    }
    world.clock.advance(HANDSHAKE_WINDOW);
    PhoneCrypto newcomer(world.key);
    // At the limit a newcomer is still answered: room is made rather than the request being
    // refused.
    ASSERT_TRUE(crowd.dh(newcomer, newcomer.dh_request()));
    // The first of the crowd was the least recently active: it is now a stranger.
    phone->publish(phones[0].sid() + std::string(60, 'x'));
    phone->publish(phones[1].sid() + std::string(60, 'x'));
    phone->send({{"t", "ping"}});
    // The ping's reply marks that both junk payloads were handled before the checks.
    ASSERT_TRUE(phone->reply());
    EXPECT_TRUE(crowd.room_message(phones[0], 0ms));
    EXPECT_FALSE(crowd.room_message(phones[1], 0ms));
}

// Kills the broker behind a websockets link, waits for the relay to notice, then times how long it
// takes to reconnect.
TEST(RelayBroker, ReconnectsAfterTheBrokerRestarts) {
    Mosquitto broker;
    const Json config = row("localhost", broker.ws_port(), "websockets");
    BrokerWorld world({config});
    world.relay.start();
    ASSERT_TRUE(eventually([&] { return world.relay.connected(); }));
    broker.kill();
    ASSERT_TRUE(eventually([&] { return !world.relay.connected(); }));
    broker.start();
    auto restarted = std::chrono::steady_clock::now();
    // A generous deadline for the wait, while the timing check just below holds the relay to its
    // retry spacing.
    ASSERT_TRUE(eventually([&] { return world.relay.connected(); }, 10s));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
    // Attempts are at most three seconds apart; the margin is for a loaded machine.
    EXPECT_LT(seconds, 4.5);
    // Two connect lines: the first connection and the reconnection.
    EXPECT_EQ(world.log_count("relais connecte : localhost"), 2u);

    // Subscribed again: a new phone is answered.
    auto phone = world.phone({broker_row(config)});
    ASSERT_TRUE(phone->connect());
    EXPECT_TRUE(phone->handshake());
}

// A broker that rejects anonymous clients. Two matching log lines show that the relay logs each
// refusal and tries again.
TEST(RelayBroker, ARefusingBrokerIsLoggedAndRetried) {
    Mosquitto broker({.anonymous = false});
    BrokerWorld world({row("localhost", broker.tcp_port())});
    world.relay.start();
    // A count of at least two only holds if a failed attempt is followed by a fresh one.
    ASSERT_TRUE(
        eventually([&] { return world.log_count("relais refuse par localhost : 5") >= 2; }, 8s));
    EXPECT_FALSE(world.relay.connected());
}

TEST(RelayBroker, AnUnreachableBrokerLogsNothingAndIsRetried) {
    // Nothing listens on this port at first, so each attempt fails at the TCP level.
    const int port = sorvanel::testing::free_port();
    BrokerWorld world({row("localhost", port)});
    world.relay.start();
    EXPECT_FALSE(eventually([&] { return world.relay.connected(); }, 1500ms));
    // An unreachable broker adds no log line.
    EXPECT_TRUE(world.log().empty());
    // A broker started later on the same port is found by the ongoing retries.
    Mosquitto broker({.tcp_port = port});
    EXPECT_TRUE(eventually([&] { return world.relay.connected(); }, 8s));
    EXPECT_EQ(world.log(), std::vector<std::string>{"relais connecte : localhost"});
}

// A socket that completes TCP connections and then says nothing.
class SilentBroker {
public:
    // The zeroed address leaves the port at 0, so the system picks a free loopback port, which
    // getsockname reads back. The socket listens and never accepts, so clients complete TCP into
    // the backlog of 16 and then hear nothing.
    SilentBroker() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // Closing the listening socket ends the backlog.
    ~SilentBroker() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Three rows reach the silent port by plain TCP, by TLS to an address and by secure websockets,
// and one more reaches a live broker. The live link must work regardless, and stop must not wait
// on the three that hang.
TEST(RelayBroker, TheOtherBrokersServeAndStopReturnsPromptlyWhileBrokersNeverAnswer) {
    SilentBroker silent;
    Mosquitto live;
    const Json live_row = row("127.0.0.1", live.tcp_port());
    BrokerWorld world({row("localhost", silent.port()),
                       row("127.0.0.1", silent.port(), "tcp", true),
                       row("localhost", silent.port(), "websockets", true), live_row});
    world.relay.start();
    ASSERT_TRUE(eventually([&] { return world.relay.connected(); }));
    std::this_thread::sleep_for(200ms); // let the silent connections reach their wait

    auto phone = world.phone({broker_row(live_row)});
    ASSERT_TRUE(phone->connect());
    ASSERT_TRUE(phone->handshake());
    phone->send({{"t", "ping"}, {"n", 1}});
    const auto reply = phone->reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message["n"], 1);

    auto began = std::chrono::steady_clock::now();
    world.relay.stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Stopping within two seconds despite three connections stuck waiting on a broker that never
    // answers.
    EXPECT_LT(seconds, 2.0);
    EXPECT_FALSE(world.relay.connected());
    // After stop, no broker is listed as online, not even the live one.
    EXPECT_TRUE(world.relay.online().empty());
}

} // namespace
} // namespace sorvanel::relay
