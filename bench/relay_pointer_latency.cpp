// From a phone's message to the X pointer's move, through the relay and over the local
// WebSocket, with the real program on a private Xvfb and a private mosquitto, smoothing off so
// that each message moves the pointer at once. Prints the median and the 99th percentile.
//
// usage: relay_pointer_latency [moves]      (run it under scripts/offline)

#include "pointer_latency.h"
#include "relay/crypto.h"
#include "server/raw_client.h"
#include "support/mosquitto.h"
#include "support/overlay_code.h"
#include "support/program.h"
#include "support/test_phone.h"
#include "support/x11_session.h"

#include <cstdio>

namespace {

using namespace sorvanel;
using namespace sorvanel::testing;
using namespace std::chrono_literals;

int run(int moves) {
    XServer server;
    Mosquitto broker;
    TempDir home;
    const int port = free_port();
    const auto data = home / "config/Sorvanel";
    write_file(data / "config.json",
               Json{{"relays", {{"127.0.0.1", broker.tcp_port(), "tcp", "", false}}},
                    {"app_check", false},
                    {"lissage", false}}
                   .dump());
    Program program(home, {"--port", std::to_string(port), "--no-autostart", "--hidden"},
                    {"DISPLAY=" + server.name()});
    if (!program.wait_listening(port) ||
        !eventually(
            [&] {
                return read_file(data / "sorvanel.log").find("relais connecte") !=
                       std::string::npos;
            },
            10s)) {
        std::fputs("the program did not start\n", stderr);
        return 1;
    }
    const Json prefs = Json::parse(read_file(data / "prefs.json"));
    TestPhone phone(prefs.at("relay_key"), {{"127.0.0.1", broker.tcp_port(), "tcp", "", false}},
                    relay::TlsTrust(), relay::fingerprint(prefs.at("relay_id").get<std::string>()));
    if (!phone.connect() || !phone.handshake()) {
        std::fputs("no relay session\n", stderr);
        return 1;
    }
    phone.send({{"t", "pair_start"}});
    std::string code;
    eventually([&] { return !(code = overlay_code(server.name())).empty(); }, 10s);
    phone.send({{"t", "pair_confirm"}, {"code", code}});
    std::string token;
    for (int i = 0; i < 5 && token.empty(); ++i)
        if (auto answer = phone.reply(); answer && answer->message.contains("token"))
            token = answer->message["token"];
    if (token.empty()) {
        std::fputs("pairing failed\n", stderr);
        return 1;
    }

    XClient client(server.name());
    report("relay", measure(moves, client, [&](int i) {
               phone.send(Json::array({"M", i, 0, true, false}));
           }));

    RawClient socket(port);
    socket.upgrade();
    socket.send_frame(R"({"token": ")" + token + R"("})");
    socket.text();
    report("websocket", measure(moves, client, [&](int) { socket.send_frame(R"(["m", 1, 0])"); }));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return run(argc > 1 ? std::atoi(argv[1]) : 300);
}
