#include "common/json_text.h"

#include <gtest/gtest.h>

namespace sorvanel {
namespace {

struct FormCase {
    const char* input;
    const char* spaced;
    const char* spaced_utf8;
    const char* compact;
};

TEST(JsonText, ThreeFormsOfTheSameValue) {
    const FormCase cases[] = {
        {R"({"t":"q","ok":true,"n":null})", R"({"t": "q", "ok": true, "n": null})",
         R"({"t": "q", "ok": true, "n": null})", R"({"t":"q","ok":true,"n":null})"},
        {R"(["m",3,-2,1.5])", R"(["m", 3, -2, 1.5])", R"(["m", 3, -2, 1.5])", R"(["m",3,-2,1.5])"},
        {R"({"name":"Pièce é"})", R"({"name": "Pi\u00e8ce \u00e9"})",
         "{\"name\": \"Pi\xC3\xA8"
         "ce \xC3\xA9\"}",
         R"({"name":"Pi\u00e8ce \u00e9"})"},
        {R"("😀")", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
        {R"("a\"b\\c\nd\u0001")", R"("a\"b\\c\nd\u0001")", R"("a\"b\\c\nd\u0001")",
         R"("a\"b\\c\nd\u0001")"},
        {R"({"z":1,"a":{"b":[]}})", R"({"z": 1, "a": {"b": []}})", R"({"z": 1, "a": {"b": []}})",
         R"({"z":1,"a":{"b":[]}})"},
    };
    for (const auto& c : cases) {
        Json value = Json::parse(c.input);
        EXPECT_EQ(json_text(value, JsonStyle::Spaced), c.spaced) << c.input;
        EXPECT_EQ(json_text(value, JsonStyle::SpacedUtf8), c.spaced_utf8) << c.input;
        EXPECT_EQ(json_text(value, JsonStyle::Compact), c.compact) << c.input;
    }
}

TEST(JsonText, FloatsAreShortestAndStayFloats) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1700000000.123, "1700000000.123"},
        {1e16, "1e+16"},
        {123456789012345.0, "123456789012345.0"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {0.0, "0.0"},
        {2.0 / 3.0, "0.6666666666666666"},
        {1e300, "1e+300"},
    };
    for (auto [value, text] : cases) {
        EXPECT_EQ(float_text(value), text);
        EXPECT_EQ(Json::parse(float_text(value)).get<double>(), value);
        EXPECT_TRUE(Json::parse(float_text(value)).is_number_float()) << text;
    }
}

TEST(JsonText, MalformedUtf8BecomesReplacementCharacter) {
    Json value = std::string("a\xFF"
                             "b");
    EXPECT_EQ(json_text(value, JsonStyle::Spaced), R"("a\ufffdb")");
    EXPECT_EQ(json_text(value, JsonStyle::SpacedUtf8), "\"a\xEF\xBF\xBD"
                                                       "b\"");
    Json truncated = std::string("x\xE2\x82");
    EXPECT_EQ(json_text(truncated, JsonStyle::Compact), R"("x\ufffd\ufffd")");
}

TEST(JsonText, TruthyAndPrinted) {
    const std::pair<const char*, bool> truth[] = {
        {"false", false}, {"null", false}, {"0", false},         {"0.0", false}, {"\"\"", false},
        {"[]", false},    {"{}", false},   {"true", true},       {"-1", true},   {"0.5", true},
        {"\"0\"", true},  {"[0]", true},   {"{\"a\": 0}", true},
    };
    for (auto [text, expected] : truth)
        EXPECT_EQ(truthy(Json::parse(text)), expected) << text;
    EXPECT_EQ(printed(Json("é")), "é");
    EXPECT_EQ(printed(Json::parse(R"({"a": ["é", 1.0]})")), "{\"a\": [\"é\", 1.0]}");
}

} // namespace
} // namespace sorvanel
