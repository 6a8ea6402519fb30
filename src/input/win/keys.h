#pragma once

#include <cstdint>
#include <string_view>

namespace sorvanel::input::win {

inline constexpr std::uint16_t TAB_KEY = 9;
inline constexpr std::uint16_t ENTER_KEY = 13;
inline constexpr std::uint16_t ALT_KEY = 18;

// The virtual-key code of a key name in any case: a name of the key table, or one ASCII letter
// or digit. Anything else fails with "touche inconnue: {name}", the name lower-cased.
std::uint16_t vk_of(std::string_view name);

// Whether the system expects the key with the extended-key flag (arrows, the block above them,
// the Windows keys, right Ctrl and Alt, the browser, volume, media and launch keys).
bool is_extended(std::uint16_t vk);

} // namespace sorvanel::input::win
