/*
 * Extracts the sha-256 certificate fingerprints from an SDP offer and checks a PEM certificate
 * against them. The constructor scans session-level and then each media's fingerprint attributes,
 * keeping every value that parses as a 32-byte SHA-256 digest; matches hashes the certificate's
 * DER form and compares it with every kept digest. offer_digest shortens an offer's hash to label
 * the answer.
 */
#include "rtc/fingerprint.h"

#include "common/encoding.h"
#include "common/errors.h"
#include "common/secure.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace sorvanel::rtc {

namespace {

constexpr std::size_t SHA256_BYTES = 32;

// The digest of an "a=fingerprint" value such as "sha-256 4A:F0:...", or nothing for another
// hash or a malformed value.
std::string sha256_of(std::string_view value) {
    const auto space = value.find(' ');
    if (space == std::string_view::npos)
        return {};
    std::string hash(value.substr(0, space));
    std::transform(hash.begin(), hash.end(), hash.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The hash name is compared case-insensitively, so "SHA-256" passes too; any other hash is
    // skipped rather than reported.
    if (hash != "sha-256")
        return {};
    std::string digits;
    for (char c : value.substr(space + 1))
        if (c != ':')
            digits += c;
    try {
        // Colons are stripped first, so 32 pairs such as "4A:F0:..." give 64 digits and 32 bytes;
        // bad hex throws and a wrong length gives nothing.
        std::string digest = hex_decode(digits);
        return digest.size() == SHA256_BYTES ? digest : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

template <typename Get> void collect(std::vector<std::string>& digests, Get attribute) {
    // Asks for attribute 0, 1, 2 and on until the getter returns null.
    for (guint i = 0; const char* value = attribute(i); ++i)
        if (auto digest = sha256_of(value); !digest.empty())
            digests.push_back(std::move(digest));
}

// The SHA-256 of the certificate's DER form, or nothing when the text holds no certificate.
std::string certificate_digest(std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio)
        return {};
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!certificate)
        return {};
    std::string digest(SHA256_BYTES, '\0');
    unsigned int length = 0;
    if (!X509_digest(certificate.get(), EVP_sha256(),
                     reinterpret_cast<unsigned char*>(digest.data()), &length) ||
        length != SHA256_BYTES)
        return {};
    return digest;
}

} // namespace

OfferedCertificate::OfferedCertificate(const GstSDPMessage* offer) {
    collect(digests_,
            [&](guint i) { return gst_sdp_message_get_attribute_val_n(offer, "fingerprint", i); });
    for (guint m = 0; m < gst_sdp_message_medias_len(offer); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(offer, m);
        collect(digests_, [&](guint i) {
            return gst_sdp_media_get_attribute_val_n(media, "fingerprint", i);
        });
    }
    // An offer with no usable fingerprint is refused rather than letting DTLS accept any
    // certificate.
    if (digests_.empty())
        throw Error(ErrorKind::Value, "the offer has no sha-256 fingerprint");
}

bool OfferedCertificate::matches(std::string_view pem) const {
    const std::string digest = certificate_digest(pem);
    if (digest.empty())
        return false;
    bool any = false;
    // Every digest is compared, without stopping at the first match.
    for (const auto& offered : digests_)
        any |= equal_constant_time(digest, offered);
    return any;
}

std::string offer_digest(std::string_view offer) {
    // 16 bytes give 32 hexadecimal characters.
    return hex_encode(sha256(offer).substr(0, 16));
}

} // namespace sorvanel::rtc
