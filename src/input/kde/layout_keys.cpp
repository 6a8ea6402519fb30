#include "input/kde/layout_keys.h"

#include "common/errors.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace sorvanel::input::kde {

namespace {

// xkb's keycodes are the evdev codes plus 8.
constexpr std::uint32_t EVDEV_OFFSET = 8;
// XWayland's clients receive no higher keycode, and layouts put a few symbols (the euro sign
// among them) on such keys too.
constexpr xkb_keycode_t LAST_X_KEYCODE = 255;

template <typename T, void (*Release)(T*)> struct Unref {
    void operator()(T* object) const { Release(object); }
};
using Context = std::unique_ptr<xkb_context, Unref<xkb_context, xkb_context_unref>>;
using KeymapRef = std::unique_ptr<xkb_keymap, Unref<xkb_keymap, xkb_keymap_unref>>;
using State = std::unique_ptr<xkb_state, Unref<xkb_state, xkb_state_unref>>;

bool plain_level_is(xkb_keymap* keymap, xkb_keycode_t code, xkb_keysym_t wanted) {
    const xkb_keysym_t* symbols = nullptr;
    return xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &symbols) == 1 &&
           symbols[0] == wanted;
}

// The key whose plain level is the keysym: the usual one when it is, else the first. Layouts
// also give modifiers to keys that no keyboard has.
std::optional<xkb_keycode_t> key_with(xkb_keymap* keymap, xkb_keysym_t wanted,
                                      std::uint32_t usual_key) {
    if (plain_level_is(keymap, usual_key + EVDEV_OFFSET, wanted))
        return usual_key + EVDEV_OFFSET;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap);
         code <= xkb_keymap_max_keycode(keymap); ++code)
        if (plain_level_is(keymap, code, wanted))
            return code;
    return std::nullopt;
}

// The real modifiers a key sets while it is held.
xkb_mod_mask_t mask_of(xkb_keymap* keymap, xkb_keycode_t code) {
    State state(xkb_state_new(keymap));
    xkb_state_update_key(state.get(), code, XKB_KEY_DOWN);
    return xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
}

} // namespace

LayoutKeys::LayoutKeys(const std::string& keymap_text) {
    if (keymap_text.empty())
        return;
    Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    KeymapRef keymap(xkb_keymap_new_from_string(context.get(), keymap_text.c_str(),
                                                XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        throw Error(ErrorKind::OS, "disposition du clavier illisible");

    // The modifier keys text may need, each with the modifiers it sets.
    struct Modifier {
        xkb_keycode_t code;
        xkb_mod_mask_t mask;
    };
    std::vector<Modifier> modifiers;
    // Left Shift and right Alt, by their evdev codes.
    const std::pair<xkb_keysym_t, std::uint32_t> modifier_keys[] = {
        {XKB_KEY_Shift_L, 42}, {XKB_KEY_ISO_Level3_Shift, 100}};
    for (auto [keysym, usual_key] : modifier_keys)
        if (auto code = key_with(keymap.get(), keysym, usual_key))
            modifiers.push_back({*code, mask_of(keymap.get(), *code)});

    // Every combination of those modifier keys, fewest first, so a character is typed with as
    // few modifiers as its layout allows.
    struct Combination {
        xkb_mod_mask_t mask = 0;
        std::vector<std::uint32_t> keys;
    };
    std::vector<Combination> combinations = {{}};
    for (const Modifier& modifier : modifiers) {
        std::size_t count = combinations.size();
        for (std::size_t i = 0; i < count; ++i) {
            Combination wider = combinations[i];
            wider.mask |= modifier.mask;
            wider.keys.push_back(modifier.code - EVDEV_OFFSET);
            combinations.push_back(wider);
        }
    }

    xkb_keymap* map = keymap.get();
    for (const Combination& combination : combinations)
        for (xkb_keycode_t code = xkb_keymap_min_keycode(map);
             code <= std::min(xkb_keymap_max_keycode(map), LAST_X_KEYCODE); ++code) {
            xkb_level_index_t levels = xkb_keymap_num_levels_for_key(map, code, 0);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                xkb_mod_mask_t masks[16];
                std::size_t mask_count =
                    xkb_keymap_key_get_mods_for_level(map, code, 0, level, masks, std::size(masks));
                bool reached = false;
                for (std::size_t i = 0; i < mask_count; ++i)
                    reached |= masks[i] == combination.mask;
                const xkb_keysym_t* symbols = nullptr;
                if (!reached ||
                    xkb_keymap_key_get_syms_by_level(map, code, 0, level, &symbols) != 1)
                    continue;
                char32_t character = xkb_keysym_to_utf32(symbols[0]);
                if (character != 0)
                    presses_.try_emplace(character, Press{code - EVDEV_OFFSET, combination.keys});
            }
        }
}

std::optional<LayoutKeys::Press> LayoutKeys::find(char32_t character) const {
    // xkb turns Return into a carriage return.
    if (character == U'\n')
        character = U'\r';
    auto press = presses_.find(character);
    if (press == presses_.end())
        return std::nullopt;
    return press->second;
}

std::optional<std::uint32_t> LayoutKeys::plain_key(char32_t character) const {
    auto press = find(character);
    if (!press || !press->modifiers.empty())
        return std::nullopt;
    return press->key;
}

} // namespace sorvanel::input::kde
