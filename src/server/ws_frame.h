#pragma once

#include "server/fd_stream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanel::server {

// The subset of RFC 6455 framing the phone channel uses.
namespace opcode {
inline constexpr int CONTINUATION = 0;
inline constexpr int TEXT = 1;
inline constexpr int BINARY = 2;
inline constexpr int CLOSE = 8;
inline constexpr int PING = 9;
inline constexpr int PONG = 10;
} // namespace opcode

struct WsFrame {
    int opcode = opcode::TEXT;
    std::string payload; // unmasked
};

// Sec-WebSocket-Accept for a Sec-WebSocket-Key: base64(SHA-1(key + the RFC's GUID)).
std::string ws_accept(std::string_view key);

// One unmasked frame with FIN set, its length in the shortest of the three forms.
std::string encode_frame(std::string_view payload, int opcode = opcode::TEXT);

// The next frame; nothing when the stream ends (also inside a frame) or the frame's payload
// is longer than max_payload. Masked and unmasked frames are both accepted; FIN and the
// reserved bits are not looked at.
std::optional<WsFrame> read_frame(FdStream& stream, std::uint64_t max_payload);

} // namespace sorvanel::server
