#include "common/secure.h"

#include "common/errors.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>

namespace sorvanel {

namespace {

// Detached threads may still hash or draw random bytes while the process ends; OpenSSL's own
// clean-up at exit would free its locks under them. Set before anything else uses OpenSSL.
[[maybe_unused]] const bool openssl_kept_until_exit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

} // namespace

std::string secure_random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (count && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()),
                            static_cast<int>(count)) != 1)
        throw Error(ErrorKind::OS, "source aleatoire indisponible");
    return bytes;
}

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

std::string sha256(std::string_view bytes) {
    std::string digest(32, '\0');
    if (!EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()),
                    nullptr, EVP_sha256(), nullptr))
        throw Error(ErrorKind::Runtime, "SHA-256 indisponible");
    return digest;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace sorvanel
