#pragma once

#include "common/json_text.h"
#include "control/phone_session.h"
#include "control/reply.h"
#include "server/connection_pool.h"
#include "server/fd_stream.h"
#include "server/http.h"
#include "server/token_sockets.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace sorvanel::server {

struct Services;

// Writes whole frames to one connection: every frame goes out under the connection's one send
// mutex, so pongs, replies and notices from other threads never interleave. Once the session
// has ended the writer refuses, since the socket number may already serve someone else; a write
// that fails ends the connection, since it may have left a frame cut.
class FrameWriter {
public:
    explicit FrameWriter(FdStream& stream) : stream_(stream) {}

    void send_frame(std::string_view payload, int opcode);
    // One JSON object as a text frame, non-ASCII escaped.
    void send(const Json& message);
    void close();

private:
    std::mutex send_mutex_;
    FdStream& stream_;
    bool closed_ = false;
};

// One phone's live channel on an upgraded connection: the handshake, then frames until the
// phone leaves, fails to authenticate, or its token is revoked.
class WebSocketSession {
public:
    // The seat is given up once the phone authenticates; the socket then enters sockets.
    WebSocketSession(FdStream& stream, Seat& seat, Services& services, TokenSockets& sockets,
                     const std::string& server_token);
    ~WebSocketSession();

    // Answers the upgrade and runs the session on the calling thread until it ends. Throws
    // when the connection fails outside the dispatch of a command.
    void run(const HttpRequest& upgrade);

private:
    void _handshake(const HttpRequest& upgrade);
    // False when the session must end.
    bool _message(const Json& message);
    bool _authenticate(const Json& message);
    bool _object(const Json& message);
    bool _command(const Json& message);
    void _dispatch(const Json& command);

    FdStream& stream_;
    Seat& seat_;
    Services& services_;
    TokenSockets& sockets_;
    std::uint64_t place_ = 0; // in sockets_, once authenticated
    const std::string& server_token_;
    std::shared_ptr<FrameWriter> writer_;
    control::ReplyFn reply_;
    bool authenticated_ = false;
    std::string token_;
    control::PhoneSession record_;
};

} // namespace sorvanel::server
