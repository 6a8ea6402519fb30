#pragma once

#include <openssl/bn.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sorvanel::relay {

// Fixed byte strings that the phone application derives with too: changing one breaks every
// phone in the field.
inline constexpr std::string_view ROOM_LABEL = "sorvanel-room-v1";
inline constexpr std::string_view SESSION_LABEL = "sorvanel-session-v1";
inline constexpr std::string_view ENC_LABEL = "sorvanel-enc-v1";
inline constexpr std::string_view MAC_LABEL = "sorvanel-mac-v1";
inline constexpr std::string_view CONFIRM_LABEL = "sorvanel-confirm-v1";

inline constexpr std::string_view UP = "up";
inline constexpr std::string_view DOWN = "down";

inline constexpr std::size_t TAG = 32;
inline constexpr std::size_t NONCE = 12;
// A nonce is a prefix of this many bytes and a 4-byte big-endian counter, in both directions.
inline constexpr std::size_t NONCE_PREFIX = 8;
inline constexpr unsigned long DH_G = 2;
// Every integer written into a hash is this many bytes wide: the size of the group's prime.
inline constexpr std::size_t INT_BYTES = 256;

// An owned OpenSSL big number.
class BigNum {
public:
    BigNum();
    explicit BigNum(BIGNUM* adopted);
    BigNum(BigNum&&) noexcept = default;
    BigNum& operator=(BigNum&&) noexcept = default;

    // Hexadecimal digits in either case and any width; nothing for an empty text, a sign or any
    // other character.
    static std::optional<BigNum> from_hex(std::string_view digits);
    static BigNum from_bytes(std::string_view big_endian);

    // Lowercase, without leading zeros ("0" for zero).
    std::string hex() const;
    BIGNUM* get() const { return value_.get(); }

    friend bool operator==(const BigNum& a, const BigNum& b) {
        return BN_cmp(a.get(), b.get()) == 0;
    }

private:
    std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> value_;
};

// The RFC 3526 group 14 prime, taken from OpenSSL rather than typed by hand.
const BigNum& DH_P();

// base ^ exponent mod DH_P, in constant time in the exponent since exponents are secrets.
BigNum mod_exp(const BigNum& base, const BigNum& exponent);
BigNum dh_public(const BigNum& exponent);

// URL-safe base64 without "=" padding, and back; unb64u throws ValueError on other text.
std::string b64u(std::string_view bytes);
std::string unb64u(std::string_view text);

std::string new_key();
std::string room_of(std::string_view key_bytes);

// 256 bytes, unsigned big-endian; throws ValueError for a value that does not fit.
std::string i2b(const BigNum& value);

std::string new_identity();
// Throws ValueError when the identity text is not hexadecimal.
BigNum identity_secret(std::string_view identity);
std::string fingerprint(std::string_view identity);
std::string fingerprint_of_public(const BigNum& identity_public);

std::string session_key(std::string_view key_bytes, std::string_view session_id,
                        const BigNum& phone_pub, const BigNum& computer_pub,
                        const BigNum& identity_pub, const BigNum& shared,
                        const BigNum& identity_shared);

// HMAC-SHA256 of the concatenated parts; every MAC of the relay goes through it.
std::string _h(std::string_view key, std::initializer_list<std::string_view> parts);

// Seals and opens relay messages. Immutable after construction, so one Box may serve several
// threads at once.
class Box {
public:
    explicit Box(std::string_view key);

    std::string seal(std::string_view direction, std::string_view nonce,
                     std::string_view plaintext) const;
    // Nothing when the message is too short or its tag does not match; nothing is decrypted
    // before the tag has been checked.
    std::optional<std::pair<std::string, std::string>> open(std::string_view direction,
                                                            std::string_view data) const;
    // The same, but `accept` sees the authenticated nonce first and may turn the message away:
    // a replay then costs one HMAC and is never decrypted.
    using NonceFilter = std::function<bool(std::string_view nonce)>;
    std::optional<std::pair<std::string, std::string>>
    open(std::string_view direction, std::string_view data, const NonceFilter& accept) const;

private:
    std::string _stream(std::string_view direction, std::string_view nonce, std::size_t n) const;
    std::string _xor(std::string_view direction, std::string_view nonce,
                     std::string_view text) const;

    std::string ke;
    std::string km;
};

// The nonces of the computer's messages in one phone's session: a random prefix drawn for the
// session, then a counter, so that the phone can refuse a reply it has already had, however long
// ago. Any thread: replies of one session are sealed on every broker's thread.
class NonceSequence {
public:
    NonceSequence();
    NonceSequence(const NonceSequence&) = delete;
    NonceSequence& operator=(const NonceSequence&) = delete;

    // The next nonce; throws once the counter is used up rather than repeat a nonce.
    std::string next();

private:
    const std::string prefix_;
    std::atomic<std::uint64_t> counter_ = 0;
};

} // namespace sorvanel::relay
