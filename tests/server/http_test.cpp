/*
 * Starts a server world with a filled web folder and drives it over raw HTTP, checking static
 * files, JSON answers and their headers, token checks, actions on the input backend, pairing and
 * its lockouts, the quit and show routes, and how requests are parsed and refused. Each test takes
 * its world from ServerWorld::start and talks through RawClient, whose request, answer and
 * closed_by_server calls carry every check. Time rules are stepped with world.clock.advance
 * instead of real waiting. Some tests change shared control or pairing state under
 * world.control.lock() before requests run.
 */
#include "app/loopback.h"
#include "server/http.h"
#include "server/raw_client.h"
#include "server/server_world.h"

#include <future>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef __linux__
#include "server/network_namespace.h"
#endif

namespace sorvanel::testing {
namespace {

using ::testing::HasSubstr;

// Used both as the contents of web/index.html and as the body expected for "/".
const std::string INDEX = "<!doctype html><title>Sorvanel</title>";

// cfg defaults to lissage set to false; callers passing their own cfg include that key themselves.
ServerWorld& world_with_web(const Json& cfg = Json{{"lissage", false}}) {
    ServerWorld& world = ServerWorld::start(cfg);
    write_file(world.home / "web/index.html", INDEX);
    write_file(world.home / "web/app.js", "export {};");
    write_file(world.home / "web/style.css", "body{}");
    // The upper-case extension is expected to come back as application/octet-stream, so the type
    // lookup does not fold case.
    write_file(world.home / "web/photo.PNG", "png bytes");
    // Nine bytes built with an explicit length so the embedded NUL is kept; the served body is
    // compared with exactly these bytes.
    write_file(world.home / "web/img/logo.png", std::string("\x89PNG\r\n\x1a\n\0", 9));
    write_file(world.home / "web/icon.svg", "<svg/>");
    write_file(world.home / "web/manifest.webmanifest", "{}");
    write_file(world.home / "web/data.json", "[]");
    write_file(world.home / "web/notes", "plain");
    // Beside web rather than in it, so path escapes have a real file to reach and must still get
    // 404.
    write_file(world.home / "config.json", "{\"secret\": 1}");
    return world;
}

// With present false, only the absence of the allow-origin header is checked; the other CORS
// headers are checked only when it is there.
void expect_cors(const RawAnswer& answer, bool present) {
    EXPECT_EQ(answer.has("access-control-allow-origin"), present);
    if (!present)
        return;
    EXPECT_EQ(answer["access-control-allow-origin"], "*");
    EXPECT_EQ(answer["access-control-allow-headers"], "X-Token, Content-Type");
    EXPECT_EQ(answer["access-control-allow-methods"], "GET, POST, OPTIONS");
    EXPECT_EQ(answer["access-control-allow-private-network"], "true");
    EXPECT_EQ(answer["access-control-max-age"], "600");
}

// One header line with its CRLF, passed to request as extra headers; an empty string sends no
// token.
std::string with_token(const std::string& token) {
    return "X-Token: " + token + "\r\n";
}

TEST(HttpStaticFiles, ServeFilesByTheirExtensionAndNothingOutsideTheWebFolder) {
    ServerWorld& world = world_with_web();
    struct Case {
        std::string target;
        int status;
        std::string type;
    };
    // Dot segments, doubled slashes and queries resolve to files inside web, while every target
    // that would climb out, including the percent-encoded dot-dot, gets 404 instead of
    // config.json. Directories, missing files, /ws and /api also get 404.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8"},
        {"/index.html?v=3", 200, "text/html; charset=utf-8"},
        {"//index.html", 200, "text/html; charset=utf-8"},
        {"/img/../index.html", 200, "text/html; charset=utf-8"},
        {"/./app.js", 200, "text/javascript"},
        {"/style.css", 200, "text/css"},
        {"/img/logo.png", 200, "image/png"},
        {"/photo.PNG", 200, "application/octet-stream"},
        {"/icon.svg", 200, "image/svg+xml"},
        {"/manifest.webmanifest", 200, "application/manifest+json"},
        {"/data.json", 200, "application/json"},
        {"/notes", 200, "application/octet-stream"},
        {"/../config.json", 404, ""},
        {"/img/../../config.json", 404, ""},
        {"/%2e%2e/config.json", 404, ""},
        {"/img", 404, ""},
        {"/img/", 404, ""},
        {"/missing.html", 404, ""},
        {"/ws", 404, ""},
        {"/api", 404, ""},
    };
    // One connection serves every case, so each 404 also shows the connection stays usable for the
    // next request.
    RawClient client(world.port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto answer = client.request("GET", c.target);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // Successes carry no-cache and no CORS; failures answer with the API's JSON error and the
        // full CORS set.
        if (c.status == 200) {
            EXPECT_EQ((*answer)["content-type"], c.type);
            EXPECT_EQ((*answer)["cache-control"], "no-cache");
            expect_cors(*answer, false);
        } else {
            EXPECT_EQ(answer->body, R"({"error": "introuvable"})");
            EXPECT_EQ((*answer)["content-type"], "application/json; charset=utf-8");
            expect_cors(*answer, true);
        }
    }
    auto root = client.request("GET", "/");
    EXPECT_EQ(root->body, INDEX);
    auto logo = client.request("GET", "/img/logo.png");
    // The expected body keeps all nine bytes, so a body cut at the NUL would fail.
    EXPECT_EQ(logo->body, std::string("\x89PNG\r\n\x1a\n\0", 9));
}

TEST(HttpAnswers, CarryTheProductTokenTheDateAndTheJsonForm) {
    ServerWorld& world = world_with_web(Json{{"lissage", false}, {"peers", {"a", "b"}}});
    // The quarter second is dropped in the expected date header, which carries whole seconds.
    world.clock.set_wall(784111777.25);
    RawClient client(world.port());
    auto ping = client.request("GET", "/api/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    // The expected text fixes key order (name, ok, app, version, then peers from cfg) and the ", "
    // and ": " spacing.
    EXPECT_EQ(ping->body, R"({"name": "Salon", "ok": true, "app": "Sorvanel", "version": "2.3", )"
                          R"("peers": ["a", "b"]})");
    EXPECT_EQ((*ping)["server"], "Sorvanel/2.3");
    EXPECT_EQ((*ping)["date"], "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ((*ping)["cache-control"], "no-store");
    // content-length must equal the body's byte count.
    EXPECT_EQ((*ping)["content-length"], std::to_string(ping->body.size()));
    expect_cors(*ping, true);

    // Any /api path answers OPTIONS with 204, an empty body and CORS, with no token and whether or
    // not the route exists.
    auto options = client.request("OPTIONS", "/api/anything");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->status, 204);
    EXPECT_EQ((*options)["content-length"], "0");
    EXPECT_EQ((*options)["server"], "Sorvanel/2.3");
    expect_cors(*options, true);

    // Characters outside ASCII travel as UTF-8 in HTTP answers.
    auto refused = client.request("GET", "/api/check");
    // Sent without a token, so this is the 401 refusal text.
    EXPECT_EQ(refused->body, R"({"error": "Appairage nécessaire"})");
}

TEST(HttpAnswers, PingWithoutPeersConfiguredListsNone) {
    ServerWorld& world = world_with_web();
    RawClient client(world.port());
    // The peers key is present even when cfg names none.
    EXPECT_THAT(client.request("GET", "/api/ping")->body, HasSubstr(R"("peers": [])"));
}

TEST(HttpRoutes, TokenedRoutesAnswerByTheToken) {
    ServerWorld& world = world_with_web();
    // Gives the backend one known window so /api/windows has a fixed answer.
    world.input.set_windows(Json::array({{{"id", 7}, {"title", "Notes"}}}));
    const std::string token = world.new_token();
    struct Case {
        std::string method, target, headers;
        int status;
        std::string body;
    };
    // The token is checked before the route: an unknown path gets 401 without a valid token and
    // 404 "inconnu" with one. Queries are cut before matching, so "/api?x=/api/" is just /api.
    // POST outside /api is 404 rather than a file. DELETE and HEAD get 501 whatever the token.
    const Case cases[] = {
        {"GET", "/api/nothing", "", 401, R"({"error": "Appairage nécessaire"})"},
        {"GET", "/api/nothing", with_token("wrong"), 401, R"({"error": "Appairage nécessaire"})"},
        {"GET", "/api/nothing", with_token(token), 404, R"({"error": "inconnu"})"},
        {"GET", "/api/check", with_token(token), 200, R"({"ok": true})"},
        {"GET", "/api/check?x=1", with_token(token), 200, R"({"ok": true})"},
        {"GET", "/api/windows", with_token(token), 200,
         R"({"windows": [{"id": 7, "title": "Notes"}]})"},
        {"GET", "/api/windows", "", 401, R"({"error": "Appairage nécessaire"})"},
        {"POST", "/api?x=/api/", with_token(token), 404, R"({"error": "inconnu"})"},
        {"POST", "/index.html", "", 404, R"({"error": "inconnu"})"},
        {"POST", "/api/click", "", 401, R"({"error": "Appairage nécessaire"})"},
        {"DELETE", "/api/check", with_token(token), 501, ""},
        {"HEAD", "/", "", 501, ""},
    };
    RawClient client(world.port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto answer = client.request(c.method, c.target, "", c.headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // An empty expected body means the body is not checked, as for the 501 rows.
        if (!c.body.empty())
            EXPECT_EQ(answer->body, c.body);
    }
}

TEST(HttpActions, RunOnTheBackendAndReportTheirFailures) {
    ServerWorld& world = world_with_web();
    const std::string token = world.new_token();
    RawClient client(world.port());

    // count 2 becomes one recorded left click with count 2; the query does not change the route.
    // take_calls empties the record, so the next check sees only new calls.
    auto click = client.request("POST", "/api/click?x=1", R"({"count": 2})", with_token(token));
    ASSERT_TRUE(click);
    EXPECT_EQ(click->status, 200);
    EXPECT_EQ(click->body, R"({"ok": true})");
    EXPECT_EQ(world.input.take_calls(), std::vector<std::string>{"click left 2"});

    // An empty body acts as an empty object: left button, count 1.
    auto empty_body = client.request("POST", "/api/click", "", with_token(token));
    EXPECT_EQ(empty_body->status, 200);
    EXPECT_EQ(world.input.take_calls(), std::vector<std::string>{"click left 1"});

    // Unparsable JSON gives 400 with an error field, and the log line names the full target, query
    // included.
    auto not_json = client.request("POST", "/api/click?y=2", "{click", with_token(token));
    ASSERT_TRUE(not_json);
    EXPECT_EQ(not_json->status, 400);
    EXPECT_THAT(not_json->body, HasSubstr(R"({"error": ")"));
    EXPECT_TRUE(world.log.any_starts_with("erreur /api/click?y=2: ValueError: "));

    // An unknown action is 400, not 404, and reaches no backend call.
    auto unknown = client.request("POST", "/api/fly", "{}", with_token(token));
    EXPECT_EQ(unknown->status, 400);
    EXPECT_TRUE(world.log.any_starts_with("erreur /api/fly: "));
    EXPECT_TRUE(world.input.take_calls().empty());

    // The connection survives action failures.
    EXPECT_EQ(client.request("GET", "/api/check", "", with_token(token))->status, 200);
}

TEST(HttpActions, AnotherDrivingPhoneGetsConflict) {
    ServerWorld& world = world_with_web();
    const std::string driver = world.new_token();
    const std::string other = world.new_token();
    // With another phone holding control, actions from a second token get 409 with busy, while
    // read routes like /api/check still answer 200.
    ASSERT_TRUE(world.control.claim(driver));
    RawClient client(world.port());
    auto refused = client.request("POST", "/api/click", "{}", with_token(other));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(refused->body,
              R"({"error": "Un autre téléphone pilote cet ordinateur", "busy": true})");
    EXPECT_TRUE(world.input.calls().empty());
    EXPECT_EQ(client.request("GET", "/api/check", "", with_token(other))->status, 200);
}

// The person at the computer wins over the phone: a press sent over HTTP while the real mouse
// moves never lands, as on every other path.
TEST(HttpActions, APressWhileTheRealMouseMovesNeverLands) {
    ServerWorld& world = world_with_web();
    const std::string token = world.new_token();
    RawClient client(world.port());
    const std::string press = R"({"button": "left", "down": true})";

    // While the real mouse counts as moving, the press answers 200 yet records no call and holds
    // no button.
    world.control.real_moved();
    auto refused = client.request("POST", "/api/button", press, with_token(token));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 200);
    EXPECT_TRUE(world.input.calls().empty());
    EXPECT_TRUE(world.input.held_buttons().empty());

    // REAL_HOLD plus a tenth of a second puts the clock strictly past the hold, so the same press
    // now lands.
    world.clock.advance(control::RealMouse::REAL_HOLD + 0.1);
    client.request("POST", "/api/button", press, with_token(token));
    EXPECT_EQ(world.input.calls(), std::vector<std::string>{"button left down"});
}

// A press let through just before every phone is disconnected may reach the backend after the
// disconnection let go of the buttons: it must then find its phone gone and press nothing.
TEST(HttpActions, APressOvertakenByDisconnectingLeavesNoButtonDown) {
    ServerWorld& world = world_with_web();
    const std::string driver = world.new_token();
    const std::string presser = world.new_token();
    ASSERT_TRUE(world.control.claim(driver));
    // The driver's phone is slow to read: the "taken" notice that the press sends it keeps the
    // press between its control check and the backend.
    std::promise<void> notice_stalled;
    std::promise<void> notice_through;
    // A shared_future can be copied into the hook, which is stored as a copy in NOTIFY; the
    // promise's own future can be taken only once.
    std::shared_future<void> through = notice_through.get_future().share();
    {
        // The hook map is changed under the control lock, the same lock other tests take to reach
        // control and pairing state.
        auto guard = world.control.lock();
        // When the press sends the driver "taken", this hook blocks the request's thread until
        // through is ready, holding the press between its control check and the backend.
        world.control.NOTIFY[driver] = [&notice_stalled, through](const Json& notice) {
            if (notice == Json{{"t", "taken"}}) {
                notice_stalled.set_value();
                through.wait();
            }
        };
    }
    // Past CONTROL_IDLE the driver's claim no longer gets the presser a 409, so the press takes
    // control and sends the driver "taken".
    world.clock.advance(control::Control::CONTROL_IDLE + 1);
    std::optional<RawAnswer> answer;
    std::thread press([&] {
        RawClient client(world.port());
        answer = client.request("POST", "/api/button", R"({"down": true})", with_token(presser));
    });
    // Disconnecting only after the stall is seen ensures disconnect_all runs while the press is
    // held; the 10-second bound keeps a missing stall from hanging the test.
    const bool stalled =
        notice_stalled.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (stalled)
        world.control.disconnect_all();
    // Released in every case, so the press thread can finish and be joined.
    notice_through.set_value();
    press.join();
    // The assertions come after join: leaving the test with the thread still joinable would call
    // std::terminate.
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(world.input.held_buttons().empty());
    EXPECT_TRUE(world.input.calls().empty());
}

TEST(HttpPairing, StartConfirmCancelAndTickets) {
    ServerWorld& world = world_with_web();
    RawClient client(world.port());

    // Starting shows the code and the scanned state on the GUI; cancelling hides the code.
    // gui_commands returns only what came since the last call.
    auto start = client.request("POST", "/api/pair/start", "{}");
    EXPECT_EQ(start->body, R"({"name": "Salon"})");
    EXPECT_EQ(world.gui_commands(), (std::vector<std::string>{"code", "scanned"}));
    auto cancel = client.request("POST", "/api/pair/cancel", "");
    EXPECT_EQ(cancel->body, R"({"ok": true})");
    EXPECT_EQ(world.gui_commands(), std::vector<std::string>{"hide_code"});

    // The clock moves three seconds before each new start, as everywhere in these tests.
    world.clock.advance(3);
    client.request("POST", "/api/pair/start", "{}");
    {
        // A number typed on the phone matches the code shown with the same digits.
        auto guard = world.control.lock();
        // Fixed under the lock so the confirm below knows the code; it is sent as a number, not a
        // string.
        world.pairing.PAIR.code = "123456";
    }
    auto paired = client.request("POST", "/api/pair/confirm", R"({"code": 123456})");
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->status, 200);
    Json body = Json::parse(paired->body);
    const std::string token = body["token"];
    EXPECT_EQ(body["name"], "Salon");
    // token is the first key of the answer.
    EXPECT_EQ(body.begin().key(), "token");
    {
        auto guard = world.control.lock();
        // The newly paired phone now holds control.
        EXPECT_EQ(world.control.CONTROL.token, token);
    }
    EXPECT_EQ(client.request("GET", "/api/check", "", with_token(token))->status, 200);

    // A ticket works once: the second use gets 401 "Ticket expire", and every malformed body also
    // gets 401.
    const std::string ticket = world.control.issue_ticket(token);
    const std::string ticket_body = R"({"ticket": ")" + ticket + R"("})";
    auto redeemed = client.request("POST", "/api/pair/ticket", ticket_body);
    EXPECT_EQ(redeemed->status, 200);
    EXPECT_EQ(Json::parse(redeemed->body)["name"], "Salon");
    auto again = client.request("POST", "/api/pair/ticket", ticket_body);
    EXPECT_EQ(again->status, 401);
    EXPECT_EQ(again->body, R"({"error": "Ticket expire"})");
    for (const std::string bad : {"", "[1]", "not json", R"({"ticket": 5})"})
        EXPECT_EQ(client.request("POST", "/api/pair/ticket", bad)->status, 401) << bad;
}

TEST(HttpPairing, BodiesWithoutACodeCountAsWrongCodes) {
    ServerWorld& world = world_with_web();
    RawClient client(world.port());
    client.request("POST", "/api/pair/start", "{}");
    // Bodies that are not objects, are empty, or lack "code" each count as a wrong code with 401.
    for (const std::string body : {"5", "[1,2]", "", "nonsense", R"({"other": 1})"}) {
        auto answer = client.request("POST", "/api/pair/confirm", body);
        ASSERT_TRUE(answer) << body;
        EXPECT_EQ(answer->status, 401) << body;
        EXPECT_EQ(answer->body, R"({"error": "Code incorrect"})");
    }
    world.clock.advance(3);
    // A new connection from another address asks for a new code.
    RawClient fresh(world.port(), "127.0.0.2");
    fresh.request("POST", "/api/pair/start", "{}");
    const std::string second = world.shown_code();
    // A 30000-byte body is cut at 20000 bytes, which leaves JSON without its end.
    const std::string cut =
        R"({"pad": ")" + std::string(29950, 'x') + R"(", "code": ")" + second + R"("})";
    // The body is about 30000 bytes and the right code sits after the 29950-byte pad, beyond the
    // 20000-byte cut, so the server never sees it, answers 401 and closes.
    auto answer = fresh.request("POST", "/api/pair/confirm", cut);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ((*answer)["connection"], "close");
    EXPECT_TRUE(fresh.closed_by_server());
}

// Wrong codes from one address through the route, with new codes drawn as the pairing rules
// require (a requester gets five tries per code).
void wrong_codes(ServerWorld& world, RawClient& client, int count) {
    // A new code is drawn before attempts 1, 6 and 11, so count 15 uses three codes with five
    // wrong tries each.
    for (int i = 0; i < count; ++i) {
        if (i % 5 == 0) {
            world.clock.advance(3);
            client.request("POST", "/api/pair/start", "{}");
        }
        // "x" never equals a drawn code, so every attempt counts as wrong.
        auto answer = client.request("POST", "/api/pair/confirm", R"({"code": "x"})");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 401) << "attempt " << i + 1;
    }
}

TEST(HttpLockout, FifteenWrongCodesBarTheAddressForFiveMinutes) {
    ServerWorld& world = world_with_web();
    const std::string token = world.new_token();
    RawClient client(world.port(), "127.0.0.3");
    wrong_codes(world, client, 15);

    world.clock.advance(3);
    client.request("POST", "/api/pair/start", "{}");
    const std::string code = world.shown_code();
    const std::string locked = R"({"error": "Trop d'essais, réessaie dans quelques minutes."})";
    auto confirm = client.request("POST", "/api/pair/confirm", R"({"code": ")" + code + R"("})");
    EXPECT_EQ(confirm->status, 429);
    EXPECT_EQ(confirm->body, locked);
    // The locked confirm leaves the shown code unchanged, so it was turned away before being
    // compared.
    EXPECT_EQ(world.shown_code(), code) << "a locked attempt never reaches the code";
    auto check = client.request("GET", "/api/check", "", with_token(token));
    // Token routes from the locked address get 429 too, even with a valid token, and the click
    // reaches no backend call.
    EXPECT_EQ(check->status, 429);
    EXPECT_EQ(client.request("POST", "/api/click", "{}", with_token(token))->status, 429);
    EXPECT_TRUE(world.input.calls().empty());

    // Not barred: ping, start and cancel, tickets, files, and other addresses.
    EXPECT_EQ(client.request("GET", "/api/ping")->status, 200);
    EXPECT_EQ(client.request("POST", "/api/pair/cancel", "{}")->status, 200);
    // The ticket route is outside the lockout: an empty ticket gets 401, not 429.
    EXPECT_EQ(client.request("POST", "/api/pair/ticket", "{}")->status, 401);
    EXPECT_EQ(client.request("GET", "/")->status, 200);
    RawClient neighbour(world.port(), "127.0.0.4");
    EXPECT_EQ(neighbour.request("GET", "/api/check", "", with_token(token))->status, 200);

    // Five minutes on (on a new connection: the idle one has been closed meanwhile), the address
    // may try again, but one more wrong code locks it at once.
    world.clock.advance(301);
    // 301 seconds is just past the five minutes.
    RawClient later(world.port(), "127.0.0.3");
    wrong_codes(world, later, 1);
    EXPECT_EQ(later.request("GET", "/api/check", "", with_token(token))->status, 429);
}

TEST(HttpLockout, WrongCodesFromManyAddressesClosePairingForEveryAddress) {
    ServerWorld& world = world_with_web();
    const std::string token = world.new_token();
    // Five wrong codes from each of six addresses, none of which reaches its own lockout.
    for (int address = 10; address < 16; ++address) {
        RawClient client(world.port(), "127.0.0." + std::to_string(address));
        wrong_codes(world, client, 5);
    }
    const std::string closed = R"({"error": "Trop de codes faux : l'appairage est bloqué. Sur )"
                               R"(l'ordinateur, clique sur ROUVRIR L'APPAIRAGE dans l'avis en )"
                               R"(haut à gauche, ou sur NOUVEAU QR CODE dans la fenêtre de )"
                               R"(Sorvanel."})";
    // An address that sent no wrong code is refused as well: start and confirm both get 429 with
    // the closed message.
    RawClient fresh(world.port(), "127.0.0.20");
    world.clock.advance(3);
    auto start = fresh.request("POST", "/api/pair/start", "{}");
    EXPECT_EQ(start->status, 429);
    EXPECT_EQ(start->body, closed);
    auto confirm = fresh.request("POST", "/api/pair/confirm", R"({"code": "123456"})");
    EXPECT_EQ(confirm->status, 429);
    EXPECT_EQ(confirm->body, closed);
    EXPECT_EQ(fresh.request("GET", "/api/check", "", with_token(token))->status, 200)
        << "paired phones go on";

    // After reopen, one start and the shown code pair again.
    world.pairing.reopen();
    world.clock.advance(3);
    EXPECT_EQ(fresh.request("POST", "/api/pair/start", "{}")->status, 200);
    auto paired =
        fresh.request("POST", "/api/pair/confirm", R"({"code": ")" + world.shown_code() + R"("})");
    EXPECT_EQ(paired->status, 200);
}

