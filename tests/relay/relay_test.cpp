/*
 * Exercises the relay that carries phone traffic through public MQTT brokers, using RelayDesk,
 * whose brokers, clock and handler calls are under the test's control, and PhoneCrypto, which
 * plays the phone's side of the cryptography. A test starts the relay, delivers payloads on a
 * chosen broker index, then reads what each broker published or what the handler was called with.
 * Handshakes are sealed under the room box derived from the desk key, and later traffic under a
 * per-session box with counters. The tests cover broker rows, the handshake, deduplication across
 * brokers, counters, size bounds, rekey and handshake throttles, session-table eviction and
 * shutdown.
 */
#include "common/encoding.h"
#include "relay/tunables.h"
#include "relay_desk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace sorvanel::relay {
namespace {

using sorvanel::testing::PhoneCrypto;
using testing::RelayDesk;

// Returns value minus k in BigNum hex form. k is written with to_string and parsed by from_hex, so
// it reads as the same number only while k is below 10. The tests pass 1 and 2: DH_P()−1 must be
// refused and DH_P()−2 accepted.
std::string hex_minus(const BigNum& value, unsigned long k) {
    BigNum out;
    BN_sub(out.get(), value.get(), BigNum::from_hex(std::to_string(k))->get());
    return out.hex();
}

// Garbage that opens under neither box, from a session id of the caller's choice.
std::string garbage(const std::string& sid, std::size_t size) {
    // The session id leads the payload and 'g' fills the rest up to size bytes. size must be at
    // least sid.size(), or the subtraction wraps around.
    std::string payload = sid + std::string(size - sid.size(), 'g');
    return payload;
}

// Counts the payloads this broker published that the phone can open under the room box and whose
// "t" is "rekey". Payloads that do not open count for nothing, so replies meant for other phones
// never add to it.
std::size_t rekeys_for(const RelayDesk& desk, std::size_t broker, const PhoneCrypto& phone) {
    std::size_t count = 0;
    for (const std::string& payload : desk.brokers.at(broker)->payloads()) {
        auto message = phone.open_room(payload);
        count += message && (*message)["t"] == "rekey";
    }
    return count;
}

TEST(Relay, ConnectsSubscribesAndReportsEachBroker) {
    RelayDesk desk;
    // t0() stays 0.0 until start(), then takes the clock's wall time.
    EXPECT_EQ(desk.relay.t0(), 0.0);
    desk.relay.start();
    EXPECT_EQ(desk.relay.t0(), desk.clock.wall());
    ASSERT_EQ(desk.brokers.size(), 3u);
    for (const auto& broker : desk.brokers) {
        EXPECT_TRUE(broker->started);
        EXPECT_TRUE(broker->subscriptions.empty());
        // Every client id carries the fixed prefix and has 24 characters in all.
        EXPECT_TRUE(broker->client_id.starts_with("sorvanel-pc-"));
        EXPECT_EQ(broker->client_id.size(), 24u);
    }
    EXPECT_FALSE(desk.relay.connected());

    // connected(0) is a successful connection and any other code a refusal. Here b comes up, and c
    // is refused with 5: that shows in the log line and leaves c without a subscription.
    desk.brokers[1]->events.connected(0);
    desk.brokers[2]->events.connected(5);
    EXPECT_TRUE(desk.relay.connected());
    // online() lists only the hosts of connected brokers, so neither a nor the refused c appears.
    EXPECT_EQ(desk.relay.online(), std::vector<std::string>{"b"});
    EXPECT_EQ(desk.brokers[1]->subscriptions, std::vector<std::string>{desk.relay.up()});
    EXPECT_TRUE(desk.brokers[2]->subscriptions.empty());
    EXPECT_EQ(desk.log_lines(),
              (std::vector<std::string>{"relais connecte : b", "relais refuse par c : 5"}));

    // Every connection renews the subscription.
    desk.brokers[1]->events.lost();
    EXPECT_FALSE(desk.relay.connected());
    desk.brokers[1]->events.connected(0);
    // After lost() and a second connected(0), b holds two entries, one per successful connect.
    EXPECT_EQ(desk.brokers[1]->subscriptions.size(), 2u);
    // Both topics embed the room derived from the decoded desk key and differ only in their last
    // segment.
    const std::string room = room_of(unb64u(desk.key));
    EXPECT_EQ(desk.relay.up(), "sorvanel/" + room + "/up");
    EXPECT_EQ(desk.relay.down(), "sorvanel/" + room + "/down");
}

TEST(Relay, AHostServedByTwoRowsStaysOnlineWhileEitherIsConnected) {
    // Two rows name host h (tcp and websockets) and one names k; online() reports each host once.
    RelayDesk desk({Json::array({"h", 8883, "tcp"}), Json::array({"h", 443, "websockets"}),
                    Json::array({"k", 8883, "tcp"})});
    desk.start();
    EXPECT_EQ(desk.relay.online(), (std::vector<std::string>{"h", "k"}));
    // Losing broker 0 twice counts no more than once: h stays online through broker 1.
    desk.brokers[0]->events.lost();
    desk.brokers[0]->events.lost();
    desk.brokers[2]->events.lost();
    EXPECT_TRUE(desk.relay.connected());
    EXPECT_EQ(desk.relay.online(), std::vector<std::string>{"h"});
    desk.brokers[1]->events.lost();
    EXPECT_FALSE(desk.relay.connected());
    // Two connects followed by one lost leave the relay disconnected, so a broker's state is a
    // flag, not a count of connects.
    desk.brokers[1]->events.connected(0);
    desk.brokers[1]->events.connected(0);
    desk.brokers[1]->events.lost();
    EXPECT_FALSE(desk.relay.connected());
}

TEST(Relay, ABadRowIsReportedAndTheOthersWorkOn) {
    RelayDesk desk({Json::array({"a", 1883, "tcp"}), Json::array({"bad", "x", "tcp"}),
                    Json::array({"c", 1, "udp"}), Json("lone")});
    desk.relay.start();
    // Only the row for a becomes a broker. Each rejected row is logged with its error, and the
    // relay goes on.
    EXPECT_EQ(desk.brokers.size(), 1u);
    EXPECT_EQ(desk.log_lines(),
              (std::vector<std::string>{
                  "relais bad : ValueError: port invalide : x",
                  "relais c : ValueError: transport inconnu : udp",
                  "relais lone : ValueError: ligne de relais attendue : [hote, port, transport, "
                  "chemin, tls]"}));
    // brokers() still returns all four configured rows, the invalid ones included.
    EXPECT_EQ(desk.relay.brokers().size(), 4u);
}

TEST(Relay, BrokerRows) {
    // relay_rows yields nothing for an empty array, for null or for a value that is not an array.
    EXPECT_TRUE(relay_rows(Json::array()).empty());
    EXPECT_TRUE(relay_rows(Json()).empty());
    EXPECT_TRUE(relay_rows(Json("x")).empty());
    EXPECT_EQ(relay_rows(Json::parse(R"([["h", 1, "tcp"]])")).size(), 1u);
    // An empty row list falls back to the three BROKERS() defaults.
    EXPECT_EQ(RelayDesk(std::vector<Json>{}).relay.brokers(), BROKERS());
    ASSERT_EQ(BROKERS().size(), 3u);

    struct Case {
        const char* row;
        const char* uri; // nothing for a row that cannot be a broker
    };
    // TLS is on unless the fifth element is JSON false; 0 still gives ssl. Websockets paths gain a
    // leading slash, and an absent path is left out. Ports must be integers in 1..65535, so
    // booleans and fractions fail. The host must be non-empty, the transport tcp or websockets and
    // the path a string or null. A row has three to five elements.
    const Case cases[] = {
        {R"(["h", 8883, "tcp"])", "ssl://h:8883"},
        {R"(["h", 1883, "tcp", null, false])", "tcp://h:1883"},
        {R"(["h", 1883, "tcp", "", 0])", "ssl://h:1883"},
        {R"(["h", 443, "websockets", "/mqtt"])", "wss://h:443/mqtt"},
        {R"(["h", 80, "websockets", "mqtt", false])", "ws://h:80/mqtt"},
        {R"(["h", 80, "websockets"])", "wss://h:80"},
        {R"(["h", 0, "tcp"])", nullptr},
        {R"(["h", 65536, "tcp"])", nullptr},
        {R"(["h", 1.5, "tcp"])", nullptr},
        {R"(["h", true, "tcp"])", nullptr},
        {R"(["", 1, "tcp"])", nullptr},
        {R"(["h", 1, "quic"])", nullptr},
        {R"(["h", 1, "websockets", 3])", nullptr},
        {R"(["h", 1])", nullptr},
        {R"(["h", 1, "tcp", null, true, 6])", nullptr},
    };
    // A null uri marks a row that must make broker_row throw Error. The other rows must map
    // through paho_uri to the expected text.
    for (const Case& c : cases) {
        const Json row = Json::parse(c.row);
        if (c.uri)
            EXPECT_EQ(paho_uri(broker_row(row)), c.uri) << c.row;
        else
            EXPECT_THROW(broker_row(row), Error) << c.row;
    }
    // The first and third defaults fix the built-in list's schemes, ports and paths.
    EXPECT_EQ(paho_uri(broker_row(BROKERS()[0])), "ssl://broker.emqx.io:8883");
    EXPECT_EQ(paho_uri(broker_row(BROKERS()[2])), "wss://mqtt.eclipseprojects.io:443/mqtt");
}

TEST(Relay, HandshakeMakesASessionThePhoneCanCheck) {
    RelayDesk desk;
    desk.start();
    PhoneCrypto phone = desk.phone();
    // The dh request goes in on broker 0, and the single reply must come out on that same broker,
    // on the down topic.
    desk.deliver(0, phone.dh_request());
    ASSERT_EQ(desk.brokers[0]->count(), 1u);
    EXPECT_EQ(desk.brokers[0]->published[0].first, desk.relay.down());
    auto opened = Box(unb64u(desk.key)).open(DOWN, desk.brokers[0]->payloads()[0]);
    ASSERT_TRUE(opened);
    const Json reply = Json::parse(opened->second);
    // The first 20 characters pin both the key order and the spaced style, with ": " and ", " as
    // separators.
    EXPECT_EQ(opened->second.substr(0, 20), R"({"t": "dh", "pub": ")");
    std::vector<std::string> names;
    for (const auto& [name, value] : reply.items())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"t", "pub", "id", "c", "to"}));
    for (const char* name : {"pub", "id", "c"}) {
        // pub, id and c must be lowercase hex digits only.
        const std::string digits = reply[name];
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // Numbers are written without leading zeros; "c" is a digest of fixed width.
    for (const char* name : {"pub", "id"})
        EXPECT_NE(reply[name].get<std::string>()[0], '0');
    EXPECT_EQ(reply["c"].get<std::string>().size(), 64u);
    EXPECT_EQ(reply["to"], phone.sid_text());
    // id must equal the DH public value computed from RelayDesk::IDENTITY's secret.
    EXPECT_EQ(reply["id"], dh_public(identity_secret(RelayDesk::IDENTITY)).hex());
    EXPECT_TRUE(phone.accept(reply));

    // The first sealed message reaches the handler with a fresh record. It has counter 0 and is
    // not yet authenticated. It is stamped with the wall time and holds the phone's public value
    // and the stored dh reply. via() names the broker that carried the message.
    desk.deliver(0, phone.seal(Json::array({"e"})));
    ASSERT_EQ(desk.call_count(), 1u);
    EXPECT_EQ(desk.calls[0].message, Json::array({"e"}));
    auto record = std::static_pointer_cast<RelaySession>(desk.calls[0].record);
    EXPECT_EQ(record->n, 0);
    EXPECT_FALSE(record->authed);
    EXPECT_EQ(record->at, desk.clock.wall());
    EXPECT_EQ(record->phone_pub, phone.pub());
    EXPECT_EQ(record->dh_reply, reply);
    EXPECT_EQ(record->via(), "a");
}

