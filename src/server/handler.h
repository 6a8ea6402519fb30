#pragma once

#include "common/clock.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "common/ui_queue.h"
#include "control/control.h"
#include "control/pairing.h"
#include "input/backend.h"
#include "playback/playback.h"
#include "server/fails.h"
#include "server/http.h"
#include "server/socket.h"
#include "server/token_sockets.h"
#include "server/websocket.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvanel::server {

// What the server says about itself and where the phone application lives.
struct Site {
    std::string app = "Sorvanel";
    std::string version = "2.3";
    std::string name;          // NAME, the computer's display name
    Json peers;                // the configuration's "peers"; null (absent) means an empty list
    std::filesystem::path web; // WEB
};

// The parts of the process the server reaches.
struct Services {
    control::Control& control;
    control::Pairing& pairing;
    input::InputBackend& input;
    playback::Playback& playback;
    UiQueue& gui;
    const Clock& clock;
    LogFn log;
    // Ends the process at once; std::_Exit(0) outside tests.
    std::function<void()> exit_process;
};

// Answers the HTTP connections of the local network: the JSON API, the phone application's
// files and the upgrade to the WebSocket channel. One Handler serves every connection; each
// connection runs serve() on its own thread.
class Handler {
public:
    Handler(Site site, Services services);

    // Requests one after the other until the client leaves, a request cannot be parsed or
    // handled, or the WebSocket session ends. Never throws.
    void serve(Connection connection);

    // How a request is answered: a plain answer, or the channel takes the connection over.
    struct Routed {
        bool websocket = false;
        HttpAnswer answer;
    };
    // Throws when the request cannot be answered; the connection then ends without an answer.
    Routed respond(const HttpRequest& request, const std::string& client);

    // Closes the WebSockets whose token is no longer paired: a disconnected phone keeps no open
    // connection, whether or not it heeds "kicked". Takes STATE_LOCK itself.
    void close_unpaired_websockets();

private:
    HttpAnswer get(const HttpRequest& request, const std::string& client);
    HttpAnswer post(const HttpRequest& request, const std::string& client);
    // Lets the request through (nothing) or gives the refusal to send.
    std::optional<HttpAnswer> _auth(const HttpRequest& request, const std::string& client);
    HttpAnswer quit(bool from_this_computer);
    HttpAnswer ticket(const HttpRequest& request);
    HttpAnswer confirm(const HttpRequest& request, const std::string& client);
    HttpAnswer action(const HttpRequest& request, const std::string& client);
    HttpAnswer static_answer(const std::string& path);
    void write(FdStream& stream, const HttpAnswer& answer);

    Site site_;
    Services services_;
    std::string server_token_;
    FailsTable fails_; // guarded by STATE_LOCK
    TokenSockets websockets_;
};

} // namespace sorvanel::server
