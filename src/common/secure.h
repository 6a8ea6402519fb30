#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvanel {

// Bytes from the system's cryptographic random source; throws if it fails.
std::string secure_random_bytes(std::size_t count);

// A uniform integer in [0, bound), without modulo bias.
std::uint32_t secure_random_below(std::uint32_t bound);

// The SHA-256 digest of the bytes, 32 bytes long.
std::string sha256(std::string_view bytes);

// The SHA-1 digest of the bytes, 20 bytes long: only for protocols that fix it, never to
// protect a secret.
std::string sha1(std::string_view bytes);

// Compares without revealing, through timing, where the first difference lies.
bool equal_constant_time(std::string_view a, std::string_view b);

} // namespace sorvanel
