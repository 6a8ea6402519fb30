/*
 * Answers each HTTP request of a connection. serve() loops on HttpReader, respond() splits
 * requests by method, and get() and post() dispatch by path. A WebSocket upgrade hands the stream,
 * the seat and any buffered bytes to a WebSocketSession. Token checks and the wrong-code lockout
 * run under the control's state lock, with FailsTable as the per-address record. A request counts
 * as coming from this computer when it has a loopback address and no browser headers; only such
 * requests may quit the process or show the welcome window.
 */
#include "server/handler.h"

#include "common/files.h"
#include "server/static_files.h"
#include "server/tunables.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace sorvanel::server {

namespace {

// Sent with 429 while FailsTable bars the client's address.
const std::string LOCKED_OUT = "Trop d'essais, réessaie dans quelques minutes.";
// Sent with 429 when pairing itself is closed, from pair/start and from confirm.
const std::string PAIRING_CLOSED = "Trop de codes faux : l'appairage est bloqué. Sur "
                                   "l'ordinateur, clique sur ROUVRIR L'APPAIRAGE dans l'avis en "
                                   "haut à gauche, ou sur NOUVEAU QR CODE dans la fenêtre de "
                                   "Sorvanel.";

std::string lower(std::string text) {
    // Each byte is cast to unsigned char before std::tolower, which keeps bytes above 127 from
    // being passed as negative values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A header that a browser adds by itself and the program's own hand-over never sends: the
// request comes from a web page, which may be any site open on this computer.
bool browser_header(const std::string& name, const std::string& value) {
    const std::string field = lower(name);
    // The name is compared without letter case but the value is not: a user-agent counts only when
    // it starts with exactly "Mozilla/".
    return field == "origin" || field == "referer" || field == "cookie" ||
           field.starts_with("sec-") || (field == "user-agent" && value.starts_with("Mozilla/"));
}

// The computer itself, through the program's own hand-over: a loopback address, and none of
// the marks of a browser.
bool from_this_computer(const HttpRequest& request, const std::string& client) {
    return client.starts_with("127.") &&
           std::none_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
               return browser_header(header.first, header.second);
           });
}

// A body as JSON: empty counts as {}.
Json parse_body(const std::string& body) {
    // An action sent with no body gets an empty object. A parse failure becomes Error(Value),
    // which action() answers with a 400.
    if (body.empty())
        return Json::object();
    try {
        return Json::parse(body);
    } catch (const Json::parse_error&) {
        throw Error(ErrorKind::Value, "le corps n'est pas du JSON valide");
    }
}

// A member of a body that should be an object; nothing when the body is not JSON, not an
// object, or lacks the member.
std::optional<Json> body_member(const std::string& body, const std::string& key) {
    Json parsed;
    try {
        // Any parse failure yields nothing instead of an error, so ticket() and confirm() treat a
        // malformed body like a missing member.
        parsed = parse_body(body);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!parsed.is_object() || !parsed.contains(key))
        return std::nullopt;
    return parsed[key];
}

HttpAnswer ok() {
    return HttpAnswer::json(200, Json{{"ok", true}});
}

std::string read_whole(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes)
        throw Error(ErrorKind::OS, "lecture impossible : " + utf8_text(path));
    return *bytes;
}

} // namespace

Handler::Handler(Site site, Services services)
    : site_(std::move(site)), services_(std::move(services)),
      server_token_(site_.app + "/" + site_.version), websockets_(MAX_WEBSOCKETS_PER_TOKEN) {
    // Turns an absent peers value into [], so /api/ping sends an empty list rather than null.
    if (site_.peers.is_null())
        site_.peers = Json::array();
}

void Handler::write(FdStream& stream, const HttpAnswer& answer) {
    stream.write_all(render(answer, server_token_, services_.clock.wall()));
}

void Handler::serve(Connection connection) {
    try {
        FdStream stream(connection.socket.fd(), services_.clock);
        HttpReader reader(stream);
        for (;;) {
            // A Refused outcome is answered first; then, like Closed and Abandoned, it ends the
            // loop.
            ReadOutcome next = reader.next();
            if (next.kind == ReadOutcome::Kind::Refused)
                write(stream, next.refusal);
            if (next.kind != ReadOutcome::Kind::Request)
                return;
            // Touched only for whole requests. A connection that sends nothing usable keeps its
            // old last-use number and is the first one the pool pushes out.
            connection.seat.touch();
            Routed routed = respond(next.request, connection.peer_ip);
            if (routed.websocket) {
                // Must run before the session starts. Otherwise bytes the reader buffered past the
                // upgrade request, such as a first frame, would never reach the session.
                reader.hand_back_buffered();
                WebSocketSession(stream, connection.seat, services_, websockets_, server_token_)
                    .run(next.request);
                return;
            }
            // A client that asked not to keep the connection alive gets Connection: close, and the
            // loop stops after this answer.
            if (!next.request.keep_alive)
                routed.answer.close = true;
            write(stream, routed.answer);
            if (routed.answer.close)
                return;
        }
    } catch (...) {
        // The connection ends without an answer; the server and other connections go on.
    }
}

