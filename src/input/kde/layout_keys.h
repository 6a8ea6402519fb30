#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvanel::input::kde {

// Which keys of the session's keyboard layout type a character. Fake input presses evdev keys
// that the compositor reads through the layout the user chose, so text can only be typed as the
// characters that layout's first group holds on its plain, Shift, AltGr and Shift+AltGr levels.
class LayoutKeys {
public:
    struct Press {
        // Evdev code of the key, and the modifier keys held around it, outermost first.
        std::uint32_t key;
        std::vector<std::uint32_t> modifiers;
    };

    // keymap_text is xkb's text form, as the compositor hands it to its clients; empty means the
    // layout is unknown and no character can be typed as a key. Fails on a keymap xkb refuses.
    explicit LayoutKeys(const std::string& keymap_text);

    // Nothing when the layout has no such character; a new line is the Return key.
    std::optional<Press> find(char32_t character) const;
    // The key that carries a letter or digit (lower case) on its plain level.
    std::optional<std::uint32_t> plain_key(char32_t character) const;

private:
    std::map<char32_t, Press> presses_;
};

} // namespace sorvanel::input::kde
