// The local addresses the welcome window offers: which are dropped and in what order.

#include "ui/lan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

TEST(LanAddress, TheHostNameWhenNoAddressIsUsable) {
    // A host name that does not resolve: only the outgoing address could come, and this
    // sandbox may have none; either way the answer is an address a phone can type.
    const std::string address = lan_address(8765, "sorvanel-test-host.invalid");
    const auto found = lan_addresses(8765, "sorvanel-test-host.invalid");
    EXPECT_EQ(address, found.empty() ? "http://sorvanel-test-host.invalid:8765" : found.front());
}

} // namespace
} // namespace sorvanel::ui
