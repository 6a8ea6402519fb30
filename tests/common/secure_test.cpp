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

// Each system computes the digests with its own library; the published test vectors hold them
// to the same answers.
TEST(Secure, DigestsMatchThePublishedVectors) {
    struct Case {
        std::string (*digest)(std::string_view);
        std::string input;
        std::string hex;
    };
    const Case cases[] = {
        {sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {sha1, std::string(1000, 'a'), "291e9a6c66994949b57ba5e650361e98fc36b1ba"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex_encode(c.digest(c.input)), c.hex) << c.input.size() << " bytes";
}

} // namespace
} // namespace sorvanel
