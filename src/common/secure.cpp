#include "common/secure.h"

#include "common/errors.h"

#include <limits>

namespace sorvanel {

// The random source and the digests come from the system's cryptographic library, one file per
// system (secure_openssl.cpp, secure_windows.cpp); what is built on them lives here.

std::uint32_t secure_random_below(std::uint32_t bound) {
    if (bound == 0)
        throw Error(ErrorKind::Value, "borne nulle");
    // Values at or above the largest multiple of bound would favour small results.
    const std::uint32_t limit = std::numeric_limits<std::uint32_t>::max() -
                                std::numeric_limits<std::uint32_t>::max() % bound;
    for (;;) {
        std::string raw = secure_random_bytes(4);
        std::uint32_t value = 0;
        for (unsigned char c : raw)
            value = (value << 8) | c;
        if (value < limit)
            return value % bound;
    }
}

bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // Every byte is looked at whatever came before; volatile keeps the compiler from stopping
    // at the first difference.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace sorvanel
