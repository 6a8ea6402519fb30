/*
 * Runs one phone's WebSocket channel on the calling thread: run answers the upgrade, then reads
 * frames until the phone leaves. Each JSON text frame goes through _message. The first message
 * must carry a valid token, or the session ends. After that, objects are control messages and
 * anything else is a playback command. State changes happen under the control lock, and the
 * notices they collect are delivered only after the lock is released. Every outgoing frame goes
 * through one shared FrameWriter, which other threads also reach through reply_.
 */
#include "server/websocket.h"

#include "server/handler.h"
#include "server/tunables.h"
#include "server/ws_frame.h"

namespace sorvanel::server {

namespace {

// FREE answers a granted "take"; KICKED tells a phone that is no longer paired why its connection
// ends.
const Json FREE = {{"t", "free"}};
const Json KICKED = {{"t", "kicked"}};

} // namespace

void FrameWriter::send_frame(std::string_view payload, int opcode) {
    // Encoded before locking, so the mutex is held only for the write itself.
    const std::string frame = encode_frame(payload, opcode);
    std::lock_guard lock(send_mutex_);
    // After close() or a failed write, every later send throws instead of touching the stream.
    if (closed_)
        throw Error(ErrorKind::Connection, "connexion fermee");
    try {
        stream_.write_all(frame);
    } catch (const Error&) {
        // Part of the frame may have gone out: whatever followed would be read as its rest.
        // The session's own read then ends too.
        closed_ = true;
        stream_.shutdown();
        throw;
    }
}

void FrameWriter::send(const Json& message) {
    send_frame(json_text(message, JsonStyle::Spaced), opcode::TEXT);
}

void FrameWriter::close() {
    std::lock_guard lock(send_mutex_);
    // Only marks the writer closed: copies of reply_ held elsewhere, as in control.NOTIFY, keep
    // this writer alive, and their sends then throw.
    closed_ = true;
}

WebSocketSession::WebSocketSession(FdStream& stream, Seat& seat, Services& services,
                                   TokenSockets& sockets, const std::string& server_token)
    : stream_(stream), seat_(seat), services_(services), sockets_(sockets),
      server_token_(server_token), writer_(std::make_shared<FrameWriter>(stream)),
      reply_([writer = writer_](const Json& message) { writer->send(message); }) {}

WebSocketSession::~WebSocketSession() {
    // Leaves sockets_ and closes the writer before ending the playback session.
    sockets_.leave(place_);
    writer_->close();
    // A phone that leaves in the middle of a drag must not leave the button down.
    services_.playback.session_ended(token_);
}

void WebSocketSession::_handshake(const HttpRequest& upgrade) {
    HttpAnswer switching;
    switching.status = 101;
    switching.headers = {{"Upgrade", "websocket"},
                         {"Connection", "Upgrade"},
                         {"Sec-WebSocket-Accept", ws_accept(upgrade.header("Sec-WebSocket-Key"))}};
    stream_.write_all(render(switching, server_token_, services_.clock.wall()));
    stream_.set_no_delay();
}

void WebSocketSession::run(const HttpRequest& upgrade) {
    _handshake(upgrade);
    // Until the token arrives the connection is anybody's; once authenticated it may stay
    // silent for as long as the phone likes.
    stream_.set_read_deadline(services_.clock.mono() + WS_AUTH_DEADLINE);
    for (;;) {
        // An empty result (stream end, or a payload above MAX_INCOMING_FRAME) ends the session
        // like CLOSE does; no close frame is sent back.
        std::optional<WsFrame> frame = read_frame(stream_, MAX_INCOMING_FRAME);
        if (!frame || frame->opcode == opcode::CLOSE)
            return;
        if (frame->opcode == opcode::PING) {
            // The pong echoes the ping's payload and shares the send mutex with notices from other
            // threads.
            writer_->send_frame(frame->payload, opcode::PONG);
            continue;
        }
        // Binary and continuation frames are dropped.
        if (frame->opcode != opcode::TEXT)
            continue;
        Json message;
        try {
            message = Json::parse(frame->payload);
        } catch (const Json::parse_error&) {
            // Malformed JSON is skipped; before authentication the read deadline set above still
            // runs.
            continue;
        }
        if (!_message(message))
            return;
    }
}

bool WebSocketSession::_message(const Json& message) {
    if (!authenticated_)
        return _authenticate(message);
    if (message.is_object())
        return _object(message);
    return _command(message);
}

bool WebSocketSession::_authenticate(const Json& message) {
    const Json* token =
        message.is_object() && message.contains("token") ? &message["token"] : nullptr;
    // A missing or non-string token becomes an empty string and is checked by token_ok like any
    // other.
    const std::string text = token && token->is_string() ? token->get<std::string>() : "";
    control::Control& control = services_.control;
    control::Outbox notices;
    bool free = false;
    {
        // Admission, NOTIFY registration and the claim happen under one guard, so no other thread
        // sees the token half registered.
        auto guard = control.lock();
        authenticated_ = control.token_ok(guard, text);
        if (authenticated_) {
            token_ = text;
            // admit gets a callback that asks, under the same guard, whether a token it already
            // holds is still paired.
            place_ = sockets_.admit(token_, stream_, [&](const std::string& held) {
                return control.paired(guard, held);
            });
            // Registered under the token, so notices from other threads reach this phone through
            // the shared writer.
            control.NOTIFY[token_] = reply_;
            free = control.claim(guard, token_, false, notices);
            record_.held = !free;
        }
    }
    // Delivered after the guard is released, so writes that may wait up to WRITE_DEADLINE never
    // hold the control lock.
    notices.deliver();
    if (!authenticated_) {
        reply_(Json{{"auth", false}});
        return false;
    }
    // A paired phone: it may stay silent without limit, and no flood may push it out.
    stream_.set_read_deadline(std::nullopt);
    // Gives up the seat: from here the connection counts only through sockets_.
    seat_.leave();
    reply_(Json{{"auth", true}, {"busy", !free}, {"caps", playback::capabilities()}});
    return true;
}

bool WebSocketSession::_object(const Json& message) {
    // A missing "t" gives null, which matches no branch; unknown kinds get no reply but keep the
    // session.
    const Json kind = message.value("t", Json());
    control::Control& control = services_.control;
    control::Outbox notices;
    bool paired;
    bool granted = false;
    {
        auto guard = control.lock();
        // A phone no longer paired is told so and its connection ends here, as at its next
        // command: pings alone must not keep it open.
        paired = control.paired(guard, token_);
        // Only a paired phone's "take" claims, passing true where authentication passes false.
        if (paired && kind == "take")
            granted = control.claim(guard, token_, true, notices);
        if (granted)
            record_.held = false;
    }
    notices.deliver();
    if (!paired) {
        reply_(KICKED);
        return false;
    }
    // The ping's "i" is echoed so the phone can match the pong; if it is absent, null is sent.
    if (kind == "ping")
        reply_(Json{{"t", "pong"}, {"i", message.value("i", Json())}});
    else if (granted)
        reply_(FREE);
    return true;
}

bool WebSocketSession::_command(const Json& message) {
    control::Control& control = services_.control;
    control::Outbox notices;
    bool allowed;
    bool revoked = false;
    {
        auto guard = control.lock();
        // drive decides whether this token may run commands now, and may answer the phone itself
        // through reply_.
        allowed = control.drive(guard, token_, record_, reply_, notices);
        if (!allowed)
            revoked = !control.TOKENS.contains(token_);
    }
    notices.deliver();
    if (!allowed)
        return !revoked;
    try {
        // Failures inside dispatch are logged and the session goes on; run's own read and write
        // failures still propagate.
        _dispatch(message);
    } catch (const std::exception& failure) {
        services_.log("ws erreur: " + describe(failure));
    }
    return true;
}

void WebSocketSession::_dispatch(const Json& command) {
    // A motion command is a non-empty array whose first element is "m".
    const bool motion = command.is_array() && !command.empty() && command[0] == "m";
    playback::Playback& playback = services_.playback;
    if (motion)
        playback.set_via("Wi-Fi direct");
    playback.run_input(command, token_);
    if (motion)
        playback.report_quality(record_, reply_);
}

} // namespace sorvanel::server
