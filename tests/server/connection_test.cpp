#include "server/raw_client.h"
#include "server/server_world.h"
#include "server/silent_sockets.h"
#include "server/tunables.h"
#include "support/eventually.h"
#include "support/process_usage.h"

#include <unistd.h>

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef __linux__
#include "server/network_namespace.h"
#endif

namespace sorvanel::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

struct Flood {
    const char* name;
    int addresses;
    int per_address;
    std::size_t held_at_most; // connections without a token the server may keep
};

class ConnectionFlood : public ::testing::TestWithParam<Flood> {};

// 1,100 silent sockets used to take a thread and a descriptor each, for as long as the attacker
// liked: new phones then went unanswered and prefs.json could no longer be written. The phone
// that drives sits on the flooding address, where it is the first to be pushed out if it counts.
TEST_P(ConnectionFlood, NeitherStarvesNewClientsNorOutlivesTheAttacker) {
    const Flood flood = GetParam();
    ASSERT_TRUE(room_for_sockets(4096));
    ServerWorld& world = ServerWorld::start();
    const std::vector<std::string> addresses = flood_addresses(flood.addresses);
    RawClient phone(world.port(), addresses.front());
    ASSERT_EQ(phone.upgrade()->status, 101);
    phone.send_frame(R"({"token": ")" + world.new_token() + R"("})");
    ASSERT_EQ(phone.text(), R"({"auth": true, "busy": false, "caps": ["present"]})");
    const auto held = [] { return ProcessUsage::of(::getpid()); };
    const ProcessUsage before = held();
    {
        SilentSockets silent(world.port(), addresses, flood.per_address);
        for (const std::string& from : {std::string("127.0.0.3"), addresses.back()}) {
            SCOPED_TRACE(from);
            RawClient fresh(world.port(), from);
            auto ping = fresh.request("GET", "/api/ping");
            ASSERT_TRUE(ping);
            EXPECT_EQ(ping->status, 200);
        }
        // Each held connection costs a thread; the client sockets are the test's own.
        const long flood_sockets = flood.addresses * flood.per_address;
        EXPECT_TRUE(eventually([&] {
            return held().threads - before.threads <= static_cast<long>(flood.held_at_most);
        })) << held().threads - before.threads
            << " connection threads";
        EXPECT_LE(held().descriptors - before.descriptors,
                  flood_sockets + static_cast<long>(flood.held_at_most));

        phone.send_frame(R"({"t": "ping", "i": 1})");
        EXPECT_EQ(phone.text(), R"({"t": "pong", "i": 1})");

        RawClient pairing(world.port(), "127.0.0.3");
        pairing.request("POST", "/api/pair/start", "{}");
        auto paired = pairing.request("POST", "/api/pair/confirm",
                                      R"({"code": ")" + world.shown_code() + R"("})");
        ASSERT_TRUE(paired);
        ASSERT_EQ(paired->status, 200);
        const std::string token = Json::parse(paired->body)["token"];
        EXPECT_THAT(read_file(world.home / "prefs.json"), HasSubstr(token));
    }
    EXPECT_TRUE(eventually([&] { return held().within(before); }))
        << "threads " << held().threads - before.threads << ", descriptors "
        << held().descriptors - before.descriptors << " above the start";
}

INSTANTIATE_TEST_SUITE_P(
    Silent, ConnectionFlood,
    ::testing::Values(Flood{"OneAddress", 1, 1100, server::MAX_ANONYMOUS_PER_ADDRESS},
                      Flood{"ManyAddresses", 100, 11, server::MAX_ANONYMOUS_CONNECTIONS}),
    [](const auto& info) { return std::string(info.param.name); });

// Advances the clock until the server gives the connection up; the server may not have begun
// to wait when the clock first moves, so one step alone would prove nothing.
bool closed_after_idle_deadline(ServerWorld& world, RawClient& client) {
    for (int step = 0; step < 20; ++step) {
        world.clock.advance(server::IDLE_DEADLINE + 1);
        if (client.closed_by_server(200))
            return true;
    }
    return false;
}

TEST(ConnectionDeadlines, SilenceBeforeARequestClosesTheConnection) {
    ServerWorld& world = ServerWorld::start();
    RawClient never(world.port());
    EXPECT_TRUE(closed_after_idle_deadline(world, never)) << "before the first request";

    RawClient once(world.port());
    EXPECT_EQ(once.request("GET", "/api/ping")->status, 200);
    EXPECT_TRUE(closed_after_idle_deadline(world, once)) << "between requests";

    // The wait starts again with each request.
    RawClient steady(world.port());
    for (int i = 0; i < 3; ++i) {
        world.clock.advance(server::IDLE_DEADLINE - 1);
        auto ping = steady.request("GET", "/api/ping");
        ASSERT_TRUE(ping) << "request " << i;
        EXPECT_EQ(ping->status, 200);
    }
}

#ifdef __linux__
// The server's connections on port that the system still holds open, counted by ss.
int established(int port) {
    const std::string command =
        "ss -Htn state established '( sport = :" + std::to_string(port) + " )' | wc -l";
    FILE* output = ::popen(command.c_str(), "r");
    int count = -1;
    if (output && std::fscanf(output, "%d", &count) != 1)
        count = -1;
    if (output)
        ::pclose(output);
    return count;
}

// A phone that leaves the Wi-Fi never closes its connection: nothing but the system's probes
// can tell, since the WebSocket of a paired phone may stay silent for as long as it likes.
TEST(ConnectionKeepAlive, APhoneThatLeftTheNetworkFreesItsConnection) {
    const bool ran = in_private_network([] {
        PeerNetwork phone_network;
        const std::string phone_side = phone_network.nsenter();
        ASSERT_EQ(
            std::system(("ip link add sv0 type veth peer name sv1 netns " + phone_network.id() +
                         " && ip addr add 10.89.0.1/24 dev sv0 && ip link set sv0 up && " +
                         phone_side + "ip link set sv1 address 02:00:00:00:89:02 && " + phone_side +
                         "ip addr add 10.89.0.2/24 dev sv1 && " + phone_side + "ip link set sv1 up")
                            .c_str()),
            0);
        ServerWorld& world = ServerWorld::start(Json{{"lissage", false}}, "0.0.0.0");
        std::unique_ptr<RawClient> phone;
        std::thread([&] {
            if (phone_network.enter())
                phone = std::make_unique<RawClient>(world.port(), "10.89.0.2", "10.89.0.1");
        }).join();
        ASSERT_TRUE(phone);
        ASSERT_EQ(phone->upgrade()->status, 101);
        phone->send_frame(R"({"token": ")" + world.new_token() + R"("})");
        ASSERT_EQ(phone->text(), R"({"auth": true, "busy": false, "caps": ["present"]})");
        ASSERT_EQ(established(world.port()), 1);

        // The phone's address goes, and the frames sent to it fall without an answer.
        ASSERT_EQ(std::system(("ip neigh replace 10.89.0.2 lladdr 02:00:00:00:89:02 dev sv0 nud "
                               "permanent && " +
                               phone_side + "ip addr flush dev sv1")
                                  .c_str()),
                  0);
        EXPECT_TRUE(eventually([&] { return established(world.port()) == 0; }, 90s));
    });
    if (!ran)
        GTEST_SKIP() << "no network namespace available";
}
#endif // __linux__

} // namespace
} // namespace sorvanel::testing
