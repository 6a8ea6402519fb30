// One connection to the local server from a stranger: the request reader, every route with the
// recording backend behind it, and the WebSocket session when a request upgrades. The first
// byte picks the peer's address (loopback or the local network); "@TOKEN@" in the rest stands
// for the paired phone's token.

#include "fuzz/server_desk.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    using sorvanel::fuzzing::ServerDesk;
    ServerDesk desk;
    const char* peer = data[0] & 1 ? ServerDesk::LAN_PEER : ServerDesk::LOOPBACK_PEER;
    desk.serve(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), peer);
    return 0;
}