TEST(Relay, APhoneWithAnotherIdentityOrAlteredConfirmationRefusesTheReply) {
    RelayDesk desk;
    desk.start();
    // A phone given the fingerprint of a freshly made identity cannot confirm the desk's reply.
    PhoneCrypto wrong_id(desk.key, fingerprint(new_identity()));
    EXPECT_FALSE(desk.handshake(wrong_id));
    PhoneCrypto phone = desk.phone();
    desk.deliver(0, phone.dh_request());
    Json reply = *phone.open_room(desk.brokers[0]->payloads().back());
    Json altered = reply;
    // Zeroing the 64-digit confirmation makes accept fail. The untouched reply is still accepted
    // afterwards, so one failed check does not spoil the next.
    altered["c"] = std::string(64, '0');
    EXPECT_FALSE(phone.accept(altered));
    EXPECT_TRUE(phone.accept(reply));
}

TEST(Relay, OneMessageThroughThreeBrokersReachesTheHandlerOnceAndRepliesThroughTheFirst) {
    RelayDesk desk;
    desk.start();
    PhoneCrypto phone = desk.phone();
    ASSERT_TRUE(desk.handshake(phone));
    const std::size_t before_a = desk.brokers[0]->count();
    const std::string payload = phone.seal({{"t", "ping"}});
    // The same sealed payload arrives via b, a and c. Only the first copy, via b, reaches the
    // handler, and the record keeps b as its route.
    desk.deliver(1, payload);
    desk.deliver(0, payload);
    desk.deliver(2, payload);
    ASSERT_EQ(desk.call_count(), 1u);
    EXPECT_EQ(desk.calls[0].record->via(), "b");

    // On the way out, the handler's "to" is replaced by the phone's sid, and the non-ASCII value
    // passes through.
    desk.calls[0].reply({{"t", "pong"}, {"to", "someone else"}, {"x", "é"}});
    // The reply goes out only through b, the broker that carried the first copy.
    EXPECT_EQ(desk.brokers[0]->count(), before_a);
    EXPECT_EQ(desk.brokers[2]->count(), 0u);
    ASSERT_EQ(desk.brokers[1]->count(), 1u);
    auto answer = phone.open_session(desk.brokers[1]->payloads()[0]);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Json({{"t", "pong"}, {"to", phone.sid_text()}, {"x", "é"}}));
    auto raw = Box(std::string(32, 0)).open(DOWN, desk.brokers[1]->payloads()[0]);
    EXPECT_FALSE(raw);
}