TEST(HttpLockout, ACorrectCodeAfterFourteenWrongOnesForgetsTheCount) {
    ServerWorld& world = world_with_web();
    RawClient client(world.port(), "127.0.0.5");
    // Fourteen wrong codes is one short of the lockout at fifteen.
    wrong_codes(world, client, 14);
    world.clock.advance(3);
    client.request("POST", "/api/pair/start", "{}");
    auto paired =
        client.request("POST", "/api/pair/confirm", R"({"code": ")" + world.shown_code() + R"("})");
    EXPECT_EQ(paired->status, 200);
    // Fourteen more wrong codes lock nothing: the count started again.
    wrong_codes(world, client, 14);
    EXPECT_EQ(
        client.request("GET", "/api/check", "", with_token(Json::parse(paired->body)["token"]))
            ->status,
        200);
}

TEST(HttpLockout, AnAcceptedTokenForgetsTheAddressCount) {
    ServerWorld& world = world_with_web();
    const std::string token = world.new_token();
    RawClient client(world.port(), "127.0.0.6");
    wrong_codes(world, client, 14);
    // An accepted token clears the count: 14 plus 14 wrong codes still leave the address open.
    EXPECT_EQ(client.request("GET", "/api/check", "", with_token(token))->status, 200);
    wrong_codes(world, client, 14);
    EXPECT_EQ(client.request("GET", "/api/check", "", with_token(token))->status, 200);
}

