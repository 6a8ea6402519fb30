#include "input/wayland/keymap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace sorvanel::input::wayland {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

constexpr std::uint32_t SPARE = Keymap::FIRST_SPARE;

// The keymap text as a compositor reads it.
struct Compiled {
    explicit Compiled(const std::string& text)
        : context(xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref),
          keymap(xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS),
                 xkb_keymap_unref) {}

    // Linux key codes are the keymap's codes less 8.
    std::vector<xkb_keysym_t> symbols(std::uint32_t key, xkb_level_index_t level) const {
        const xkb_keysym_t* found = nullptr;
        int count = xkb_keymap_key_get_syms_by_level(keymap.get(), key + 8, 0, level, &found);
        return std::vector<xkb_keysym_t>(found, found + std::max(count, 0));
    }

    std::unique_ptr<xkb_context, void (*)(xkb_context*)> context;
    std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap;
};

TEST(WaylandKeymap, TextTypesFromFixedKeysOrSpares) {
    struct Case {
        xkb_keysym_t keysym;
        std::uint32_t key;
    };
    // In order: each new symbol takes the next spare, a symbol seen before keeps its key.
    const Case cases[] = {
        {XKB_KEY_a, 30},
        {XKB_KEY_z, 44},
        {XKB_KEY_0, 11},
        {XKB_KEY_7, 8},
        {XKB_KEY_space, 57},
        {XKB_KEY_Return, 28},
        {XKB_KEY_A, SPARE},
        {XKB_KEY_eacute, SPARE + 1},
        {XKB_KEY_EuroSign, SPARE + 2},
        {XKB_KEY_A, SPARE},
        {0x10065E5, SPARE + 3},
        {XKB_KEY_eacute, SPARE + 1},
    };
    Keymap keymap;
    for (const Case& c : cases)
        EXPECT_THAT(keymap.key_for(c.keysym), Optional(c.key)) << std::hex << c.keysym;
}

TEST(WaylandKeymap, UploadedTextCarriesEverySymbolWhereTheKeysSay) {
    Keymap keymap;
    keymap.key_for(XKB_KEY_eacute);
    keymap.key_for(0x1F600); // no keysym of its own: an emoji
    keymap.key_for(XKB_KEY_Greek_GAMMA);
    Compiled compiled(keymap.upload_text());
    ASSERT_TRUE(compiled.keymap);
    // XWayland's clients receive no key above 255.
    EXPECT_LE(xkb_keymap_max_keycode(compiled.keymap.get()), 255u);

    struct Case {
        std::uint32_t key;
        xkb_level_index_t level;
        xkb_keysym_t keysym;
    };
    const Case cases[] = {
        {SPARE, 0, XKB_KEY_eacute},
        {SPARE + 1, 0, 0x1F600},
        {SPARE + 2, 0, XKB_KEY_Greek_GAMMA},
        {30, 0, XKB_KEY_a},
        {30, 1, XKB_KEY_A},
        {*Keymap::key_of_name("ctrl"), 0, XKB_KEY_Control_L},
        {*Keymap::key_of_name("pagedown"), 0, XKB_KEY_Next},
        {*Keymap::key_of_name("volume_up"), 0, XKB_KEY_XF86AudioRaiseVolume},
        {*Keymap::key_of_name("win"), 0, XKB_KEY_Super_L},
    };
    for (const Case& c : cases)
        EXPECT_THAT(compiled.symbols(c.key, c.level), ElementsAre(c.keysym)) << c.key;
    EXPECT_TRUE(compiled.symbols(SPARE + 3, 0).empty());
}