TEST(Relay, RepliesAreSpacedUtf8JsonWithFreshNonces) {
    RelayDesk desk;
    desk.start();
    PhoneCrypto phone = desk.phone();
    ASSERT_TRUE(desk.handshake(phone));
    desk.deliver(0, phone.seal({{"t", "ping"}}));
    ASSERT_EQ(desk.call_count(), 1u);
    desk.calls[0].reply({{"t", "n"}, {"v", "é"}});
    desk.calls[0].reply({{"t", "n"}, {"v", "é"}});
    auto sent = desk.brokers[0]->payloads();
    ASSERT_EQ(sent.size(), 3u);
    // sent[0] is the dh reply. The first 12 bytes of the two identical replies differ, so each
    // reply gets its own nonce.
    EXPECT_NE(sent[1].substr(0, 12), sent[2].substr(0, 12));
    // The phone's reading of the object, written back in the relay's form, has the length of
    // the sealed text: non-ASCII travels as UTF-8, not as escapes.
    const std::string text = "{\"t\": \"n\", \"v\": \"é\", \"to\": \"" + phone.sid_text() + "\"}";
    EXPECT_EQ(json_text(*phone.open_session(sent[1]), JsonStyle::SpacedUtf8), text);
    // The payload is nonce, tag and plaintext with nothing added; "é" counts as two UTF-8 bytes in
    // text.size().
    EXPECT_EQ(sent[1].size(), NONCE + TAG + text.size());
}

