#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanel::input::x11 {

// The keysym of a key name of the key table (lower-case), or nothing for a refused name.
std::optional<KeySym> keysym_of_key_name(std::string_view lowered);

// The keysym that types a Unicode code point: Latin-1 has its own, the rest are offset.
KeySym keysym_of_code_point(char32_t code_point);

// A copy of the server's keyboard map, read afresh for each keyboard operation so that a
// change of layout is seen at once.
class KeyMap {
public:
    static KeyMap read(Display* display);

    struct Stroke {
        KeyCode code;
        bool shift; // the keysym sits on the shifted level
    };
    // Where the keysym can be typed from the first two levels.
    std::optional<Stroke> find(KeySym keysym) const;
    // Any keycode that carries the keysym on any level (for keys pressed as keys, not text).
    std::optional<KeyCode> find_any(KeySym keysym) const;
    KeySym symbol(KeyCode code, int level) const;
    bool unused(KeyCode code) const;
    // Records a change this program made to the server's map.
    void assign(KeyCode code, KeySym keysym);
    int min_code() const { return min_; }
    int max_code() const { return max_; }

private:
    int min_ = 0;
    int max_ = -1;
    int per_code_ = 0;
    std::vector<KeySym> symbols_;
};

// Keycodes that no key uses, lent for a moment to symbols the map lacks. Each keeps its last
// symbol, so a character typed again reuses it without a remap; the least recently used one
// is given a new symbol only once clients have had time to read its previous mapping.
class SpareKeys {
public:
    // A keycode that types keysym on both levels; map learns of the change. Call with the
    // connection's lock held.
    KeyCode lend(Display* display, KeyMap& map, KeySym keysym);

    // Notes that a lent keycode was just pressed, so it is not given away too soon.
    void touch(KeyCode code);

    // How many times a keycode was given a new symbol: a copy of the map read before the last
    // of them is out of date.
    std::uint64_t remaps() const { return remaps_; }

private:
    struct Loan {
        KeySym keysym;
        std::chrono::steady_clock::time_point used;
    };
    std::map<KeyCode, Loan> loans_;
    std::uint64_t remaps_ = 0;
};

// Presses and releases keys through XTest on one connection whose lock the caller holds.
class KeyPresser {
public:
    KeyPresser(Display* display, SpareKeys& spares);

    // Keycodes of named keys (lower-case), all resolved before anything is pressed.
    std::vector<KeyCode> resolve(const std::vector<std::string>& lowered_names);
    // Down in order, up in reverse order.
    void press_together(const std::vector<KeyCode>& codes);
    void type(const std::vector<char32_t>& text);
    void tap(KeyCode code, bool pressed);
    // Whether another presser has changed the map since this one read it.
    bool stale() const { return spares_.remaps() != remaps_seen_; }

private:
    KeyCode code_of(KeySym keysym);
    KeyCode lend(KeySym keysym);

    Display* display_;
    SpareKeys& spares_;
    KeyMap map_;
    std::uint64_t remaps_seen_;
};

} // namespace sorvanel::input::x11
