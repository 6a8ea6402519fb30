#include "common/secure.h"

#include "common/errors.h"

#include <windows.h>

#include <bcrypt.h>

namespace sorvanel {

namespace {

// The system's own cryptography (CNG), so that Windows needs no extra library for it. Each
// algorithm is opened once and kept for the life of the process, which may use it from any
// thread.
BCRYPT_ALG_HANDLE opened(const wchar_t* algorithm) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0)))
        return nullptr;
    return handle;
}

std::string digest(std::string_view bytes, BCRYPT_ALG_HANDLE algorithm, std::size_t size,
                   const char* name) {
    std::string out(size, '\0');
    if (!algorithm ||
        !BCRYPT_SUCCESS(BCryptHash(algorithm, nullptr, 0,
                                   reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                   static_cast<ULONG>(bytes.size()),
                                   reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(size))))
        throw Error(ErrorKind::Runtime, std::string(name) + " indisponible");
    return out;
}

} // namespace

std::string secure_random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (count && !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                                 static_cast<ULONG>(count),
                                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw Error(ErrorKind::OS, "source aleatoire indisponible");
    return bytes;
}

std::string sha256(std::string_view bytes) {
    static const BCRYPT_ALG_HANDLE algorithm = opened(BCRYPT_SHA256_ALGORITHM);
    return digest(bytes, algorithm, 32, "SHA-256");
}

std::string sha1(std::string_view bytes) {
    static const BCRYPT_ALG_HANDLE algorithm = opened(BCRYPT_SHA1_ALGORITHM);
    return digest(bytes, algorithm, 20, "SHA-1");
}

} // namespace sorvanel