TEST(HttpLoopbackRoutes, QuitAndShowFromThisComputer) {
    ServerWorld& world = world_with_web();
    for (const std::string from : {"127.0.0.1", "127.0.0.2"}) {
        RawClient client(world.port(), from);
        auto show = client.request("POST", "/api/show", "{}");
        EXPECT_EQ(show->body, R"({"ok": true})");
        EXPECT_EQ(world.gui_commands(), std::vector<std::string>{"welcome"}) << from;
    }
    RawClient client(world.port());
    auto quit = client.request("POST", "/api/quit", "{}");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->status, 200);
    EXPECT_EQ(quit->body, R"({"ok": true})");
    // Quit logs its stop line and calls the exit hook.
    EXPECT_TRUE(world.log.any_starts_with("arret pour mise a jour"));
    EXPECT_TRUE(world.exits.wait_called());
}

// Any web page open in the user's browser reaches 127.0.0.1 too: a cross-site POST must not stop
// the program or open its window. Each row is one header that the browser adds and the
// program's own hand-over never sends.
TEST(HttpLoopbackRoutes, ABrowserOnThisComputerMayNeitherQuitNorShow) {
    ServerWorld& world = world_with_web();
    // Each header alone is enough: quit gets 403 "refuse", and show answers 200 ok but sends no
    // GUI command. A new connection is used for each header.
    const std::string browser_headers[] = {
        "Origin: https://pages.example\r\n",
        "origin: null\r\n",
        "Referer: https://pages.example/game.html\r\n",
        "Sec-Fetch-Site: cross-site\r\n",
        "Sec-Fetch-Mode: no-cors\r\n",
        "Sec-CH-UA: \"Chromium\";v=\"120\"\r\n",
        "Cookie: seen=1\r\n",
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:60.0) Gecko/20100101 Firefox/60.0\r\n",
    };
    for (const std::string& header : browser_headers) {
        SCOPED_TRACE(header);
        RawClient client(world.port());
        auto quit = client.request("POST", "/api/quit", "{}", header);
        ASSERT_TRUE(quit);
        EXPECT_EQ(quit->status, 403);
        EXPECT_EQ(quit->body, R"({"error": "refuse"})");
        auto show = client.request("POST", "/api/show", "{}", header);
        ASSERT_TRUE(show);
        EXPECT_EQ(show->body, R"({"ok": true})");
        EXPECT_TRUE(world.gui_commands().empty());
    }
    EXPECT_FALSE(world.log.any_starts_with("arret"));

    // The program's own hand-over still reaches both routes.
    EXPECT_TRUE(app::loopback_request(world.port(), "/api/show"));
    EXPECT_EQ(world.gui_commands(), std::vector<std::string>{"welcome"});
    EXPECT_TRUE(app::loopback_request(world.port(), "/api/quit"));
    EXPECT_TRUE(world.exits.wait_called());
}