// The phone keeps the highest counter it had from its session: a reply recorded off the public
// broker and played to it again, however many replies later, is then refused.
TEST(Relay, RepliesOfASessionCarryItsOwnPrefixAndACounterAcrossBrokers) {
    RelayDesk desk;
    desk.start();
    PhoneCrypto first = desk.phone(), second = desk.phone();
    // Both phones handshake on broker 0. first then sends via a and b, and second via c, which
    // makes three handler calls, two of them for first.
    ASSERT_TRUE(desk.handshake(first, 0));
    ASSERT_TRUE(desk.handshake(second, 0));
    desk.deliver(0, first.seal({{"t", "ping"}}));
    desk.deliver(1, first.seal({{"t", "ping"}}));
    desk.deliver(2, second.seal({{"t", "ping"}}));
    ASSERT_EQ(desk.call_count(), 3u);
    // Each call replies twice, so first's session sends four replies through a and b, and second's
    // session sends two.
    for (int i = 0; i < 2; ++i)
        for (std::size_t call : {0, 1, 2})
            desk.calls[call].reply({{"t", "pong"}});
    // Collects and sorts the nonce of every published payload this phone's session opens. Under
    // one prefix, the big-endian counter decides the order.
    auto replies = [&](const PhoneCrypto& phone) {
        std::vector<std::string> nonces;
        for (const auto& broker : desk.brokers)
            for (const std::string& payload : broker->payloads())
                if (phone.open_session(payload))
                    nonces.push_back(payload.substr(0, NONCE));
        std::sort(nonces.begin(), nonces.end());
        return nonces;
    };
    const auto ones = replies(first), twos = replies(second);
    ASSERT_EQ(ones.size(), 4u);
    ASSERT_EQ(twos.size(), 2u);
    const std::string prefix = ones[0].substr(0, 8);
    // first's nonces are its 8-byte prefix followed by counters 0 to 3 as 4 big-endian bytes. The
    // one sequence is shared by both brokers.
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(hex_encode(ones[i]),
                  hex_encode(prefix + std::string{'\0', '\0', '\0'} + static_cast<char>(i)));
    // The prefix is not the phone's sid. second's session has a prefix of its own, and its counter
    // starts again at 0.
    EXPECT_NE(prefix, first.sid());
    EXPECT_NE(twos[0].substr(0, 8), prefix);
    EXPECT_EQ(twos[0].substr(8), std::string("\0\0\0\0", 4));
}

TEST(Relay, CountersOnlyMoveForward) {
    RelayDesk desk;
    desk.start();
    PhoneCrypto phone = desk.phone();
    ASSERT_TRUE(desk.handshake(phone));
    struct Step {
        std::uint32_t counter;
        std::string plaintext;
        bool handled;
    };
    const Step steps[] = {
        {0, "[\"e\"]", true},           // the first message may carry 0
        {0, "[\"e\"]", false},          // replay
        {5, "not json", false},         // dropped, but the counter moves to 5
        {4, "[\"s\", 1, 0]", false},    // below the last accepted counter
        {5, "[\"s\", 1, 0]", false},    // equal to it
        {6, "{\"t\": \"ping\"}", true}, //
        {0xffffffff, "[1]", true},      // the largest counter
        {0xffffffff, "[1]", false},
    };
    std::size_t handled = 0;
    // Each step seals its plaintext under the chosen counter on broker 0. The handler count must
    // rise exactly at the steps marked handled.
    for (const Step& step : steps) {
        desk.deliver(0, phone.seal_raw(step.counter, step.plaintext));
        handled += step.handled;
        EXPECT_EQ(desk.call_count(), handled) << step.counter << " " << step.plaintext;
    }
}

