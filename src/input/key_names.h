#pragma once

#include <array>
#include <string>
#include <string_view>

namespace sorvanel::input {

// The named keys every backend offers besides single ASCII letters and digits.
inline constexpr std::array<std::string_view, 27> KEY_NAMES = {
    "backspace",   "tab",       "enter",    "shift", "ctrl", "alt",      "esc",
    "space",       "pageup",    "pagedown", "end",   "home", "left",     "up",
    "right",       "down",      "delete",   "win",   "f5",   "f11",      "volume_mute",
    "volume_down", "volume_up", "next",     "prev",  "stop", "playpause"};

// Key names arrive in any case; lookups and messages use the lower-case form. Only ASCII is
// folded: a name outside it is refused anyway, and is shown as it came.
std::string ascii_lower(std::string_view text);

bool is_ascii_letter_or_digit(std::string_view lowered);

// The message of a refused key name.
std::string unknown_key_message(std::string_view lowered);

} // namespace sorvanel::input