TEST(HttpRequests, KeepAliveCarriesSeveralRequestsEvenPipelined) {
    ServerWorld& world = world_with_web();
    RawClient client(world.port());
    // Three requests in one send; the answers come back in order on the same connection.
    client.send("GET /api/ping HTTP/1.1\r\nHost: a\r\n\r\n"
                "POST /api/pair/cancel HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}"
                "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(client.answer()->status, 200);
    EXPECT_EQ(client.answer()->body, R"({"ok": true})");
    EXPECT_EQ(client.answer()->body, INDEX);

    RawClient once(world.port());
    // Connection: close, or HTTP/1.0 without keep-alive, ends the connection after one answer.
    once.send("GET /api/ping HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(once.answer()->status, 200);
    EXPECT_TRUE(once.closed_by_server());

    RawClient old(world.port());
    old.send("GET /api/ping HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old.answer()->status, 200);
    EXPECT_TRUE(old.closed_by_server());
}

TEST(HttpRequests, BodiesFollowTheirDeclaredLength) {
    ServerWorld& world = world_with_web();
    const std::string token = world.new_token();
    RawClient client(world.port());
    // An empty length means no body.
    client.send("POST /api/pair/cancel HTTP/1.1\r\nContent-Length: \r\n\r\n");
    EXPECT_EQ(client.answer()->status, 200);
    // Chunked bodies are put together.
    client.send("POST /api/click HTTP/1.1\r\nX-Token: " + token +
                "\r\nTransfer-Encoding: chunked\r\n\r\n"
                "6\r\n{\"coun\r\n6\r\nt\": 3}\r\n0\r\n\r\n");
    EXPECT_EQ(client.answer()->status, 200);
    EXPECT_EQ(world.input.take_calls(), std::vector<std::string>{"click left 3"});
    // A body on a GET is read and set aside, so the next request is found where it starts.
    client.send("GET /api/ping HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcdGET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.answer()->status, 200);
    EXPECT_EQ(client.answer()->body, INDEX);
}

// A body sent with a coding the server does not read would otherwise be taken for the next
// request on the connection: a request smuggled past whatever sits in front.
TEST(HttpRequests, ATransferEncodingOtherThanChunkedIsRefused) {
    ServerWorld& world = world_with_web();
    const std::string smuggled = "GET /api/ping HTTP/1.1\r\nHost: a\r\n\r\n";
    // Anything but chunked alone gets 400 and a closed connection, so the bytes after the headers
    // are never read as a request.
    for (const std::string coding : {"gzip", "identity", "chunked, gzip", "x-custom"}) {
        SCOPED_TRACE(coding);
        RawClient client(world.port());
        client.send("POST /api/pair/cancel HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: " + coding +
                    "\r\n\r\n" + smuggled);
        auto answer = client.answer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
        EXPECT_EQ((*answer)["connection"], "close");
        EXPECT_TRUE(client.closed_by_server());
    }
    // Cancelling would send hide_code, so an empty list shows the cancel never ran.
    EXPECT_TRUE(world.gui_commands().empty()) << "the request was never handled";
}

TEST(HttpRequests, MalformedRequestsGetTheStandardRefusals) {
    ServerWorld& world = world_with_web();
    std::string many_headers;
    // 101 header lines, more than the server accepts.
    for (int i = 0; i < 101; ++i)
        many_headers += "X-H" + std::to_string(i) + ": v\r\n";
    struct Case {
        std::string name, bytes;
        int status;
    };
    // Each row breaks one limit: a 9000-byte target and a 70000-byte line with no end get 414, a
    // 40000-byte header or too many headers get 431, and a 0x5000 (20480) byte chunk passes the
    // 20000-byte body limit for 413.
    const Case cases[] = {
        {"bad request line", "GARBAGE\r\n\r\n", 400},
        {"bad version", "GET / HTTQ/1.1\r\n\r\n", 400},
        {"header without colon", "GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400},
        {"long target", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"endless line", "GET /" + std::string(70000, 'a'), 414},
        {"huge header", "GET / HTTP/1.1\r\nX-Big: " + std::string(40000, 'b') + "\r\n\r\n", 431},
        {"too many headers", "GET / HTTP/1.1\r\n" + many_headers + "\r\n", 431},
        {"chunked body too long",
         "POST /api/x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5000\r\n" +
             std::string(0x5000, 'z') + "\r\n0\r\n\r\n",
         413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(world.port());
        client.send(c.bytes);
        auto answer = client.answer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // Refusals carry the server header too, and every connection is closed after it.
        EXPECT_EQ((*answer)["server"], "Sorvanel/2.3");
        EXPECT_TRUE(client.closed_by_server());
    }
}

TEST(HttpRequests, AnUnusableContentLengthEndsTheConnectionWithoutAnAnswer) {
    ServerWorld& world = world_with_web();
    // A length that is not a plain non-negative integer ends the connection with no answer at all.
    for (const std::string length : {"abc", "-1", "1.5", "2, 3"}) {
        SCOPED_TRACE(length);
        RawClient client(world.port());
        client.send("POST /api/pair/confirm HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n{}");
        EXPECT_TRUE(client.closed_by_server());
    }
}

// Advances the clock until the server gives the connection up; the server may not have read
// the first bytes yet when the clock first moves, so one step alone would prove nothing.
bool given_up_after_deadline(ServerWorld& world, RawClient& client) {
    for (int step = 0; step < 20; ++step) {
        // Each step moves the clock 31 seconds, past the 30-second request deadline, then waits up
        // to 200 for the close.
        world.clock.advance(31);
        if (client.closed_by_server(200))
            return true;
    }
    return false;
}

TEST(HttpRequests, AStalledRequestIsGivenUpAfterThirtySeconds) {
    ServerWorld& world = world_with_web();
    RawClient slow(world.port());
    slow.send("GET /api/ping HTTP/1.1\r\nHo");
    // 29 seconds is within the deadline, so the request completes and is answered.
    world.clock.advance(29);
    slow.send("st: a\r\n\r\n");
    EXPECT_EQ(slow.answer()->status, 200);

    RawClient header(world.port());
    header.send("GET /api/ping HTTP/1.1\r\nHost");
    EXPECT_TRUE(given_up_after_deadline(world, header));
    RawClient body(world.port());
    // Ten bytes declared but only four sent, so the request stalls inside its body.
    body.send("POST /api/pair/confirm HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"co");
    EXPECT_TRUE(given_up_after_deadline(world, body));
}

#ifdef __linux__
TEST(HttpLoopbackRoutes, OtherComputersMayNeitherQuitNorShow) {
    bool ran = in_private_network([] {
        ServerWorld& world = ServerWorld::start(Json{{"lissage", false}}, "0.0.0.0");
        RawClient client(world.port(), "10.88.0.1", "10.88.0.1");
        auto quit = client.request("POST", "/api/quit", "{}");
        ASSERT_TRUE(quit);
        // From a non-loopback address quit is refused with 403, show answers ok but shows nothing,
        // and the exit hook is never called.
        EXPECT_EQ(quit->status, 403);
        EXPECT_EQ(quit->body, R"({"error": "refuse"})");
        EXPECT_FALSE(world.log.any_starts_with("arret"));
        auto show = client.request("POST", "/api/show", "{}");
        EXPECT_EQ(show->status, 200);
        EXPECT_EQ(show->body, R"({"ok": true})");
        EXPECT_TRUE(world.gui_commands().empty());
        EXPECT_EQ(world.exits.calls(), 0);
    });
    if (!ran)
        GTEST_SKIP() << "no network namespace available";
}
#endif // __linux__

} // namespace
} // namespace sorvanel::testing