TEST(Relay, PayloadBounds) {
    // Out-of-bounds payloads are dropped unread; examined ones from an unknown session open
    // under neither box and get a "rekey".
    struct Case {
        std::size_t size;
        bool examined;
    };
    // Sizes 10 and 44 are below the accepted range and 20000 is past it; 45 and 19999 are
    // examined.
    for (const Case& c : {Case{44, false}, Case{45, true}, Case{19999, true}, Case{20000, false},
                          Case{10, false}}) {
        RelayDesk desk;
        desk.start();
        PhoneCrypto phone = desk.phone();
        desk.deliver(0, garbage(phone.sid(), c.size));
        EXPECT_EQ(rekeys_for(desk, 0, phone), c.examined ? 1u : 0u) << c.size;
    }

    RelayDesk desk;
    desk.start();
    PhoneCrypto phone = desk.phone();
    ASSERT_TRUE(desk.handshake(phone));
    // With its quotes, this plaintext is 19999 − 44 characters long. The next one, a single
    // character longer under counter 2, is dropped before the handler.
    const std::string fits = "\"" + std::string(19999 - 44 - 2, 'z') + "\"";
    desk.deliver(0, phone.seal_raw(1, fits));
    EXPECT_EQ(desk.call_count(), 1u);
    desk.deliver(0, phone.seal_raw(2, "\"" + std::string(20000 - 44 - 2, 'z') + "\""));
    EXPECT_EQ(desk.call_count(), 1u);
    // A small message with counter 3 still gets through, and the JSON number 1 arrives as such.
    desk.deliver(0, phone.seal_raw(3, "1"));
    EXPECT_EQ(desk.call_count(), 2u);
    EXPECT_EQ(desk.calls[1].message, 1);
}

TEST(Relay, RekeyAtMostEveryThreeSecondsPerSession) {
    RelayDesk desk;
    desk.start();
    PhoneCrypto phone = desk.phone();
    // Five unreadable payloads at one instant, spread over the three brokers, yield a single rekey
    // in all. The throttle is per session, not per broker.
    for (int i = 0; i < 5; ++i)
        desk.deliver(i % 3, garbage(phone.sid(), 100));
    EXPECT_EQ(rekeys_for(desk, 0, phone) + rekeys_for(desk, 1, phone) + rekeys_for(desk, 2, phone),
              1u);
    // 2.9 s after the first rekey no rekey is sent; at 3.0 s the second one is.
    desk.clock.advance(2.9);
    desk.deliver(0, garbage(phone.sid(), 100));
    EXPECT_EQ(rekeys_for(desk, 0, phone), 1u);
    desk.clock.advance(0.1);
    desk.deliver(0, garbage(phone.sid(), 100));
    EXPECT_EQ(rekeys_for(desk, 0, phone), 2u);

    // A known session that sends something unreadable is not asked to rekey.
    ASSERT_TRUE(desk.handshake(phone, 1));
    desk.clock.advance(5);
    desk.deliver(1, garbage(phone.sid(), 100));
    EXPECT_EQ(rekeys_for(desk, 1, phone), 0u);
}

// Garbage from a fresh session id each time, as fast as the broker carries it.
std::size_t rekeys_after_flood(RelayDesk& desk, std::uint32_t payloads, double seconds) {
    // The count taken here is subtracted at the end, so the result is whatever broker 0 published
    // during the flood and nothing earlier.
    const std::size_t before = desk.brokers[0]->count();
    for (std::uint32_t i = 0; i < payloads; ++i) {
        desk.deliver(
            0, garbage(std::string(4, 'x') + std::string(reinterpret_cast<char*>(&i), 4), 100));
        // The payloads are spread evenly, so the last one goes out just before `seconds` have
        // passed.
        desk.clock.advance(seconds / payloads);
    }
    return desk.brokers[0]->count() - before;
}

TEST(Relay, StrangersCannotMakeTheComputerPublishOneRekeyPerPayload) {
    RelayDesk desk;
    desk.start();
    // Across one REKEY_WINDOW, 5000 fresh session ids get at most MAX_REKEYS rekeys, and the
    // following window is held to the same bound.
    EXPECT_LE(rekeys_after_flood(desk, 5000, REKEY_WINDOW), MAX_REKEYS);
    EXPECT_LE(rekeys_after_flood(desk, 5000, REKEY_WINDOW), MAX_REKEYS) << "every window alike";
}

