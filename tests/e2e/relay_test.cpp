// The real program on an X server of its own with a broker of the test's own: a phone that
// reaches it only through the relay pairs with the code the overlay shows, moves the pointer,
// types, gives way to a phone on the local network, comes back after a restart, gets a ticket
// for the local network, and is cut off by a new QR code; no secret of all that reaches the log.

// Xlib's macros clash with GoogleTest's and Qt's names: both first.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include "relay/crypto.h"
#include "server/raw_client.h"
#include "support/mosquitto.h"
#include "support/overlay_code.h"
#include "support/program.h"
#include "support/test_phone.h"
#include "support/x11_session.h"

namespace sorvanel::testing {
namespace {

using namespace std::chrono_literals;

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

// Where pixels of one colour lie in a part of a screenshot.
QRect painted(const QImage& shot, QRect area, QColor colour) {
    QRect found;
    area &= shot.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(shot.pixelColor(x, y), colour))
                found |= QRect(x, y, 1, 1);
    return found;
}

// Clicks the welcome window's "NOUVEAU QR CODE", the grey link just above the lowest blue one.
bool click_new_qr_code(const std::string& display, const std::filesystem::path& shot_path) {
    if (std::system(("DISPLAY=" + display + " import -window root " + shot_path.string() +
                     " >/dev/null 2>&1")
                        .c_str()) != 0)
        return false;
    const QImage shot(QString::fromStdString(shot_path.string()));
    const QColor blue(0x0A, 0x84, 0xFF), grey(0x4A, 0x4A, 0x4E);
    const QRect all_blue = painted(shot, shot.rect(), blue);
    const QRect lowest_blue =
        painted(shot, QRect(0, all_blue.bottom() - 12, shot.width(), 13), blue);
    const QRect link =
        painted(shot, QRect(lowest_blue.left(), lowest_blue.top() - 30, 120, 28), grey);
    if (link.isEmpty())
        return false;
    return output_of("DISPLAY=" + display + " xdotool mousemove " +
                     std::to_string(link.center().x()) + " " + std::to_string(link.center().y()) +
                     " click 1")
        .has_value();
}

class RelayPhone : public ::testing::Test {
protected:
    XServer server;
    Mosquitto broker;
    TempDir home;
    const int port = free_port();
    std::optional<Program> program;

    std::filesystem::path data() const { return home / "config/Sorvanel"; }

    void configure(const Json& relays) {
        write_file(data() / "config.json",
                   Json{{"relays", relays}, {"app_check", false}, {"lissage", false}}.dump());
    }
    relay::BrokerRow row() const { return {"127.0.0.1", broker.tcp_port(), "tcp", "", false}; }

    std::size_t connections_logged() const {
        const std::string text = log();
        std::size_t count = 0;
        for (auto at = text.find("relais connecte : 127.0.0.1"); at != std::string::npos;
             at = text.find("relais connecte : 127.0.0.1", at + 1))
            ++count;
        return count;
    }

    void start() {
        const std::size_t before = connections_logged();
        program.emplace(
            home,
            std::vector<std::string>{"--port", std::to_string(port), "--no-autostart", "--hidden"},
            std::vector<std::string>{"DISPLAY=" + server.name()});
        ASSERT_TRUE(program->wait_listening(port));
        ASSERT_TRUE(eventually([&] { return connections_logged() > before; }, 10s)) << log();
    }
    std::string log() const { return read_file(data() / "sorvanel.log"); }
    Json prefs() const { return Json::parse(read_file(data() / "prefs.json")); }

    // A phone that scanned the QR code: the room key and the identity's fingerprint.
    std::unique_ptr<TestPhone> scanning_phone() {
        const Json stored = prefs();
        return std::make_unique<TestPhone>(
            stored.at("relay_key").get<std::string>(), std::vector<relay::BrokerRow>{row()},
            relay::TlsTrust(), relay::fingerprint(stored.at("relay_id").get<std::string>()));
    }

    std::string shown_code() const { return overlay_code(server.name()); }
    std::string code_on_screen(const std::string& not_this = "") const {
        std::string code;
        eventually([&] { return !(code = shown_code()).empty() && code != not_this; }, 10s);
        return code;
    }

