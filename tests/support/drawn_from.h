#pragma once

#include <gmock/gmock.h>

#include <string>

namespace sorvanel::testing {

// Exactly `length` characters, each one of `alphabet`. GoogleTest's regular expressions are
// POSIX ones on Linux but a bare subset on Windows, without classes or counts.
MATCHER_P2(DrawnFrom, alphabet, length,
           std::to_string(length) + " characters from " + std::string(alphabet)) {
    return arg.size() == static_cast<std::size_t>(length) &&
           arg.find_first_not_of(alphabet) == std::string::npos;
}

inline constexpr const char* DIGITS = "0123456789";
inline constexpr const char* URL_SAFE_BASE64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

} // namespace sorvanel::testing
