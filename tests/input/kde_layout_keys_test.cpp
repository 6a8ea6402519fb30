// Which keys of a real keyboard layout type a character, with the layouts compiled by xkb from
// the system's layout files as KWin compiles the user's choice.

#include "input/kde/layout_keys.h"

#include "common/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace sorvanel::input::kde {
namespace {

using ::testing::ElementsAreArray;
using ::testing::Optional;

// Evdev codes.
constexpr std::uint32_t SHIFT = 42, ALTGR = 100;

// A layout in xkb's text form, as KWin hands it to its clients.
std::string keymap_text(const char* layout) {
    std::unique_ptr<xkb_context, void (*)(xkb_context*)> context(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
    xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!keymap)
        return "";
    char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    std::string copy = text;
    std::free(text);
    return copy;
}

TEST(KdeLayoutKeys, CharactersAreTypedWithTheFewestModifiersTheirLayoutNeeds) {
    struct Case {
        const char* layout;
        char32_t character;
        std::uint32_t key;
        std::vector<std::uint32_t> modifiers;
    };
    const Case cases[] = {
        {"us", U'a', 30, {}},  {"us", U'A', 30, {SHIFT}}, {"us", U'~', 41, {SHIFT}},
        {"us", U'\n', 28, {}}, {"us", U' ', 57, {}},      {"fr", U'a', 16, {}},
        {"fr", U'é', 3, {}},   {"fr", U'2', 3, {SHIFT}},  {"fr", U'€', 18, {ALTGR}},
        {"de", U'z', 21, {}},  {"de", U'ß', 12, {}},      {"de", U'@', 16, {ALTGR}},
    };
    for (const Case& test : cases) {
        LayoutKeys keys(keymap_text(test.layout));
        auto press = keys.find(test.character);
        ASSERT_TRUE(press) << test.layout << " " << std::uint32_t(test.character);
        EXPECT_EQ(press->key, test.key) << test.layout << " " << std::uint32_t(test.character);
        EXPECT_THAT(press->modifiers, ElementsAreArray(test.modifiers))
            << test.layout << " " << std::uint32_t(test.character);
    }
}

TEST(KdeLayoutKeys, WhatALayoutLacksIsNotAKey) {
    LayoutKeys us(keymap_text("us"));
    for (char32_t missing : {U'é', U'Γ', U'😀', U'日'})
        EXPECT_FALSE(us.find(missing)) << std::uint32_t(missing);
    LayoutKeys unknown("");
    EXPECT_FALSE(unknown.find(U'a'));
    EXPECT_THROW(LayoutKeys("xkb_keymap { nonsense"), Error);
}

TEST(KdeLayoutKeys, ShortcutLettersAreFoundWhereTheLayoutPutsThem) {
    LayoutKeys azerty(keymap_text("fr"));
    EXPECT_THAT(azerty.plain_key(U'a'), Optional(16u));
    EXPECT_THAT(azerty.plain_key(U'q'), Optional(30u));
    EXPECT_FALSE(azerty.plain_key(U'2')) << "a digit that needs Shift is no plain key";
}

} // namespace
} // namespace sorvanel::input::kde