TEST(Relay, AFloodOfOtherSessionsDoesNotResetASessionsThrottle) {
    RelayDesk desk;
    desk.start();
    PhoneCrypto phone = desk.phone();
    // The phone's first garbage gets a rekey. After a flood lasting REKEY_INTERVAL − 0.1 s, its
    // next garbage is still within its own interval. The many new sids of the flood did not clear
    // that phone's timestamp.
    desk.deliver(0, garbage(phone.sid(), 100));
    rekeys_after_flood(desk, 5000, REKEY_INTERVAL - 0.1);
    desk.deliver(0, garbage(phone.sid(), 100));
    EXPECT_EQ(rekeys_for(desk, 0, phone), 1u);
    desk.clock.advance(REKEY_WINDOW);
    desk.deliver(0, garbage(phone.sid(), 100));
    EXPECT_EQ(rekeys_for(desk, 0, phone), 2u) << "and a phone that needs one still gets it";
}

TEST(Relay, RepeatedDhGetsTheStoredReplyAndAnotherKeyGetsNothing) {
    RelayDesk desk;
    desk.start();
    PhoneCrypto phone = desk.phone();
    const std::string request = phone.dh_request();
    // The same dh request on a and c gives two publications that differ in bytes yet open to the
    // same JSON. The stored reply goes out again under a new seal.
    desk.deliver(0, request);
    desk.deliver(2, request);
    ASSERT_EQ(desk.brokers[0]->count(), 1u);
    ASSERT_EQ(desk.brokers[2]->count(), 1u);
    const std::string first = desk.brokers[0]->payloads()[0];
    const std::string again = desk.brokers[2]->payloads()[0];
    EXPECT_NE(first, again);
    EXPECT_EQ(phone.open_room(first), phone.open_room(again));

    PhoneCrypto other = desk.phone();
    // A second dh from the same sid, carrying another phone's public value, gets no answer, and
    // the first reply stays valid.
    desk.deliver(1, phone.seal_room(1, Json{{"t", "dh"}, {"pub", other.pub().hex()}}.dump()));
    EXPECT_EQ(desk.brokers[1]->count(), 0u);
    EXPECT_TRUE(phone.accept(*phone.open_room(first)));
}

TEST(Relay, TheThirtyFirstHandshakeInTenSecondsIsIgnored) {
    RelayDesk desk;
    desk.start();
    std::vector<PhoneCrypto> phones;
    // Each accepted handshake comes 0.1 s after the last, so MAX_HANDSHAKES of them span
    // 0.1·MAX_HANDSHAKES seconds.
    for (std::size_t i = 0; i < MAX_HANDSHAKES; ++i) {
        phones.push_back(desk.phone());
        ASSERT_TRUE(desk.handshake(phones.back())) << i;
        desk.clock.advance(0.1);
    }
    PhoneCrypto late = desk.phone();
    EXPECT_FALSE(desk.handshake(late));
    // Stored replies cost nothing and count for nothing.
    desk.deliver(1, phones[0].dh_request());
    EXPECT_EQ(desk.brokers[1]->count(), 1u);
    // This advance brings the clock to HANDSHAKE_WINDOW − 0.05 s after the first handshake, still
    // inside its window. The next 0.1 s puts it 0.05 s past, the first handshake leaves the
    // window, and late gets through.
    desk.clock.advance(HANDSHAKE_WINDOW - 0.1 * MAX_HANDSHAKES - 0.05);
    EXPECT_FALSE(desk.handshake(late));
    desk.clock.advance(0.1);
    EXPECT_TRUE(desk.handshake(late));
}

TEST(Relay, BadPublicValuesAreIgnored) {
    const std::string p = DH_P().hex();
    // The refused values are 1 and P−1, 0, P itself, a longer number, a sign, a 0x prefix, an
    // empty or non-hex string, a JSON number, a missing pub (Json() leaves it out) and an array.
    const Json cases[] = {"1",    hex_minus(DH_P(), 1), "0", p, "1" + p, "-5", "0x05", "", "zz", 5,
                          Json(), Json::array({"2"})};
    for (const Json& pub : cases) {
        RelayDesk desk;
        desk.start();
        PhoneCrypto phone = desk.phone();
        Json request{{"t", "dh"}};
        if (!pub.is_null())
            request["pub"] = pub;
        // Each request is sealed under the room box with counter 0 in a fresh desk, so no earlier
        // handshake affects it.
        desk.deliver(0, phone.seal_room(0, request.dump()));
        EXPECT_EQ(desk.brokers[0]->count(), 0u) << request.dump();
    }
    // The bounds themselves, in either case and any width.
    std::string upper = hex_minus(DH_P(), 2);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Accepted are 2, P−2 in upper case, and 3 behind 600 leading zeros. The range is 2 to P−2,
    // whatever the case or width.
    for (const std::string& pub : {std::string("2"), upper, std::string(600, '0') + "3"}) {
        RelayDesk desk;
        desk.start();
        PhoneCrypto phone = desk.phone();
        desk.deliver(0, phone.dh_request(pub));
        EXPECT_EQ(desk.brokers[0]->count(), 1u) << pub;
    }
}