Handler::Routed Handler::respond(const HttpRequest& request, const std::string& client) {
    // GET /ws with Upgrade "websocket" (any letter case) becomes the channel, and other GETs go to
    // get(). POSTs go to post(). OPTIONS is a CORS preflight answered 204 with the CORS headers,
    // and any other method gets 501.
    Routed routed;
    if (request.method == "GET") {
        if (request.path() == "/ws" && lower(request.header("Upgrade")) == "websocket")
            routed.websocket = true;
        else
            routed.answer = get(request, client);
    } else if (request.method == "POST") {
        routed.answer = post(request, client);
    } else if (request.method == "OPTIONS") {
        routed.answer.status = 204;
        routed.answer.headers = cors_headers();
    } else {
        routed.answer = HttpAnswer::error(501, "Méthode non prise en charge");
    }
    // A body longer than MAX_BODY was cut, so the connection ends once this answer is written.
    if (request.body_cut)
        routed.answer.close = true;
    return routed;
}

void Handler::close_unpaired_websockets() {
    control::Control& control = services_.control;
    // The lock is held for the whole sweep, so every pairing test sees the same state.
    auto guard = control.lock();
    websockets_.close_unpaired(
        [&](const std::string& token) { return control.paired(guard, token); });
}

HttpAnswer Handler::get(const HttpRequest& request, const std::string& client) {
    const std::string path = request.path();
    // Answered before any token check, so a phone that is not yet paired can find the computer and
    // its name.
    if (path == "/api/ping")
        return HttpAnswer::json(200, Json{{"name", site_.name},
                                          {"ok", true},
                                          {"app", site_.app},
                                          {"version", site_.version},
                                          {"peers", site_.peers}});
    // Every path outside /api/ is a static file; the remaining /api/ paths need a valid X-Token.
    if (!path.starts_with("/api/"))
        return static_answer(path);
    if (auto refused = _auth(request, client))
        return *refused;
    if (path == "/api/check")
        return ok();
    if (path == "/api/windows")
        return HttpAnswer::json(200, Json{{"windows", services_.input.list_windows()}});
    return HttpAnswer::error(404, "inconnu");
}

HttpAnswer Handler::post(const HttpRequest& request, const std::string& client) {
    // Tested on the raw target, query included, while the routes below compare path(); a POST
    // outside /api/ is 404.
    if (!request.target.starts_with("/api/"))
        return HttpAnswer::error(404, "inconnu");
    const std::string path = request.path();
    // The pairing calls identify the client as "ip:" followed by its address.
    const std::string who = "ip:" + client;
    // Quit, show and the pairing routes need no token. Every other path falls to action(), which
    // checks one.
    if (path == "/api/quit")
        return quit(from_this_computer(request, client));
    if (path == "/api/show") {
        if (from_this_computer(request, client))
            services_.gui.put("welcome");
        return ok();
    }
    if (path == "/api/pair/start") {
        // A refusal from pair_start means pairing is closed, and the answer tells the user how to
        // reopen it.
        if (!services_.pairing.pair_start(who))
            return HttpAnswer::error(429, PAIRING_CLOSED);
        return HttpAnswer::json(200, Json{{"name", site_.name}});
    }
    if (path == "/api/pair/cancel") {
        services_.pairing.pair_cancel(who);
        return ok();
    }
    if (path == "/api/pair/ticket")
        return ticket(request);
    if (path == "/api/pair/confirm")
        return confirm(request, client);
    return action(request, client);
}

// A barred address is refused before its token is even looked at. A good token clears the
// address's failure count. A bad token is a 401 that counts no failure, since only confirm()
// counts wrong codes.
std::optional<HttpAnswer> Handler::_auth(const HttpRequest& request, const std::string& client) {
    auto guard = services_.control.lock();
    if (fails_.locked(guard, client, services_.clock.wall()))
        return HttpAnswer::error(429, LOCKED_OUT);
    if (services_.control.token_ok(guard, request.header("X-Token"))) {
        fails_.forget(guard, client);
        return std::nullopt;
    }
    return HttpAnswer::error(401, "Appairage nécessaire");
}

