/*
 * Provides the relay's cryptography on top of OpenSSL: exponentiation in the RFC 3526 2048-bit
 * group, fixed-width integer encoding, key, room and fingerprint derivation, and an
 * encrypt-then-MAC Box. Every MAC and keystream block goes through _h, which keeps one HMAC-SHA256
 * context per thread. Box derives separate encryption and MAC keys from one key. It XORs the text
 * with an HMAC counter stream and appends an HMAC tag over direction, nonce and ciphertext.
 * NonceSequence supplies the computer's nonces as a prefix plus a counter.
 */
#include "relay/crypto.h"

#include "common/encoding.h"
#include "common/errors.h"
#include "common/secure.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace sorvanel::relay {

namespace {

using BnCtx = std::unique_ptr<BN_CTX, void (*)(BN_CTX*)>;

BnCtx new_bn_ctx() {
    BnCtx ctx(BN_CTX_new(), BN_CTX_free);
    if (!ctx)
        throw std::bad_alloc();
    return ctx;
}

// The Montgomery form of the prime, computed once and then only read, by any thread.
const BN_MONT_CTX& prime_mont() {
    // A static local is initialized once, even under concurrent first calls; if the lambda throws,
    // the next call tries again.
    static BN_MONT_CTX* const mont = [] {
        BN_MONT_CTX* made = BN_MONT_CTX_new();
        BnCtx ctx = new_bn_ctx();
        if (!made || !BN_MONT_CTX_set(made, DH_P().get(), ctx.get()))
            throw std::bad_alloc();
        return made;
    }();
    return *mont;
}

// One keyed HMAC context per thread: fetching the algorithm on every call would cost more
// than the hashing of a short message.
class ThreadMac {
public:
    ThreadMac() {
        // The HMAC algorithm is fetched once for all threads, and each thread makes its own
        // context from it. If the fetch failed, every construction throws.
        static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        ctx_ = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
        if (!ctx_)
            throw Error(ErrorKind::Runtime, "HMAC indisponible");
    }
    ~ThreadMac() { EVP_MAC_CTX_free(ctx_); }
    ThreadMac(const ThreadMac&) = delete;
    ThreadMac& operator=(const ThreadMac&) = delete;

    std::string mac(std::string_view key, std::initializer_list<std::string_view> parts) {
        char digest_name[] = "SHA256";
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
            OSSL_PARAM_construct_end()};
        // A null key would make OpenSSL reuse this thread's previous key.
        static const unsigned char no_key = 0;
        const auto* key_bytes =
            key.empty() ? &no_key : reinterpret_cast<const unsigned char*>(key.data());
        // The digest parameter goes only to the first successful init. Later inits pass no
        // parameters, keep SHA256 and take the new key.
        bool ok = EVP_MAC_init(ctx_, key_bytes, key.size(), digest_set_ ? nullptr : params) == 1;
        digest_set_ = digest_set_ || ok;
        for (std::string_view part : parts)
            ok = ok && EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(part.data()),
                                      part.size()) == 1;
        std::string out(SHA256_DIGEST_LENGTH, '\0');
        std::size_t length = 0;
        ok = ok && EVP_MAC_final(ctx_, reinterpret_cast<unsigned char*>(out.data()), &length,
                                 out.size()) == 1;
        if (!ok || length != out.size())
            throw Error(ErrorKind::Runtime, "HMAC indisponible");
        return out;
    }

private:
    EVP_MAC_CTX* ctx_ = nullptr;
    bool digest_set_ = false;
};

// Four bytes, most significant first: 258 gives 00 00 01 02.
std::string be32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

} // namespace

BigNum::BigNum() : value_(BN_new(), BN_free) {
    if (!value_)
        throw std::bad_alloc();
}

BigNum::BigNum(BIGNUM* adopted) : value_(adopted, BN_free) {
    if (!value_)
        throw std::bad_alloc();
}