TEST(Relay, OnlyDhOpensUnderTheRoomBox) {
    RelayDesk desk;
    desk.start();
    PhoneCrypto phone = desk.phone();
    // A ping, a bare array, non-JSON text and "DH" in capitals are all sealed under the room box,
    // yet none gets a reply or reaches the handler.
    for (const char* text : {R"({"t": "ping"})", R"(["dh"])", "not json", R"({"t": "DH"})"})
        desk.deliver(0, phone.seal_room(0, text));
    EXPECT_EQ(desk.brokers[0]->count(), 0u);
    EXPECT_EQ(desk.call_count(), 0u);
}

TEST(Relay, UnauthenticatedSessionsMakeRoomByEvictingTheLeastRecentlyActive) {
    RelayDesk desk;
    desk.start();
    PhoneCrypto active = desk.phone();
    ASSERT_TRUE(desk.handshake(active));
    std::vector<PhoneCrypto> idle;
    // Many sessions made at one instant: the tie goes to the one created first.
    for (std::size_t i = 1; i < MAX_UNAUTHED; ++i) {
        if (i % MAX_HANDSHAKES == 0)
            desk.clock.advance(HANDSHAKE_WINDOW);
        idle.push_back(desk.phone());
        desk.deliver(1, idle.back().dh_request("2"));
    }
    desk.clock.advance(HANDSHAKE_WINDOW);
    // The ping makes active the most recently active session, so it is not the one evicted.
    desk.deliver(0, active.seal({{"t", "ping"}}));
    ASSERT_EQ(desk.call_count(), 1u);

    PhoneCrypto newcomer = desk.phone();
    // The newcomer needs a slot, so idle[0], the first made in the earliest batch, is evicted.
    ASSERT_TRUE(desk.handshake(newcomer, 2));
    // The first idle session is gone: it is asked to rekey. The second idle one is still known.
    desk.deliver(1, garbage(idle[0].sid(), 100));
    EXPECT_EQ(rekeys_for(desk, 1, idle[0]), 1u);
    desk.deliver(1, garbage(idle[1].sid(), 100));
    EXPECT_EQ(rekeys_for(desk, 1, idle[1]), 0u);
    desk.deliver(0, active.seal({{"t", "ping"}}));
    desk.deliver(2, newcomer.seal({{"t", "ping"}}));
    EXPECT_EQ(desk.call_count(), 3u);
}

// Anyone who has seen the QR code can run handshakes: however many, they never cost a paired
// phone its session, and sessions that never authenticated are bounded on their own.
TEST(Relay, AFloodOfHandshakesNeverEvictsAnAuthenticatedSession) {
    RelayDesk desk;
    desk.start();
    PhoneCrypto paired = desk.phone();
    ASSERT_TRUE(desk.handshake(paired));
    desk.deliver(0, paired.seal({{"t", "ping"}}));
    ASSERT_EQ(desk.call_count(), 1u);
    // Setting authed on the record directly marks the session authenticated without pairing.
    desk.calls[0].record->authed = true;

    std::vector<PhoneCrypto> strangers;
    // MAX_SESS + 10 stranger handshakes, batched under the handshake throttle, are more than the
    // table can hold.
    for (std::size_t i = 0; i < MAX_SESS + 10; ++i) {
        if (i % MAX_HANDSHAKES == 0)
            desk.clock.advance(HANDSHAKE_WINDOW);
        strangers.push_back(desk.phone());
        desk.deliver(1, strangers.back().dh_request("2"));
    }
    desk.deliver(0, paired.seal({{"t", "ping"}}));
    EXPECT_EQ(desk.call_count(), 2u) << "the paired phone's session is still there";
    // The strangers' oldest went first, to stay within their own bound.
    const std::size_t kept = MAX_UNAUTHED;
    desk.deliver(1, garbage(strangers[strangers.size() - kept - 1].sid(), 100));
    EXPECT_EQ(rekeys_for(desk, 1, strangers[strangers.size() - kept - 1]), 1u);
    desk.deliver(1, garbage(strangers[strangers.size() - kept].sid(), 100));
    EXPECT_EQ(rekeys_for(desk, 1, strangers[strangers.size() - kept]), 0u);
}