TEST(WaylandKeymap, ModifierMasksSetTheKeysModifiers) {
    Compiled compiled(Keymap().upload_text());
    ASSERT_TRUE(compiled.keymap);
    struct Case {
        const char* key_name;
        const char* modifier;
    };
    const Case cases[] = {{"ctrl", XKB_MOD_NAME_CTRL},
                          {"shift", XKB_MOD_NAME_SHIFT},
                          {"alt", XKB_MOD_NAME_ALT},
                          {"win", XKB_MOD_NAME_LOGO}};
    for (const Case& c : cases) {
        std::unique_ptr<xkb_state, void (*)(xkb_state*)> state(xkb_state_new(compiled.keymap.get()),
                                                               xkb_state_unref);
        std::uint32_t mask = Keymap::modifier_mask(*Keymap::key_of_name(c.key_name));
        xkb_state_update_mask(state.get(), mask, 0, 0, 0, 0, 0);
        EXPECT_EQ(xkb_state_mod_name_is_active(state.get(), c.modifier, XKB_STATE_MODS_EFFECTIVE),
                  1)
            << c.key_name;
        // The key itself carries that modifier too, as clients reading the keymap expect.
        xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, 0);
        xkb_state_update_key(state.get(), *Keymap::key_of_name(c.key_name) + 8, XKB_KEY_DOWN);
        EXPECT_EQ(xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED), mask)
            << c.key_name;
    }
    EXPECT_EQ(Keymap::modifier_mask(*Keymap::key_of_name("a")), 0u);
}

TEST(WaylandKeymap, CharactersTakeLatin1OrUnicodeKeysyms) {
    struct Case {
        char32_t character;
        xkb_keysym_t keysym;
    };
    const Case cases[] = {
        {U'a', XKB_KEY_a},           {U'A', XKB_KEY_A},           {U' ', XKB_KEY_space},
        {U'\n', XKB_KEY_Return},     {U'\r', XKB_KEY_Return},     {U'\t', XKB_KEY_Tab},
        {U'é', XKB_KEY_eacute},      {U'€', 0x10020AC},           {U'😀', 0x101F600},
        {U'\x1b', XKB_KEY_NoSymbol}, {U'\x85', XKB_KEY_NoSymbol},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Keymap::keysym_of(c.character), c.keysym)
            << std::hex << static_cast<std::uint32_t>(c.character);
}

TEST(WaylandKeymap, AnUploadIsNeededOnlyWhenASpareChanges) {
    Keymap keymap;
    EXPECT_TRUE(keymap.changed()) << "never uploaded";
    keymap.upload_text();
    struct Step {
        xkb_keysym_t keysym;
        bool changed;
    };
    const Step steps[] = {
        {XKB_KEY_a, false},      {XKB_KEY_Tab, false}, {XKB_KEY_eacute, true},
        {XKB_KEY_eacute, false}, {0x1000416, true},
    };
    for (const Step& step : steps) {
        keymap.key_for(step.keysym);
        EXPECT_EQ(keymap.changed(), step.changed) << std::hex << step.keysym;
        keymap.upload_text();
    }
}

TEST(WaylandKeymap, SparesChangeOnlyOnceTheirKeysWerePressed) {
    Keymap keymap;
    for (std::uint32_t i = 0; i < Keymap::SPARE_COUNT; ++i)
        ASSERT_THAT(keymap.key_for(0x1004E00 + i), Optional(SPARE + i));
    EXPECT_EQ(keymap.key_for(0x1005000), std::nullopt) << "every spare awaits its press";
    keymap.upload_text();
    keymap.pressed();

    // The least recently used spare goes first: the first one, used again, is kept.
    EXPECT_THAT(keymap.key_for(0x1004E00), Optional(SPARE));
    EXPECT_THAT(keymap.key_for(0x1005000), Optional(SPARE + 1));
    EXPECT_TRUE(keymap.changed());
    EXPECT_TRUE(keymap.reuses_pressed_spare());
    EXPECT_EQ(keymap.spare_symbol(SPARE + 1), 0x1005000u);
    keymap.upload_text();
    EXPECT_FALSE(keymap.reuses_pressed_spare());
}

TEST(WaylandKeymap, KeyNamesOfTheKeyTable) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> key;
    };
    const Case cases[] = {{"a", 30},
                          {"m", 50},
                          {"1", 2},
                          {"0", 11},
                          {"esc", 1},
                          {"enter", 28},
                          {"delete", 111},
                          {"f11", 87},
                          {"playpause", 164},
                          {"hyper", std::nullopt},
                          {"ab", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(Keymap::key_of_name(c.name), c.key) << c.name;
}

} // namespace
} // namespace sorvanel::input::wayland