std::optional<BigNum> BigNum::from_hex(std::string_view digits) {
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](unsigned char c) { return std::isxdigit(c); }))
        return std::nullopt;
    BIGNUM* parsed = nullptr;
    const std::string text(digits);
    // BN_hex2bn returns how many digits it consumed; anything short of the whole text counts as a
    // failure.
    if (BN_hex2bn(&parsed, text.c_str()) != static_cast<int>(text.size())) {
        BN_free(parsed);
        return std::nullopt;
    }
    return BigNum(parsed);
}

BigNum BigNum::from_bytes(std::string_view big_endian) {
    return BigNum(BN_bin2bn(reinterpret_cast<const unsigned char*>(big_endian.data()),
                            static_cast<int>(big_endian.size()), nullptr));
}

std::string BigNum::hex() const {
    char* digits = BN_bn2hex(get());
    if (!digits)
        throw std::bad_alloc();
    std::string text(digits);
    OPENSSL_free(digits);
    // OpenSSL writes whole bytes; the wire form has no leading zero digit.
    text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
    // After the erase at least one digit is left: "0" stays "0", while "0A1B" loses its zero and
    // becomes "a1b" once lowered.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

const BigNum& DH_P() {
    // With a null argument, BN_get_rfc3526_prime_2048 allocates a new number, which this static
    // BigNum owns for the life of the process.
    static const BigNum prime(BN_get_rfc3526_prime_2048(nullptr));
    return prime;
}

BigNum mod_exp(const BigNum& base, const BigNum& exponent) {
    BigNum result;
    BnCtx ctx = new_bn_ctx();
    // Passes prime_mont's precomputed Montgomery form, so it is not rebuilt on each call.
    if (!BN_mod_exp_mont_consttime(result.get(), base.get(), exponent.get(), DH_P().get(),
                                   ctx.get(), const_cast<BN_MONT_CTX*>(&prime_mont())))
        throw Error(ErrorKind::Runtime, "exponentiation impossible");
    return result;
}

BigNum dh_public(const BigNum& exponent) {
    BigNum g;
    // With DH_G equal to 2, the result is 2^exponent mod DH_P.
    BN_set_word(g.get(), DH_G);
    return mod_exp(g, exponent);
}

std::string b64u(std::string_view bytes) {
    return base64url_encode(bytes);
}

std::string unb64u(std::string_view text) {
    const bool url_safe = std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
    if (!url_safe)
        throw Error(ErrorKind::Value, "base64url invalide");
    std::string padded(text);
    // Restores the padding that base64_decode expects: 22 characters get two "=", 24 get none.
    padded.append((4 - padded.size() % 4) % 4, '=');
    return base64_decode(padded);
}

std::string new_key() {
    // 32 random bytes, which make 43 characters once encoded without padding.
    return b64u(secure_random_bytes(32));
}

std::string room_of(std::string_view key_bytes) {
    std::string input(ROOM_LABEL);
    input += key_bytes;
    // The first 16 bytes of SHA-256(ROOM_LABEL followed by the key bytes), as 32 hex digits.
    return hex_encode(sha256(input).substr(0, 16));
}

std::string i2b(const BigNum& value) {
    std::string out(INT_BYTES, '\0');
    // BN_bn2binpad returns -1 when the value needs more than 256 bytes; the left zero padding
    // gives every integer the same width.
    if (BN_is_negative(value.get()) ||
        BN_bn2binpad(value.get(), reinterpret_cast<unsigned char*>(out.data()),
                     static_cast<int>(out.size())) < 0)
        throw Error(ErrorKind::Value, "entier hors de 2048 bits");
    return out;
}

std::string new_identity() {
    // 64 hex digits, which identity_secret reads back as the secret exponent.
    return hex_encode(secure_random_bytes(32));
}

BigNum identity_secret(std::string_view identity) {
    auto secret = BigNum::from_hex(identity);
    if (!secret)
        throw Error(ErrorKind::Value, "identite non hexadecimale");
    return std::move(*secret);
}

std::string fingerprint(std::string_view identity) {
    return fingerprint_of_public(dh_public(identity_secret(identity)));
}

std::string fingerprint_of_public(const BigNum& identity_public) {
    // The first 16 bytes of the SHA-256 of the 256-byte public value, which make 22 characters in
    // base64url.
    return b64u(sha256(i2b(identity_public)).substr(0, 16));
}

std::string session_key(std::string_view key_bytes, std::string_view session_id,
                        const BigNum& phone_pub, const BigNum& computer_pub,
                        const BigNum& identity_pub, const BigNum& shared,
                        const BigNum& identity_shared) {
    std::string input(SESSION_LABEL);
    input += key_bytes;
    input += session_id;
    // Five fixed-width integers follow the label, key and session id. Their order is part of the
    // result, so any change gives a different key.
    for (const BigNum* value :
         {&phone_pub, &computer_pub, &identity_pub, &shared, &identity_shared})
        input += i2b(*value);
    return sha256(input);
}

std::string _h(std::string_view key, std::initializer_list<std::string_view> parts) {
    // Built on each thread's first call and reused for every later call on that thread.
    thread_local ThreadMac mac;
    return mac.mac(key, parts);
}

// Two HMACs of the key under different labels, so the encryption key and the MAC key differ.
Box::Box(std::string_view key) : ke(_h(key, {ENC_LABEL})), km(_h(key, {MAC_LABEL})) {}

std::string Box::_stream(std::string_view direction, std::string_view nonce, std::size_t n) const {
    std::string stream;
    stream.reserve(n + SHA256_DIGEST_LENGTH);
    // Each block is HMAC(ke, direction, nonce, counter) and holds 32 bytes. 70 bytes take counters
    // 0 to 2, which give 96 bytes, cut back to 70.
    for (std::uint32_t i = 0; stream.size() < n; ++i)
        stream += _h(ke, {direction, nonce, be32(i)});
    stream.resize(n);
    return stream;
}

std::string Box::_xor(std::string_view direction, std::string_view nonce,
                      std::string_view text) const {
    // XOR with the stream both encrypts and decrypts, so seal and open share this method.
    std::string out = _stream(direction, nonce, text.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] ^= text[i];
    return out;
}

std::string Box::seal(std::string_view direction, std::string_view nonce,
                      std::string_view plaintext) const {
    std::string cipher = _xor(direction, nonce, plaintext);
    // The tag covers direction, nonce and ciphertext, so a message sealed for one direction fails
    // to open under the other.
    std::string tag = _h(km, {direction, nonce, cipher});
    // The result is nonce, ciphertext, then tag: with a NONCE-byte nonce, 44 bytes longer than the
    // plaintext.
    std::string sealed(nonce);
    sealed += cipher;
    sealed += tag;
    return sealed;
}

std::optional<std::pair<std::string, std::string>> Box::open(std::string_view direction,
                                                             std::string_view data) const {
    return open(direction, data, [](std::string_view) { return true; });
}

std::optional<std::pair<std::string, std::string>>
Box::open(std::string_view direction, std::string_view data, const NonceFilter& accept) const {
    // 44 bytes or fewer are refused, so the ciphertext part holds at least one byte.
    if (data.size() <= NONCE + TAG)
        return std::nullopt;
    std::string_view nonce = data.substr(0, NONCE);
    std::string_view cipher = data.substr(NONCE, data.size() - NONCE - TAG);
    std::string_view tag = data.substr(data.size() - TAG);
    // The tag is compared first, and accept runs only when it matches, so the filter only ever
    // sees authenticated nonces.
    if (!equal_constant_time(_h(km, {direction, nonce, cipher}), tag) || !accept(nonce))
        return std::nullopt;
    return std::pair(std::string(nonce), _xor(direction, nonce, cipher));
}

NonceSequence::NonceSequence() : prefix_(secure_random_bytes(NONCE_PREFIX)) {}

std::string NonceSequence::next() {
    // The atomic post-increment gives each caller its own value. The counter keeps growing past
    // 0xffffffff, so every later call also throws.
    const std::uint64_t counter = counter_++;
    if (counter > 0xffffffff)
        throw Error(ErrorKind::Runtime, "nonce counter used up");
    return prefix_ + be32(static_cast<std::uint32_t>(counter));
}

} // namespace sorvanel::relay
