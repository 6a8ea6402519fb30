#include "common/secure.h"

#include "common/errors.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace sorvanel {

namespace {

// Detached threads may still hash or draw random bytes while the process ends; OpenSSL's own
// clean-up at exit would free its locks under them. Set before anything else uses OpenSSL.
[[maybe_unused]] const bool openssl_kept_until_exit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

std::string digest(std::string_view bytes, const EVP_MD* kind, std::size_t size, const char* name) {
    std::string out(size, '\0');
    if (!EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()),
                    nullptr, kind, nullptr))
        throw Error(ErrorKind::Runtime, std::string(name) + " indisponible");
    return out;
}

} // namespace

std::string secure_random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (count &&
        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw Error(ErrorKind::OS, "source aleatoire indisponible");
    return bytes;
}

std::string sha256(std::string_view bytes) {
    return digest(bytes, EVP_sha256(), 32, "SHA-256");
}

std::string sha1(std::string_view bytes) {
    return digest(bytes, EVP_sha1(), 20, "SHA-1");
}

} // namespace sorvanel
