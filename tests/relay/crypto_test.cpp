/*
 * Unit tests of the relay's crypto: base64url and hex text, room and fingerprint derivation,
 * 256-byte integer encoding, the _h HMAC helper, Box sealing and opening, and NonceSequence under
 * threads. They end with a cross-check against a Python reference program fed the same inputs.
 * Keys and nonces come from bytes_of, so every output is reproducible. A sealed payload is laid
 * out as the 12-byte nonce, then ciphertext as long as the plaintext, then a 32-byte tag. That
 * layout gives the 44-byte empty seal and the substr offsets used below.
 */
#include "common/encoding.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "relay/crypto.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <thread>

namespace sorvanel::relay {
namespace {

// Bytes counting up from first and wrapping past 255 through the char cast. For example,
// bytes_of(3, 0xfe) gives fe, ff, 00.
std::string bytes_of(std::size_t count, unsigned char first) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes += static_cast<char>(first + i);
    return bytes;
}

TEST(Crypto, Base64UrlRoundTrip) {
    const std::string key = bytes_of(32, 0xf0);
    const std::string text = b64u(key);
    // 32 bytes are 256 bits, and at 6 bits per character that rounds up to 43 characters, with no
    // padding.
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(unb64u(text), key);
    EXPECT_EQ(new_key().size(), 43u);
    // Rejected inputs are the standard alphabet's + and /, padding, a single character, which
    // cannot hold a whole byte, and a non-ASCII character.
    for (const char* bad : {"ab+c", "ab/c", "abc=", "a", "é"})
        EXPECT_THROW(unb64u(bad), Error) << bad;
}

TEST(Crypto, RoomIsStablePerKey) {
    const std::string a = bytes_of(32, 1), b = bytes_of(32, 2);
    EXPECT_EQ(room_of(a), room_of(a));
    EXPECT_NE(room_of(a), room_of(b));
    EXPECT_EQ(room_of(a).size(), 32u);
    // The room is 32 lowercase hexadecimal characters.
    EXPECT_EQ(room_of(a).find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Crypto, FingerprintIs22CharactersForAnyIdentity) {
    for (const std::string& identity : {new_identity(), std::string(63, '0') + "1",
                                        "000000ff" + std::string(56, 'a'), std::string(64, 'F')}) {
        EXPECT_EQ(fingerprint(identity).size(), 22u) << identity;
    }
    // The identity is read as a number, so leading zeros change nothing: "00" followed by 62 a's
    // fingerprints like the 62 a's alone.
    EXPECT_EQ(fingerprint("00" + std::string(62, 'a')), fingerprint(std::string(62, 'a')));
    EXPECT_THROW(fingerprint("xyz"), Error);
    EXPECT_THROW(fingerprint(""), Error);
}

TEST(Crypto, HexadecimalNumbersInEitherCaseAndAnyWidth) {
    struct Case {
        std::string text;
        std::optional<std::string> value;
    };
    // Either case and any number of leading zeros are accepted, and the output is lowercase
    // without leading zeros, with "0" for zero. Empty text, a sign, an 0x prefix, whitespace and
    // non-hex characters yield nullopt.
    const Case cases[] = {
        {"ff", "ff"},        {"FF", "ff"},         {"00000000ff", "ff"},   {"0", "0"},
        {"", std::nullopt},  {"-1", std::nullopt}, {"0x10", std::nullopt}, {"1 ", std::nullopt},
        {"g", std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = BigNum::from_hex(c.text);
        ASSERT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->hex(), *c.value) << c.text;
        }
    }
    // A 513-character input still parses, since the leading zeros are dropped.
    EXPECT_EQ(BigNum::from_hex(std::string(512, '0') + "2")->hex(), "2");
}

TEST(Crypto, IntegersAre256BytesBigEndian) {
    // Left-padded with zero bytes to 256 bytes, big-endian. A value needing more than 256 bytes
    // throws.
    EXPECT_EQ(i2b(*BigNum::from_hex("0102")), std::string(254, '\0') + "\x01\x02");
    EXPECT_EQ(i2b(DH_P()).size(), 256u);
    EXPECT_THROW(i2b(*BigNum::from_hex("1" + std::string(512, '0'))), Error);
}

TEST(Crypto, HmacOfKnownValues) {
    // RFC 4231 test case 2, then an empty key right after another key on the same thread.
    EXPECT_EQ(hex_encode(_h("Jefe", {"what do ya want ", "for nothing?"})),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex_encode(_h("", {""})),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Box, SealedSizesAndBounds) {
    const Box box(bytes_of(32, 7));
    const std::string nonce = bytes_of(12, 0x30);
    // An empty plaintext seals to 44 bytes, yet open refuses that seal, so an empty message is
    // never accepted.
    EXPECT_EQ(box.seal(UP, nonce, "").size(), 44u);
    EXPECT_FALSE(box.open(UP, box.seal(UP, nonce, "")));
    auto one = box.open(UP, box.seal(UP, nonce, "x"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->first, nonce);
    EXPECT_EQ(one->second, "x");
    EXPECT_FALSE(box.open(UP, ""));
    // 44 arbitrary bytes have the right length for an empty seal and are still refused.
    EXPECT_FALSE(box.open(UP, std::string(44, 'a')));
}

TEST(Box, DirectionsDoNotCross) {
    const Box box(bytes_of(32, 7));
    const std::string nonce = bytes_of(12, 0x30);
    EXPECT_FALSE(box.open(DOWN, box.seal(UP, nonce, "{}")));
    EXPECT_FALSE(box.open(UP, box.seal(DOWN, nonce, "{}")));
    EXPECT_TRUE(box.open(DOWN, box.seal(DOWN, nonce, "{}")));
    // A different key refuses the seal as well.
    EXPECT_FALSE(Box(bytes_of(32, 8)).open(UP, box.seal(UP, nonce, "{}")));
}

TEST(Box, AnyAlteredByteIsRefused) {
    const Box box(bytes_of(32, 7));
    const std::string sealed = box.seal(UP, bytes_of(12, 0x30), "{\"t\": \"ping\"}");
    // Flipping the low bit of each byte in turn, nonce and tag included, must make open fail. So
    // must dropping or adding a byte.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        std::string altered = sealed;
        altered[i] ^= 0x01;
        EXPECT_FALSE(box.open(UP, altered)) << "byte " << i;
    }
    EXPECT_FALSE(box.open(UP, sealed.substr(0, sealed.size() - 1)));
    EXPECT_FALSE(box.open(UP, sealed + "x"));
}

TEST(Box, TheNonceFilterSeesOnlyAuthenticMessages) {
    const Box box(bytes_of(32, 7));
    const std::string nonce = bytes_of(12, 0x30);
    const std::string sealed = box.seal(UP, nonce, "[1]");
    std::vector<std::string> seen;
    // Makes a nonce filter that records each nonce it is shown and returns the given verdict.
    auto filter = [&](bool verdict) {
        return [&seen, verdict](std::string_view n) {
            seen.emplace_back(n);
            return verdict;
        };
    };
    EXPECT_FALSE(box.open(UP, sealed, filter(false)));
    EXPECT_EQ(box.open(UP, sealed, filter(true))->second, "[1]");
    std::string altered = sealed;
    altered.back() ^= 1;
    EXPECT_FALSE(box.open(UP, altered, filter(true)));
    EXPECT_FALSE(box.open(DOWN, sealed, filter(true)));
    // Only the two authentic opens showed the filter a nonce. The altered payload and the wrong
    // direction were refused before the filter ran.
    EXPECT_EQ(seen, (std::vector<std::string>{nonce, nonce}));
}

TEST(Box, FreshNoncesGiveDifferentCiphertextsAndTags) {
    const Box box(bytes_of(32, 7));
    const std::string a = box.seal(DOWN, bytes_of(12, 1), "same text");
    const std::string b = box.seal(DOWN, bytes_of(12, 2), "same text");
    // "same text" is 9 bytes, so bytes 12 to 20 are ciphertext and the tag starts at 21. Both
    // parts change with the nonce.
    EXPECT_NE(a.substr(12, 9), b.substr(12, 9));
    EXPECT_NE(a.substr(21), b.substr(21));
}

TEST(Box, KeystreamBlocksFollowThePlaintextLength) {
    // A zero plaintext shows the keystream itself: 32 bytes need block 0 only, and the first 32
    // bytes of a 33-byte stream are that same block, the 33rd byte is block 1's first.
    const Box box(bytes_of(32, 7));
    const std::string nonce = bytes_of(12, 9);
    // The encryption key is _h of the box key and ENC_LABEL. Block i is _h of that key, the
    // direction, the nonce and a 4-byte big-endian i, and each block gives 32 bytes of stream.
    const std::string ke = _h(bytes_of(32, 7), {ENC_LABEL});
    const std::string block0 = _h(ke, {UP, nonce, std::string("\0\0\0\0", 4)});
    const std::string block1 = _h(ke, {UP, nonce, std::string("\0\0\0\1", 4)});
    EXPECT_EQ(box.seal(UP, nonce, std::string(32, '\0')).substr(12, 32), block0);
    EXPECT_EQ(box.seal(UP, nonce, std::string(33, '\0')).substr(12, 33), block0 + block1[0]);
}

// The derivations and the sealed layout against Python's hashlib and hmac, with the prime
// rebuilt from its formula: the two sides cannot share one misreading.
// Replies of one session are sealed on every broker's thread at once: none may share a nonce,
// and their counters run without a gap, so the phone's window never mistakes one for a replay.
TEST(NonceSequence, OnePrefixPerSessionAndEveryCounterOnceAcrossThreads) {
    NonceSequence nonces;
    const int threads = 4, each = 2000;
    std::vector<std::vector<std::string>> drawn(threads);
    std::vector<std::thread> workers;
    // Four threads draw 2000 nonces each from one sequence at the same time.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                drawn[t].push_back(nonces.next());
        });
    for (auto& worker : workers)
        worker.join();
    std::set<std::uint32_t> counters;
    const std::string prefix = drawn[0][0].substr(0, NONCE_PREFIX);
    for (const auto& list : drawn)
        for (const std::string& nonce : list) {
            ASSERT_EQ(nonce.size(), NONCE);
            EXPECT_EQ(nonce.substr(0, NONCE_PREFIX), prefix);
            std::uint32_t counter = 0;
            // The bytes after the prefix are read as a big-endian counter.
            for (unsigned char c : nonce.substr(NONCE_PREFIX))
                counter = counter << 8 | c;
            counters.insert(counter);
        }
    EXPECT_EQ(counters.size(), std::size_t(threads * each));
    // 8000 distinct counters whose largest is 7999 can only be 0 through 7999, with none skipped.
    EXPECT_EQ(*counters.rbegin(), std::uint32_t(threads * each - 1));
    // A second sequence draws a prefix of its own.
    EXPECT_NE(NonceSequence().next().substr(0, NONCE_PREFIX), prefix);
}