    // The next reply addressed to this phone, without its address.
    static Json reply_of(TestPhone& phone) {
        auto received = phone.reply();
        if (!received)
            return Json();
        Json message = received->message;
        if (message.is_object())
            message.erase("to");
        return message;
    }
    // The next reply whose kind is t, skipping quality reports and the like.
    static Json next_of_kind(TestPhone& phone, const std::string& t) {
        for (int i = 0; i < 20; ++i) {
            const Json message = reply_of(phone);
            if (message.is_null() || message.value("t", "") == t)
                return message;
        }
        return Json();
    }
};

TEST_F(RelayPhone, PairsMovesTypesGivesWayAndReturnsAfterARestart) {
    configure(Json::array({Json::array({"127.0.0.1", broker.tcp_port(), "tcp", "", false})}));
    start();
    Probe probe(server); // takes the focus: typed text lands there
    XClient client(server.name());

    auto phone = scanning_phone();
    ASSERT_TRUE(phone->connect());
    ASSERT_TRUE(phone->handshake()) << "the computer's identity matches the QR code";

    phone->send({{"t", "pair_start"}});
    EXPECT_EQ(reply_of(*phone).value("t", ""), "pair");
    const std::string code = code_on_screen();
    ASSERT_EQ(code.size(), 6u);
    phone->send({{"t", "pair_confirm"}, {"code", code}});
    const Json paired = reply_of(*phone);
    ASSERT_TRUE(paired.contains("token")) << paired;
    EXPECT_EQ(paired["cum"], true);
    const std::string token = paired["token"];

    // Cumulative motion: the middle message is lost, the last one carries its motion too.
    client.move_pointer(100, 100);
    phone->send(Json::array({"M", 10, 0, true, false}));
    ASSERT_TRUE(eventually([&] { return client.pointer() == std::pair{110, 100}; }));
    phone->crypto().seal(Json::array({"M", 20, 5, true, false}));
    phone->send(Json::array({"M", 30, 20, false, false}));
    EXPECT_EQ(next_of_kind(*phone, "mt"), (Json{{"t", "mt"}, {"x", 30}, {"y", 20}}));
    EXPECT_TRUE(eventually([&] {
        return client.pointer() == std::pair{130, 120};
    })) << client.pointer().first
        << "," << client.pointer().second;

    phone->send(Json::array({"a", "text", {{"text", "Été"}}}));
    EXPECT_EQ(probe.next_lines(3), (std::vector<std::string>{"key É", "key t", "key é"}));

    // A phone on the local network pairs and takes control: the relay phone is told, and its
    // motion is refused while the other one drives.
    RawClient local(port);
    std::string local_code;
    ASSERT_TRUE(eventually(
        [&] {
            local.request("POST", "/api/pair/start", "{}");
            local_code = shown_code();
            return !local_code.empty() && local_code != code;
        },
        10s));
    auto confirmed =
        local.request("POST", "/api/pair/confirm", "{\"code\": \"" + local_code + "\"}");
    ASSERT_TRUE(confirmed && confirmed->status == 200);
    EXPECT_EQ(next_of_kind(*phone, "taken"), (Json{{"t", "taken"}}));
    phone->send(Json::array({"M", 50, 50, true, false}));
    EXPECT_EQ(next_of_kind(*phone, "busy"), (Json{{"t", "busy"}}));
    EXPECT_EQ(client.pointer(), (std::pair{130, 120}));

    // After a restart the computer knows no session: the phone is asked to run the handshake
    // again, and its token lets it back in.
    program.reset();
    start();
    // The broker may still be taking the new subscription: a phone repeats what goes unanswered.
    std::optional<TestPhone::Received> rekey;
    for (int attempt = 0; attempt < 5 && !rekey; ++attempt) {
        phone->send({{"t", "hello"}});
        rekey = phone->room_message(1s);
    }
    ASSERT_TRUE(rekey);
    EXPECT_EQ(rekey->message, (Json{{"t", "rekey"}, {"to", phone->crypto().sid_text()}}));
    ASSERT_TRUE(phone->handshake());
    phone->send({{"token", token}});
    const Json back = reply_of(*phone);
    EXPECT_EQ(back.value("auth", false), true) << back;
    EXPECT_EQ(back.value("cum", false), true);

    // A ticket asked through the relay gives the phone a token of its own on the local network.
    phone->send({{"t", "direct"}});
    const Json direct = next_of_kind(*phone, "direct");
    ASSERT_TRUE(direct.contains("ticket")) << direct;
    const std::string ticket = direct["ticket"];
    RawClient redeeming(port);
    auto redeemed = redeeming.request("POST", "/api/pair/ticket", Json{{"ticket", ticket}}.dump());
    ASSERT_TRUE(redeemed && redeemed->status == 200);
    const std::string ticket_token = Json::parse(redeemed->body).at("token");
    const std::string local_token = Json::parse(confirmed->body).at("token");

    // A new QR code from the welcome window, which a loopback request brings up.
    const Json first_keys = prefs();
    RawClient(port).request("POST", "/api/show");
    ASSERT_TRUE(
        eventually([&] { return click_new_qr_code(server.name(), home / "shot.png"); }, 10s));
    ASSERT_TRUE(
        eventually([&] { return prefs().at("relay_key") != first_keys.at("relay_key"); }, 10s))
        << log();

    const std::string written = log();
    for (const std::string& secret :
         {token, code, local_code, local_token, ticket, ticket_token,
          first_keys.at("relay_key").get<std::string>(),
          first_keys.at("relay_id").get<std::string>(), prefs().at("relay_key").get<std::string>(),
          prefs().at("relay_id").get<std::string>()})
        EXPECT_EQ(written.find(secret), std::string::npos) << "a secret reached the log";
}

TEST_F(RelayPhone, LocalNetworkWorksAtOnceWithoutAnyBroker) {
    broker.kill();
    configure(Json::array({Json::array({"127.0.0.1", broker.tcp_port(), "tcp", "", false})}));
    program.emplace(
        home,
        std::vector<std::string>{"--port", std::to_string(port), "--no-autostart", "--hidden"},
        std::vector<std::string>{"DISPLAY=" + server.name()});
    ASSERT_TRUE(program->wait_listening(port));
    RawClient local(port);
    auto ping = local.request("GET", "/api/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    auto started = local.request("POST", "/api/pair/start", "{}");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, 200);
    EXPECT_EQ(code_on_screen().size(), 6u);
    EXPECT_EQ(log().find("relais refuse"), std::string::npos) << "an absent broker is no refusal";
}

} // namespace
} // namespace sorvanel::testing
