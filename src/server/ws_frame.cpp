/*
 * Holds the byte-level RFC 6455 pieces the session uses: the accept value for the handshake,
 * encoding of outgoing frames, and reading of incoming ones from an FdStream with a payload cap.
 */
#include "server/ws_frame.h"

#include "common/encoding.h"
#include "common/secure.h"

namespace sorvanel::server {

std::string ws_accept(std::string_view key) {
    const std::string keyed = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    return base64_encode(sha1(keyed));
}

std::string encode_frame(std::string_view payload, int opcode) {
    std::string frame;
    // The extra 10 bytes cover the largest header: 2 bytes plus an 8-byte length, since outgoing
    // frames carry no mask.
    frame.reserve(payload.size() + 10);
    // FIN (0x80) plus the opcode's low four bits.
    frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
    const std::uint64_t length = payload.size();
    // For example, 100 bytes gives one length byte of 100; 300 gives 126 then 0x01 0x2C; 70000
    // gives 127 then eight bytes, big-endian.
    if (length < 126) {
        frame.push_back(static_cast<char>(length));
    } else if (length < 65536) {
        frame.push_back(126);
        frame.push_back(static_cast<char>(length >> 8));
        frame.push_back(static_cast<char>(length));
    } else {
        frame.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>(length >> shift));
    }
    frame.append(payload);
    return frame;
}

std::optional<WsFrame> read_frame(FdStream& stream, std::uint64_t max_payload) {
    unsigned char head[2];
    if (!stream.read_exact(reinterpret_cast<char*>(head), 2))
        return std::nullopt;
    WsFrame frame;
    frame.opcode = head[0] & 0x0F;
    const bool masked = head[1] & 0x80;
    std::uint64_t length = head[1] & 0x7F;
    // 126 announces a 16-bit length, 127 a 64-bit one; both are read big-endian.
    if (length >= 126) {
        unsigned char extended[8];
        const int size = length == 126 ? 2 : 8;
        if (!stream.read_exact(reinterpret_cast<char*>(extended), size))
            return std::nullopt;
        length = 0;
        for (int i = 0; i < size; ++i)
            length = (length << 8) | extended[i];
    }
    // Checked before resize, so a claimed huge length never allocates.
    if (length > max_payload)
        return std::nullopt;
    unsigned char mask[4] = {};
    // An unmasked frame leaves the mask at zero and skips the XOR below.
    if (masked && !stream.read_exact(reinterpret_cast<char*>(mask), 4))
        return std::nullopt;
    frame.payload.resize(length);
    if (!stream.read_exact(frame.payload.data(), length))
        return std::nullopt;
    if (masked)
        for (std::size_t i = 0; i < frame.payload.size(); ++i)
            frame.payload[i] = static_cast<char>(frame.payload[i] ^ mask[i % 4]);
    return frame;
}

} // namespace sorvanel::server
