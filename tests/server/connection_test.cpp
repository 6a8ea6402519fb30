#include "server/raw_client.h"
#include "server/server_world.h"
#include "server/silent_sockets.h"
#include "server/tunables.h"
#include "support/eventually.h"
#include "support/process_usage.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvanel::testing {
namespace {

using ::testing::HasSubstr;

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
    ASSERT_EQ(phone.text(), R"({"auth": true, "busy": false})");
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

} // namespace
} // namespace sorvanel::testing
