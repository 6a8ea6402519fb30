// The local addresses the welcome window offers: which are dropped and in what order.

#include "ui/lan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <optional>

namespace sorvanel::ui {
namespace {

using ::testing::Each;
using ::testing::EndsWith;
using ::testing::StartsWith;

TEST(OrderAddresses, DropsLoopbackAndLinkLocalSortsAsTextAndPuts100Last) {
    struct Case {
        std::vector<std::string> candidates;
        std::vector<std::string> ordered;
    };
    const std::vector<Case> cases = {
        {{"192.168.1.9", "192.168.1.10"}, {"192.168.1.10", "192.168.1.9"}},
        {{"100.64.0.2", "192.168.1.20", "10.0.0.5"}, {"10.0.0.5", "192.168.1.20", "100.64.0.2"}},
        {{"127.0.1.1", "169.254.3.4", "192.168.1.20"}, {"192.168.1.20"}},
        {{"192.168.1.20", "192.168.1.20", "127.0.0.1"}, {"192.168.1.20"}},
        {{"100.100.1.1", "100.64.0.2"}, {"100.100.1.1", "100.64.0.2"}},
        {{"127.0.0.1", "169.254.0.1"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(order_addresses(c.candidates), c.ordered)
            << ::testing::PrintToString(c.candidates);
}

TEST(LanAddresses, AddressesWithSchemeAndPort) {
    const auto addresses = lan_addresses(8765, "localhost");
    EXPECT_THAT(addresses, Each(StartsWith("http://")));
    EXPECT_THAT(addresses, Each(EndsWith(":8765")));
    EXPECT_THAT(addresses, Each(::testing::Not(StartsWith("http://127."))));
}

#ifdef __linux__
// What lan_address answers inside a network namespace of its own, where only a loopback
// interface that is down exists; nothing when the system refuses the namespace.
std::optional<std::string> lan_address_without_network(const std::string& host) {
    int result[2];
    if (::pipe(result) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        if (::unshare(CLONE_NEWNET) == 0) {
            const std::string address = lan_address(8765, host);
            (void)!::write(result[1], address.data(), address.size());
        }
        ::_exit(0);
    }
    ::close(result[1]);
    std::string address;
    char buffer[256];
    for (ssize_t got; (got = ::read(result[0], buffer, sizeof buffer)) > 0;)
        address.append(buffer, static_cast<std::size_t>(got));
    ::close(result[0]);
    ::waitpid(child, nullptr, 0);
    if (address.empty())
        return std::nullopt;
    return address;
}

TEST(LanAddress, TheHostNameWhenNoAddressIsUsable) {
    // "localhost" resolves to loopback only, and loopback never counts.
    const auto address = lan_address_without_network("localhost");
    if (!address)
        GTEST_SKIP() << "no network namespace allowed here";
    EXPECT_EQ(*address, "http://localhost:8765");
}

#endif // __linux__

} // namespace
} // namespace sorvanel::ui