// The independent computation is a Python program, which the Linux build's machines have; the
// phone's own vectors check the same on every system.
TEST(Crypto, MatchesAnIndependentComputation) {
#ifdef _WIN32
    GTEST_SKIP() << "the reference runs in the Linux build";
#endif
    const std::string key = bytes_of(32, 0x11), sid = bytes_of(8, 0xa0);
    // Two hex identities for the two Diffie-Hellman secrets, and a third with a leading "00" whose
    // fingerprint must ignore it.
    const std::string y = "c0ffee" + std::string(58, '1'), x = "8" + std::string(63, '7');
    const std::string identity = "00" + std::string(62, 'e');
    struct Seal {
        std::string box, direction, nonce, plaintext;
    };
    const Seal seals[] = {
        {key, "up", bytes_of(12, 0x40), "x"},
        {bytes_of(32, 0x90), "down", bytes_of(12, 0x41), std::string(32, 'a')},
        {bytes_of(32, 0x90), "up", bytes_of(12, 0x42),
         "{\"t\": \"pair\", \"nom\": \"éte\"}" + std::string(40, 'z')},
    };
    Json input{{"key", hex_encode(key)}, {"sid", hex_encode(sid)}, {"y", y}, {"x", x},
               {"identity", identity},   {"seals", Json::array()}};
    for (const Seal& s : seals)
        input["seals"].push_back({{"box", hex_encode(s.box)},
                                  {"direction", s.direction},
                                  {"nonce", hex_encode(s.nonce)},
                                  {"plaintext", hex_encode(s.plaintext)}});
    testing::TempDir dir;
    testing::write_file(dir / "in.json", input.dump());
    // RELAY_REFERENCE is a string literal that joins the command text. The input and output go
    // through files in a temporary folder.
    const std::string command = "python3 " RELAY_REFERENCE " < " + (dir / "in.json").string() +
                                " > " + (dir / "out.json").string();
    // A nonzero status from the reference program fails the test before its output is read.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Json python = Json::parse(testing::read_file(dir / "out.json"));

    const BigNum y_secret = identity_secret(y), x_secret = identity_secret(x);
    const BigNum big_y = dh_public(y_secret), big_x = dh_public(x_secret);
    const BigNum id_pub = dh_public(identity_secret(identity));
    // The session key depends on the room key, the sid, both public values, the identity's public
    // value, and two shared secrets, both raised from big_y: one with x's secret and one with the
    // identity's.
    const std::string k = session_key(key, sid, big_y, big_x, id_pub, mod_exp(big_y, x_secret),
                                      mod_exp(big_y, identity_secret(identity)));
    EXPECT_EQ(DH_P().hex(), python["prime"]);
    EXPECT_EQ(room_of(key), python["room"]);
    EXPECT_EQ(fingerprint(identity), python["fingerprint"]);
    EXPECT_EQ(hex_encode(k), python["session_key"]);
    // The confirmation value is _h of the session key over CONFIRM_LABEL and the sid.
    EXPECT_EQ(hex_encode(_h(k, {CONFIRM_LABEL, sid})), python["confirm"]);
    // Each seal is compared with the reference's output at the same index.
    for (std::size_t i = 0; i < std::size(seals); ++i)
        EXPECT_EQ(
            hex_encode(
                Box(seals[i].box).seal(seals[i].direction, seals[i].nonce, seals[i].plaintext)),
            python["sealed"][i])
            << i;
}

} // namespace
} // namespace sorvanel::relay
