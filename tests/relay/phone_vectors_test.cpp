// The phone application derives every relay value in JavaScript; this test holds the computer's
// side of the shared table web/tests/unit/relay-vectors.json, which the phone's unit tests read
// too, so both are checked against the same bytes. With SORVANEL_WRITE_PHONE_VECTORS=1 it fills
// the table's results from the inputs instead, once, when cases are added.
#include "common/encoding.h"
#include "common/json_text.h"
#include "relay/crypto.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sorvanel::relay {
namespace {

// Fills in a handshake case's results from its inputs: the base64url key, the hex session id, the
// identity, and the phone's and the computer's secrets. The session key mixes the key bytes, the
// id, the three public values and two shared secrets, big_y^x and big_y^identity, in the order
// session_key takes them.
Json computed_handshake(const Json& given) {
    const std::string kb = unb64u(given["key"].get<std::string>());
    const std::string sid = hex_decode(given["sid"].get<std::string>());
    const std::string identity = given["identity"];
    const BigNum y = identity_secret(given["phone_secret"].get<std::string>());
    const BigNum x = identity_secret(given["computer_secret"].get<std::string>());
    const BigNum big_y = dh_public(y), big_x = dh_public(x);
    const BigNum id_pub = dh_public(identity_secret(identity));
    const std::string k = session_key(kb, sid, big_y, big_x, id_pub, mod_exp(big_y, x),
                                      mod_exp(big_y, identity_secret(identity)));
    // Starting from a copy keeps the inputs, so a written table holds each case's inputs and
    // results side by side.
    Json out = given;
    out["room"] = room_of(kb);
    out["fingerprint"] = fingerprint(identity);
    out["phone_pub"] = big_y.hex();
    out["computer_pub"] = big_x.hex();
    out["identity_pub"] = id_pub.hex();
    out["session_key"] = hex_encode(k);
    // The confirm value is the hash of the session key over CONFIRM_LABEL and the session id.
    out["confirm"] = hex_encode(_h(k, {CONFIRM_LABEL, sid}));
    return out;
}

Json computed_seal(const Json& given) {
    // The seal case's key is hex; direction, nonce and plaintext come from the same case.
    const Box box(hex_decode(given["key"].get<std::string>()));
    Json out = given;
    out["sealed"] = hex_encode(box.seal(given["direction"].get<std::string>(),
                                        hex_decode(given["nonce"].get<std::string>()),
                                        given["plaintext"].get<std::string>()));
    return out;
}

TEST(PhoneVectors, SharedTableMatchesTheComputer) {
    const Json table = Json::parse(testing::read_file(PHONE_VECTORS));
    Json computed = table;
    // The modulus is written into the table, so the phone checks that it uses the same prime.
    computed["prime"] = DH_P().hex();
    computed["handshakes"] = Json::array();
    for (const Json& given : table["handshakes"])
        computed["handshakes"].push_back(computed_handshake(given));
    computed["seals"] = Json::array();
    for (const Json& given : table["seals"])
        computed["seals"].push_back(computed_seal(given));

    // Any non-empty value turns on writing: the computed table replaces the file and the test is
    // skipped, not passed.
    if (const char* write = std::getenv("SORVANEL_WRITE_PHONE_VECTORS"); write && *write) {
        testing::write_file(PHONE_VECTORS, computed.dump(2, ' ', false) + "\n");
        GTEST_SKIP() << "table written to " << PHONE_VECTORS;
    }
    // A table that has never been filled has no prime, and this stops the run before any
    // comparison.
    ASSERT_TRUE(table.contains("prime")) << "the table has no results: fill it once";
    EXPECT_EQ(table["prime"], computed["prime"]);
    for (std::size_t i = 0; i < table["handshakes"].size(); ++i)
        EXPECT_EQ(table["handshakes"][i], computed["handshakes"][i]) << "handshake " << i;
    for (std::size_t i = 0; i < table["seals"].size(); ++i)
        EXPECT_EQ(table["seals"][i], computed["seals"][i]) << "seal " << i;
}

} // namespace
} // namespace sorvanel::relay
