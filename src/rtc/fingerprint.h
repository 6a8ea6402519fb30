#pragma once

#include <gst/sdp/sdp.h>

#include <string>
#include <string_view>
#include <vector>

namespace sorvanel::rtc {

// The phone's DTLS certificate as its offer names it. The offer travels sealed under the phone's
// relay session, so these digests are the real phone's; webrtcbin completes DTLS with whatever
// certificate the other end shows, so the link itself compares them once DTLS is up.
class OfferedCertificate {
public:
    // The offer's sha-256 fingerprints, session-level and media-level alike; throws ValueError
    // when there is none, since other hashes are weaker or unknown to browsers.
    explicit OfferedCertificate(const GstSDPMessage* offer);

    // True when the certificate (PEM, as webrtcbin shows the peer's) hashes to one of the
    // offered digests; the comparison takes the same time wherever a digest differs.
    bool matches(std::string_view pem) const;

private:
    std::vector<std::string> digests_;
};

// The first 16 bytes of the SHA-256 of an offer's text, in hexadecimal: the answer carries it so
// that the phone applies an answer only to the offer it made last.
std::string offer_digest(std::string_view offer);

} // namespace sorvanel::rtc
