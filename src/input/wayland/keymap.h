#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanel::input::wayland {

// The keymap the virtual keyboard uploads: the named keys, letters and digits on their usual
// Linux key codes, and spare key codes lent to whatever other symbol text needs. Key codes are
// evdev codes; the keymap's own codes are 8 higher and stay at most 255, the last code that
// XWayland's clients can receive. The compositor holds a copy, so the keymap says when that
// copy is out of date; it never touches the compositor itself.
class Keymap {
public:
    static constexpr std::uint32_t FIRST_SPARE = 192;
    static constexpr std::uint32_t LAST_SPARE = 247;
    static constexpr std::uint32_t SPARE_COUNT = LAST_SPARE - FIRST_SPARE + 1;

    Keymap();

    // The key of a name of the key table (lower case), or nothing for a name it refuses.
    static std::optional<std::uint32_t> key_of_name(std::string_view lowered);
    // The real modifier a key sets while held, as a mask of the protocol's modifiers request
    // (xkb numbers the eight real modifiers the same in every keymap); 0 for other keys.
    static std::uint32_t modifier_mask(std::uint32_t key);
    // The keysym that types a character: Latin-1's own, else the Unicode keysym, which every
    // client turns back into the same character.
    static xkb_keysym_t keysym_of(char32_t character);

    // The key that types keysym alone, lending it a spare when no key carries it. Nothing when
    // every spare carries a symbol handed out since the last pressed(): the keys handed out so
    // far must be pressed before a spare can change.
    std::optional<std::uint32_t> key_for(xkb_keysym_t keysym);
    // The keys handed out so far have been pressed; their spares may carry other symbols now.
    void pressed();
    // Whether a spare changed since the last upload_text().
    bool changed() const { return changed_; }
    // Whether the next upload gives a new symbol to a spare that has already been pressed:
    // clients that read the keymap late could then read an earlier key press with it.
    bool reuses_pressed_spare() const { return reuses_pressed_; }
    // The keymap in xkb's text form; from now on the compositor's copy counts as current.
    std::string upload_text();
    // The symbol a spare carries, or XKB_KEY_NoSymbol.
    xkb_keysym_t spare_symbol(std::uint32_t key) const;

private:
    struct Loan {
        xkb_keysym_t keysym;
        std::uint64_t last_use;
        bool pressed;
    };

    std::map<std::uint32_t, Loan> loans_;
    std::uint64_t uses_ = 0;
    // Uses up to this count were pressed.
    std::uint64_t pressed_uses_ = 0;
    bool changed_ = true;
    bool reuses_pressed_ = false;
};

} // namespace sorvanel::input::wayland
