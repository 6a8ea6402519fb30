// A paired phone's WebSocket channel once its token has been accepted: the frame reader, the
// messages and the commands they drive. The first byte's low bit chooses how the rest is read:
// set, as raw frames exactly as they arrive; clear, as messages one per line, each sent in a
// text frame, so that mutations inside a message keep its frame whole.

#include "fuzz/server_desk.h"
#include "server/ws_frame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

const std::string UPGRADE = "GET /ws HTTP/1.1\r\n"
                            "Host: 192.168.1.10:8765\r\n"
                            "Upgrade: websocket\r\n"
                            "Connection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n";

std::string framed_lines(std::string_view text) {
    std::string frames;
    for (;;) {
        const auto end = text.find('\n');
        frames += sorvanel::server::encode_frame(text.substr(0, end));
        if (end == std::string_view::npos)
            return frames;
        text.remove_prefix(end + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    using sorvanel::fuzzing::ServerDesk;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    ServerDesk desk;
    const std::string opening =
        UPGRADE + sorvanel::server::encode_frame(R"({"token": ")" + desk.token + R"("})");
    desk.serve(opening + (data[0] & 1 ? std::string(rest) : framed_lines(rest)),
               ServerDesk::LAN_PEER);
    return 0;
}
