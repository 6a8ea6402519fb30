#pragma once

#include <string>
#include <string_view>

namespace sorvanel {

std::string base64_encode(std::string_view bytes);           // standard alphabet, padded
std::string base64url_encode(std::string_view bytes);        // URL-safe alphabet, no padding
std::string hex_encode(std::string_view bytes);              // lowercase
// application/x-www-form-urlencoded: a space as "+", every byte but letters, digits and "_.-~"
// as "%" and two capital hexadecimal digits.
std::string form_encode(std::string_view text);

// Decoders accept either base64 alphabet, with or without padding; bad input throws ValueError.
std::string base64_decode(std::string_view text);
std::string hex_decode(std::string_view text);

} // namespace sorvanel
