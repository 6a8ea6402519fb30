#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvanel {

std::string base64_encode(std::string_view bytes);    // standard alphabet, padded
std::string base64url_encode(std::string_view bytes); // URL-safe alphabet, no padding
std::string hex_encode(std::string_view bytes);       // lowercase
// application/x-www-form-urlencoded: a space as "+", every byte but letters, digits and "_.-~"
// as "%" and two capital hexadecimal digits.
std::string form_encode(std::string_view text);

// Decoders accept either base64 alphabet, with or without padding; bad input throws ValueError.
std::string base64_decode(std::string_view text);
std::string hex_decode(std::string_view text);

// The code points of a UTF-8 text; a byte that starts no valid sequence counts as U+FFFD.
std::vector<char32_t> code_points(std::string_view text);
// The UTF-16 units of one code point: a surrogate pair beyond U+FFFF.
std::u16string utf16_units(char32_t code_point);
// The UTF-8 bytes of one code point.
std::string utf8_units(char32_t code_point);

} // namespace sorvanel
