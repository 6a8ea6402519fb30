#include "input/wayland/keymap.h"

#include "input/key_names.h"

#include <algorithm>
#include <array>

namespace sorvanel::input::wayland {

namespace {

struct NamedKey {
    std::string_view name;
    const char* keysym;
    std::uint32_t key;
};

// The named keys of the key table on their Linux key codes (linux/input-event-codes.h).
constexpr NamedKey NAMED_KEYS[] = {
    {"esc", "Escape", 1},
    {"backspace", "BackSpace", 14},
    {"tab", "Tab", 15},
    {"enter", "Return", 28},
    {"ctrl", "Control_L", 29},
    {"shift", "Shift_L", 42},
    {"alt", "Alt_L", 56},
    {"space", "space", 57},
    {"f5", "F5", 63},
    {"f11", "F11", 87},
    {"home", "Home", 102},
    {"up", "Up", 103},
    {"pageup", "Prior", 104},
    {"left", "Left", 105},
    {"right", "Right", 106},
    {"end", "End", 107},
    {"down", "Down", 108},
    {"pagedown", "Next", 109},
    {"delete", "Delete", 111},
    {"volume_mute", "XF86AudioMute", 113},
    {"volume_down", "XF86AudioLowerVolume", 114},
    {"volume_up", "XF86AudioRaiseVolume", 115},
    {"win", "Super_L", 125},
    {"next", "XF86AudioNext", 163},
    {"playpause", "XF86AudioPlay", 164},
    {"prev", "XF86AudioPrev", 165},
    {"stop", "XF86AudioStop", 166},
};

// Letters in the order of their keys' codes, row by row from 16, 30 and 44.
constexpr std::string_view LETTER_ROWS[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
constexpr std::uint32_t LETTER_ROW_STARTS[] = {16, 30, 44};

std::optional<std::uint32_t> key_of_letter_or_digit(char c) {
    if (c >= '1' && c <= '9')
        return 2 + (c - '1');
    if (c == '0')
        return 11;
    for (std::size_t row = 0; row < std::size(LETTER_ROWS); ++row) {
        auto at = LETTER_ROWS[row].find(c);
        if (at != std::string_view::npos)
            return LETTER_ROW_STARTS[row] + static_cast<std::uint32_t>(at);
    }
    return std::nullopt;
}

std::string key_label(std::uint32_t key) {
    return "<K" + std::to_string(key) + ">";
}

std::string keysym_name(xkb_keysym_t keysym) {
    char name[64];
    xkb_keysym_get_name(keysym, name, sizeof name);
    return name;
}

} // namespace

Keymap::Keymap() = default;

std::optional<std::uint32_t> Keymap::key_of_name(std::string_view lowered) {
    for (const NamedKey& named : NAMED_KEYS)
        if (named.name == lowered)
            return named.key;
    if (is_ascii_letter_or_digit(lowered))
        return key_of_letter_or_digit(lowered[0]);
    return std::nullopt;
}

std::uint32_t Keymap::modifier_mask(std::uint32_t key) {
    constexpr std::uint32_t SHIFT = 1 << 0, CONTROL = 1 << 2, MOD1 = 1 << 3, MOD4 = 1 << 6;
    return key == 42 ? SHIFT : key == 29 ? CONTROL : key == 56 ? MOD1 : key == 125 ? MOD4 : 0;
}

xkb_keysym_t Keymap::keysym_of(char32_t character) {
    if (character == U'\n' || character == U'\r')
        return XKB_KEY_Return;
    if (character == U'\t')
        return XKB_KEY_Tab;
    if (character < 0x20 || (character >= 0x7F && character < 0xA0) || character > 0x10FFFF)
        return XKB_KEY_NoSymbol;
    bool latin1 = character <= 0xFF;
    return latin1 ? character : 0x01000000 + character;
}

std::optional<std::uint32_t> Keymap::key_for(xkb_keysym_t keysym) {
    // Text is typed without modifiers, so only the first level of a fixed key will do.
    for (const NamedKey& named : NAMED_KEYS)
        if (xkb_keysym_from_name(named.keysym, XKB_KEYSYM_NO_FLAGS) == keysym)
            return named.key;
    if ((keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) ||
        (keysym >= XKB_KEY_0 && keysym <= XKB_KEY_9))
        return key_of_letter_or_digit(static_cast<char>(keysym));

    ++uses_;
    for (auto& [key, loan] : loans_)
        if (loan.keysym == keysym) {
            loan.last_use = uses_;
            return key;
        }
    std::uint32_t chosen = 0;
    for (std::uint32_t key = FIRST_SPARE; key <= LAST_SPARE && !chosen; ++key)
        if (!loans_.contains(key))
            chosen = key;
    if (!chosen) {
        auto oldest =
            std::min_element(loans_.begin(), loans_.end(), [](const auto& a, const auto& b) {
                return a.second.last_use < b.second.last_use;
            });
        if (oldest->second.last_use > pressed_uses_) {
            --uses_;
            return std::nullopt;
        }
        chosen = oldest->first;
        reuses_pressed_ |= oldest->second.pressed;
    }
    loans_[chosen] = Loan{keysym, uses_, false};
    changed_ = true;
    return chosen;
}

void Keymap::pressed() {
    for (auto& [key, loan] : loans_)
        loan.pressed |= loan.last_use > pressed_uses_;
    pressed_uses_ = uses_;
}

xkb_keysym_t Keymap::spare_symbol(std::uint32_t key) const {
    auto loan = loans_.find(key);
    return loan == loans_.end() ? XKB_KEY_NoSymbol : loan->second.keysym;
}

std::string Keymap::upload_text() {
    changed_ = false;
    reuses_pressed_ = false;
    std::string codes, symbols;
    auto add = [&](std::uint32_t key, const std::string& levels) {
        codes += "    " + key_label(key) + " = " + std::to_string(key + 8) + ";\n";
        symbols += "    key " + key_label(key) + " { [ " + levels + " ] };\n";
    };
    for (const NamedKey& named : NAMED_KEYS)
        add(named.key, named.keysym);
    for (std::size_t row = 0; row < std::size(LETTER_ROWS); ++row)
        for (std::size_t at = 0; at < LETTER_ROWS[row].size(); ++at) {
            char letter = LETTER_ROWS[row][at];
            add(LETTER_ROW_STARTS[row] + static_cast<std::uint32_t>(at),
                std::string(1, letter) + ", " + std::string(1, static_cast<char>(letter - 32)));
        }
    for (char digit = '0'; digit <= '9'; ++digit)
        add(*key_of_letter_or_digit(digit), std::string(1, digit));
    for (const auto& [key, loan] : loans_)
        add(key, keysym_name(loan.keysym));

    return "xkb_keymap {\n"
           "xkb_keycodes \"sorvanel\" {\n    minimum = 8;\n    maximum = 255;\n" +
           codes +
           "};\n"
           "xkb_types \"sorvanel\" { include \"complete\" };\n"
           "xkb_compatibility \"sorvanel\" { include \"complete\" };\n"
           "xkb_symbols \"sorvanel\" {\n" +
           symbols +
           "    modifier_map Shift { <K42> };\n"
           "    modifier_map Control { <K29> };\n"
           "    modifier_map Mod1 { <K56> };\n"
           "    modifier_map Mod4 { <K125> };\n"
           "};\n"
           "};\n";
}

} // namespace sorvanel::input::wayland
