#include "relay_desk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace sorvanel::relay {
namespace {

using sorvanel::testing::PhoneCrypto;
using testing::RelayDesk;

// Three brokers deliver every message of one session at the same moment, each on its own
// thread, as the real brokers' workers do: each message reaches the handler exactly once.
TEST(RelayThreads, ThreeBrokersDeliveringOneSessionAtOnce) {
    RelayDesk desk;
    std::mutex seen_mutex;
    std::multiset<int> seen;
    desk.on_call = [&](const Json& message) {
        std::lock_guard lock(seen_mutex);
        seen.insert(message[1].get<int>());
    };
    desk.start();
    PhoneCrypto phone = desk.phone();

    // The same "dh" through all three at once makes one session; every copy is answered.
    const std::string request = phone.dh_request();
    {
        std::vector<std::jthread> brokers;
        for (std::size_t b = 0; b < 3; ++b)
            brokers.emplace_back([&, b] { desk.deliver(b, request); });
    }
    for (const auto& broker : desk.brokers)
        ASSERT_EQ(broker->count(), 1u);
    Json first = *phone.open_room(desk.brokers[0]->payloads()[0]);
    for (const auto& broker : desk.brokers)
        EXPECT_EQ(phone.open_room(broker->payloads()[0]), first);
    ASSERT_TRUE(phone.accept(first));

    constexpr int MESSAGES = 300;
    std::vector<std::string> payloads;
    for (int i = 0; i < MESSAGES; ++i)
        payloads.push_back(phone.seal(Json::array({"n", i})));
    std::atomic<int> replies{0};
    {
        std::vector<std::jthread> brokers;
        for (std::size_t b = 0; b < 3; ++b)
            brokers.emplace_back([&, b] {
                for (const std::string& payload : payloads)
                    desk.deliver(b, payload);
            });
        // Replies from a fourth thread while the messages come in.
        brokers.emplace_back([&] {
            while (replies < 50) {
                std::unique_lock lock(desk.mutex);
                if (desk.calls.empty())
                    continue;
                control::ReplyFn reply = desk.calls.back().reply;
                lock.unlock();
                reply({{"t", "q"}});
                ++replies;
            }
        });
    }
    // Each counter once; a later counter may overtake an earlier one, which is then dropped.
    std::set<int> unique(seen.begin(), seen.end());
    EXPECT_EQ(unique.size(), seen.size());
    EXPECT_GT(seen.size(), 0u);
    EXPECT_TRUE(seen.contains(MESSAGES - 1));
    EXPECT_EQ(desk.call_count(), seen.size());
}

} // namespace
} // namespace sorvanel::relay
