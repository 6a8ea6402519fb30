#include "common/encoding.h"
#include "common/errors.h"
#include "common/secure.h"

#include <gtest/gtest.h>

#include <set>

namespace sorvanel {
namespace {

TEST(Secure, RandomBytesDifferEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string bytes = secure_random_bytes(24);
        ASSERT_EQ(bytes.size(), 24u);
        seen.insert(bytes);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(base64url_encode(secure_random_bytes(24)).size(), 32u);
}

TEST(Secure, RandomBelowCoversTheRangeOnly) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        auto value = secure_random_below(10);
        ASSERT_LT(value, 10u);
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_THROW(secure_random_below(0), Error);
}

TEST(Secure, ConstantTimeEquality) {
    EXPECT_TRUE(equal_constant_time("123456", "123456"));
    EXPECT_TRUE(equal_constant_time("", ""));
    EXPECT_FALSE(equal_constant_time("123456", "123457"));
    EXPECT_FALSE(equal_constant_time("12345", "012345"));
    EXPECT_FALSE(equal_constant_time("", "0"));
}

} // namespace
} // namespace sorvanel