HttpAnswer Handler::quit(bool from_this_computer) {
    if (!from_this_computer)
        return HttpAnswer::error(403, "refuse");
    services_.log("arret pour mise a jour");
    // From a timer thread, so that the answer is on its way before the process goes.
    std::thread([exit = services_.exit_process] {
        // The init-capture copies exit_process into the detached thread, so the call does not
        // depend on the Handler outliving it. QUIT_DELAY is read as seconds, fractions included.
        std::this_thread::sleep_for(std::chrono::duration<double>(QUIT_DELAY));
        exit();
    }).detach();
    return ok();
}

HttpAnswer Handler::ticket(const HttpRequest& request) {
    std::optional<Json> member = body_member(request.body, "ticket");
    // A missing, malformed or non-string ticket becomes the empty string and goes to redeem_ticket
    // like any other; this route counts no failures.
    std::string ticket = member && member->is_string() ? member->get<std::string>() : "";
    std::optional<std::string> token = services_.control.redeem_ticket(ticket);
    if (!token)
        return HttpAnswer::error(401, "Ticket expire");
    return HttpAnswer::json(200, Json{{"token", *token}, {"name", site_.name}});
}

HttpAnswer Handler::confirm(const HttpRequest& request, const std::string& client) {
    // The code member is kept as JSON, whatever its type, and pair_confirm receives it as is; a
    // missing member becomes the JSON string "".
    const Json typed = body_member(request.body, "code").value_or(Json(""));
    std::optional<std::string> token;
    control::Outbox notices;
    {
        // The lockout test, the comparison and the count are one unit, so that parallel
        // guesses from one address cannot slip past the lock.
        auto guard = services_.control.lock();
        const double now = services_.clock.wall();
        // The address lockout is tested before the pairing-wide closure, so a barred address gets
        // LOCKED_OUT even while pairing is closed.
        if (fails_.locked(guard, client, now))
            return HttpAnswer::error(429, LOCKED_OUT);
        if (services_.pairing.closed(guard))
            return HttpAnswer::error(429, PAIRING_CLOSED);
        // A token comes back only when the code matched. The new token is then claimed under the
        // same guard, and its notices are collected in the outbox.
        token = services_.pairing.pair_confirm(guard, typed, "ip:" + client);
        if (token) {
            fails_.forget(guard, client);
            services_.control.claim(guard, *token, true, notices);
        } else {
            fails_.count_failure(guard, client, now);
        }
    }
    // Delivered after the guard's scope has ended, so the notices go out without the state lock
    // held.
    notices.deliver();
    if (!token)
        return HttpAnswer::error(401, "Code incorrect");
    return HttpAnswer::json(200, Json{{"token", *token}, {"name", site_.name}});
}

HttpAnswer Handler::action(const HttpRequest& request, const std::string& client) {
    if (auto refused = _auth(request, client))
        return *refused;
    const std::string token = request.header("X-Token");
    // Refused while another phone's token drives the computer; the 409 carries busy: true next to
    // the message.
    if (!services_.control.claim(token))
        return HttpAnswer::json(
            409, Json{{"error", "Un autre téléphone pilote cet ordinateur"}, {"busy", true}});
    try {
        Json body = parse_body(request.body);
        // The action name is the path past "/api/": "/api/volume?x=1" has path "/api/volume" and
        // name "volume".
        Json result = services_.playback.run_action(request.path().substr(5), body, token);
        return HttpAnswer::json(200, result);
    } catch (const std::exception& failure) {
        services_.log("erreur " + request.target + ": " + describe(failure));
        return HttpAnswer::error(400, failure.what());
    }
}

HttpAnswer Handler::static_answer(const std::string& path) {
    // static_file decides which request paths map to files under WEB; no match is a 404.
    std::optional<std::filesystem::path> file = static_file(site_.web, path);
    if (!file)
        return HttpAnswer::error(404, "introuvable");
    HttpAnswer answer;
    answer.headers = {{"Content-Type", mime_type(utf8_text(file->filename()))},
                      {"Cache-Control", "no-cache"}};
    // A read failure throws Error(OS), which serve() catches, so the connection ends without an
    // answer.
    answer.body = read_whole(*file);
    return answer;
}

} // namespace sorvanel::server
