#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sorvanel::input {

// Stands in for every byte that starts no valid UTF-8 sequence.
inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The code points of a UTF-8 text; a byte that starts no valid sequence counts as U+FFFD.
std::vector<char32_t> code_points(std::string_view text);

// The UTF-16 code units of one code point: a surrogate pair beyond the Basic Multilingual Plane.
std::vector<std::uint16_t> utf16_units(char32_t code_point);

} // namespace sorvanel::input
