#include "common/encoding.h"
#include "common/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvanel {
namespace {

TEST(Encoding, KnownVectors) {
    struct Case {
        std::string bytes, standard, url, hex;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"f", "Zg==", "Zg", "66"},
        {"fo", "Zm8=", "Zm8", "666f"},
        {"foo", "Zm9v", "Zm9v", "666f6f"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy", "666f6f626172"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/", "-_-_", "fbffbf"},
        {std::string("\x00\x01", 2), "AAE=", "AAE", "0001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.standard);
        EXPECT_EQ(base64url_encode(c.bytes), c.url);
        EXPECT_EQ(hex_encode(c.bytes), c.hex);
        EXPECT_EQ(base64_decode(c.standard), c.bytes);
        EXPECT_EQ(base64_decode(c.url), c.bytes);
        EXPECT_EQ(hex_decode(c.hex), c.bytes);
    }
}

TEST(Encoding, FormEncoding) {
    const std::pair<std::string, std::string> cases[] = {
        {"Mon PC", "Mon+PC"},
        {"192.168.1.5:8765", "192.168.1.5%3A8765"},
        {"a_b.c-d~e", "a_b.c-d~e"},
        {"Été&=+/", "%C3%89t%C3%A9%26%3D%2B%2F"},
        {"wss://h:8884/mqtt ws://l:9001", "wss%3A%2F%2Fh%3A8884%2Fmqtt+ws%3A%2F%2Fl%3A9001"},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(form_encode(text), encoded) << text;
}

TEST(Encoding, BadInputIsAValueError) {
    for (const char* text : {"A", "Zm9v!", "Zg=x"})
        EXPECT_THROW(base64_decode(text), Error) << text;
    for (const char* text : {"abc", "zz", "0g"})
        EXPECT_THROW(hex_decode(text), Error) << text;
}

TEST(TextDecoding, CodePointsOfUtf8) {
    using ::testing::ElementsAre;
    EXPECT_THAT(code_points("aé\n😀"), ElementsAre(U'a', U'é', U'\n', U'\U0001F600'));
    // A stray continuation byte, a cut sequence and an encoded surrogate each become U+FFFD.
    EXPECT_THAT(code_points("\x80z\xC3"), ElementsAre(0xFFFD, U'z', 0xFFFD));
    EXPECT_THAT(code_points("\xED\xA0\x80"), ElementsAre(0xFFFD, 0xFFFD, 0xFFFD));
}

TEST(TextDecoding, Utf16UnitsOfCodePoints) {
    EXPECT_EQ(utf16_units(U'a'), u"a");
    EXPECT_EQ(utf16_units(U'\uFFFF'), u"\uFFFF");
    EXPECT_EQ(utf16_units(U'\U0001F600'), std::u16string({0xD83D, 0xDE00}));
    EXPECT_EQ(utf16_units(U'\U0010FFFF'), std::u16string({0xDBFF, 0xDFFF}));
}

TEST(TextDecoding, Utf8UnitsRoundTripAtEveryLengthBoundary) {
    for (char32_t code_point :
         {U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'})
        EXPECT_THAT(code_points(utf8_units(code_point)), ::testing::ElementsAre(code_point))
            << std::hex << static_cast<unsigned>(code_point);
    EXPECT_EQ(utf8_units(U'é'), "é");
    EXPECT_EQ(utf8_units(U'😀'), "😀");
}

} // namespace
} // namespace sorvanel