TEST(Relay, ATableFullOfAuthenticatedSessionsRefusesNewHandshakes) {
    RelayDesk desk;
    desk.start();
    std::vector<PhoneCrypto> phones;
    // MAX_SESS phones each handshake, ping once and are marked authenticated, which fills the
    // table.
    for (std::size_t i = 0; i < MAX_SESS; ++i) {
        if (i % MAX_HANDSHAKES == 0)
            desk.clock.advance(HANDSHAKE_WINDOW);
        phones.push_back(desk.phone());
        ASSERT_TRUE(desk.handshake(phones.back())) << i;
        desk.deliver(0, phones.back().seal({{"t", "ping"}}));
        desk.calls.back().record->authed = true;
    }
    desk.clock.advance(HANDSHAKE_WINDOW);
    PhoneCrypto newcomer = desk.phone();
    // With no unauthenticated session to evict, the newcomer is refused, while phones[0] still
    // reaches the handler.
    EXPECT_FALSE(desk.handshake(newcomer));
    desk.deliver(0, phones[0].seal({{"t", "ping"}}));
    EXPECT_EQ(desk.call_count(), MAX_SESS + 1);
}

// A phone still paired keeps its session when the others' tokens are gone.
TEST(Relay, ForgettingUnpairedTokensUnauthenticatesOnlyTheirSessions) {
    RelayDesk desk;
    desk.start();
    const std::vector<std::string> tokens = {"kept", "gone"};
    std::vector<PhoneCrypto> phones;
    for (const std::string& token : tokens) {
        phones.push_back(desk.phone());
        ASSERT_TRUE(desk.handshake(phones.back()));
        desk.deliver(0, phones.back().seal({{"t", "ping"}}));
        // Tokens are set directly on the records the handler received.
        desk.calls.back().record->tok = token;
        desk.calls.back().record->authed = true;
    }
    std::mutex state_lock;
    // forget_unpaired takes a guard over a lock made here and a predicate that tells which tokens
    // are still paired. Sessions whose token it rejects lose authed.
    desk.relay.forget_unpaired(control::StateGuard(state_lock),
                               [](const std::string& token) { return token == "kept"; });
    EXPECT_TRUE(desk.calls[0].record->authed);
    EXPECT_FALSE(desk.calls[1].record->authed);
}

TEST(Relay, AHandlerFailureIsLoggedAndTheSessionGoesOn) {
    RelayDesk desk;
    // The handler throws an Error for "boom" and a plain int for "int", and returns normally for
    // anything else.
    desk.on_call = [](const Json& message) {
        if (message == "boom")
            throw Error(ErrorKind::Value, "mauvais message");
        if (message == "int")
            throw 3;
    };
    desk.start();
    PhoneCrypto phone = desk.phone();
    ASSERT_TRUE(desk.handshake(phone));
    desk.deliver(0, phone.seal("boom"));
    desk.deliver(0, phone.seal("int"));
    desk.deliver(0, phone.seal("fine"));
    // All three messages reach the handler. An Error is logged with its kind and text, and any
    // other exception as RuntimeError with a fixed text.
    EXPECT_EQ(desk.call_count(), 3u);
    auto log = desk.log_lines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "relais erreur : ValueError: mauvais message");
    EXPECT_EQ(log.back(), "relais erreur : RuntimeError: erreur inconnue");
}

TEST(Relay, StopForgetsEverything) {
    RelayDesk desk;
    desk.start();
    PhoneCrypto phone = desk.phone();
    ASSERT_TRUE(desk.handshake(phone));
    desk.deliver(0, phone.seal({{"t", "ping"}}));
    ASSERT_EQ(desk.call_count(), 1u);
    // The record is watched through a weak_ptr. Once calls is cleared, only the saved reply
    // function still refers to it.
    std::weak_ptr<control::PhoneSession> record = desk.calls[0].record;
    control::ReplyFn reply = desk.calls[0].reply;
    desk.calls.clear();
    ASSERT_TRUE(desk.relay.connected());

    desk.relay.stop();
    EXPECT_FALSE(desk.relay.connected());
    EXPECT_TRUE(desk.relay.online().empty());
    // stop() stops the brokers in the order a, b, c.
    EXPECT_EQ(desk.stopped, (std::vector<std::string>{"a", "b", "c"}));
    // A reply kept by the session protocol keeps its record alive and sends nothing now.
    EXPECT_FALSE(record.expired());
    const std::size_t sent = desk.brokers[0]->count();
    // A reply made after stop publishes nothing.
    reply({{"t", "late"}});
    EXPECT_EQ(desk.brokers[0]->count(), sent);
    // Dropping the reply function releases the record's last owner, so it is freed.
    reply = nullptr;
    EXPECT_TRUE(record.expired());
    // A second stop() on a stopped relay must run without failing.
    desk.relay.stop();
}

} // namespace
} // namespace sorvanel::relay
