/*
 * Tests how RelayLifecycle builds the phone link, starts relays on fake broker clients, renews the
 * link and frees places on disconnect, and how PageCheck judges the phone page against a local
 * HTTP server. Desk builds prefs, control, pairing, playback and protocol over a temporary folder,
 * and each lifecycle() call makes a fresh RelayLifecycle on those same objects, as after a
 * restart. Every transport the lifecycle asks for is recorded in order, and the direct-link hooks
 * only count their calls. PageServer is a loopback HTTP server on its own thread that answers
 * every request with one fixed status and body.
 */
#include "relay/lifecycle.h"

#include "input/fake/fake_backend.h"
#include "relay/crypto.h"
#include "relay/tunables.h"
#include "relay_desk.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

namespace sorvanel::relay {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeTransport;
using ::testing::IsEmpty;
using testing::SharedTransport;
using ::testing::StartsWith;

// The local address handed to phone_link; in the link it shows up as the "l" pair, without its
// scheme and with ':' encoded as %3A.
const std::string LOCAL = "http://192.168.1.5:8765";

// The pairs of the link's fragment, in order, still encoded.
std::vector<std::pair<std::string, std::string>> fragment_pairs(const std::string& link) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // With no '#', find gives npos and npos + 1 wraps to 0, so the whole link is read as the
    // fragment.
    std::istringstream fragment(link.substr(link.find('#') + 1));
    for (std::string pair; std::getline(fragment, pair, '&');)
        pairs.emplace_back(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
    return pairs;
}

// Everything the lifecycle works with, on broker clients that the test holds.
struct Desk {
    // Members are built in declaration order, not in this list's order, so dir, mutex and lines
    // exist before prefs reads the folder and control receives log().
    explicit Desk(Json config = Json::object(), const std::string& prefs_text = "")
        : cfg(std::move(config)), prefs(with_prefs(prefs_text)), control(prefs, gui, clock, log()),
          pairing(control, gui, clock, log()), playback(backend, control, clock, log(), cfg),
          protocol({control, pairing, playback, gui, clock, log(), "Mon PC", {}}) {}

    std::filesystem::path with_prefs(const std::string& text) {
        // The file is only written for non-empty text, so by default the prefs start from a folder
        // with no prefs.json.
        if (!text.empty())
            sorvanel::testing::write_file(dir / "prefs.json", text);
        return dir / "prefs.json";
    }
    LogFn log() {
        // The lambda keeps this, so the Desk must outlive every lifecycle that logs through it;
        // the lock lets calls come from any thread.
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    std::vector<std::string> log_lines() {
        std::lock_guard lock(mutex);
        // Returns a copy taken under the lock, so the test can read it while other threads keep
        // logging.
        return lines;
    }
    std::vector<std::shared_ptr<FakeTransport>> transports() {
        std::lock_guard lock(mutex);
        // The shared pointers keep each fake alive after the relay has dropped its
        // SharedTransport.
        return made;
    }
    // A fresh lifecycle on the same files, as after a restart.
    std::unique_ptr<RelayLifecycle> lifecycle() {
        // The factory keeps each FakeTransport in made and hands the relay a SharedTransport that
        // forwards to it.
        return std::make_unique<RelayLifecycle>(LifecycleParts{
            prefs, control, protocol, cfg, "Mon PC", TlsTrust(), clock, log(),
            DirectHooks{[this] { ++direct_starts; }, [this] { ++direct_closes; }},
            [this](const BrokerRow& broker, const std::string& id,
                   TransportEvents events) -> std::unique_ptr<Transport> {
                auto fake = std::make_shared<FakeTransport>(broker, id, std::move(events));
                std::lock_guard lock(mutex);
                made.push_back(fake);
                return std::make_unique<SharedTransport>(fake);
            }});
    }

    // Declared first so that the folder exists before prefs is built from dir / "prefs.json".
    sorvanel::testing::TempDir dir;
    Json cfg;
    FakeClock clock;
    UiQueue gui;
    std::mutex mutex;
    std::vector<std::string> lines;
    // Every transport made by any lifecycle of this Desk, in creation order, so index 0 belongs to
    // the first relay.
    std::vector<std::shared_ptr<FakeTransport>> made;
    // Atomic so the test can read the counts while the hooks may be called from another thread.
    std::atomic<int> direct_starts{0}, direct_closes{0};
    app::Prefs prefs;
    control::Control control;
    control::Pairing pairing;
    input::FakeBackend backend;
    playback::Playback playback;
    SessionProtocol protocol;
};

TEST(PhoneLink, FirstStartStoresTheKeysAndTheNextStartBuildsTheSameLink) {
    Desk desk;
    const std::string link = desk.lifecycle()->phone_link(LOCAL);
    const Json stored = desk.prefs.prefs();
    const std::string key = stored.at("relay_key"), identity = stored.at("relay_id");
    // 32 key bytes in unpadded base64url take ceil(32 * 4 / 3) = 43 characters.
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(unb64u(key).size(), 32u);
    EXPECT_THAT(identity, ::testing::MatchesRegex("[0-9a-f]{64}"));

    EXPECT_THAT(link, StartsWith("https://sorvanel.github.io/#"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"k", key}, {"f", fingerprint(identity)}, {"n", "Mon+PC"}, {"l", "192.168.1.5%3A8765"}};
    EXPECT_EQ(fragment_pairs(link), expected);
    // A second lifecycle reads the stored keys instead of making new ones, so it must build the
    // identical link.
    EXPECT_EQ(desk.lifecycle()->phone_link(LOCAL), link);
    for (const std::string& line : desk.log_lines())
        EXPECT_EQ(line.find(key), std::string::npos) << "the key stays out of the log";
}

TEST(PhoneLink, FormsAndEncodings) {
    const struct {
        const char* name;
        Json cfg;
        bool direct;
        std::string expected_tail; // the link's end, or the whole link when it has no "#"
    } cases[] = {
        {"brokers for phones", {{"relays_phone", {"x", "y"}}}, false, "&b=x+y"},
        {"addresses with a path",
         {{"relays_phone", {"wss://h:8884/mqtt"}}},
         false,
         "&b=wss%3A%2F%2Fh%3A8884%2Fmqtt"},
        {"empty broker list", {{"relays_phone", Json::array()}}, false, "&l=192.168.1.5%3A8765"},
        {"relay off", {{"relay", false}}, false, LOCAL},
        {"relay off only when false", {{"relay", 0}}, false, "&l=192.168.1.5%3A8765"},
        {"local form asked", Json::object(), true, LOCAL},
        {"own page", {{"app_url", "http://127.0.0.1:9/p/"}}, false, "&l=192.168.1.5%3A8765"},
    };
    for (const auto& c : cases) {
        Desk desk(c.cfg);
        const std::string link = desk.lifecycle()->phone_link(LOCAL, c.direct);
        // For cases that expect the bare local address, the whole link must equal it, not just end
        // with it.
        if (c.expected_tail == LOCAL)
            EXPECT_EQ(link, LOCAL) << c.name;
        else
            EXPECT_TRUE(link.ends_with(c.expected_tail)) << c.name << ": " << link;
    }
    Desk own(Json{{"app_url", "http://127.0.0.1:9/p/"}});
    EXPECT_THAT(own.lifecycle()->phone_link(LOCAL), StartsWith("http://127.0.0.1:9/p/#k="));
}

TEST(PhoneLink, UnreadableStoredValuesAreReplacedAndSaid) {
    // Both stored values are unreadable; after one phone_link each must be replaced by a usable
    // value, and the log must hold exactly two lines.
    Desk desk(Json::object(), R"({"relay_key": "not base64!", "relay_id": "xyz"})");
    desk.lifecycle()->phone_link(LOCAL);
    const Json stored = desk.prefs.prefs();
    EXPECT_EQ(unb64u(stored.at("relay_key").get<std::string>()).size(), 32u);
    EXPECT_NO_THROW(identity_secret(stored.at("relay_id").get<std::string>()));
    EXPECT_EQ(desk.log_lines().size(), 2u);
}

TEST(PhoneLink, ADataFolderThatRefusesTheKeysStillGivesTheQrCodeTheRelaysKey) {
    Desk desk(Json{{"relays", {{"one", 1883, "tcp"}}}, {"app_check", false}});
    // With the data folder gone, saving the new keys fails, yet the lifecycle must keep using the
    // same keys in memory.
    std::filesystem::remove_all(desk.dir.path());
    auto lifecycle = desk.lifecycle();
    lifecycle->start_relay();
    const auto link = fragment_pairs(lifecycle->phone_link(LOCAL));
    EXPECT_EQ(fragment_pairs(lifecycle->phone_link(LOCAL)), link);
    // The relay's up topic is "sorvanel/<room>/up", where the room comes from the raw bytes of the
    // link's k value, so relay and link share one key.
    EXPECT_EQ(lifecycle->relay()->up(), "sorvanel/" + room_of(unb64u(link[0].second)) + "/up");

    lifecycle->new_link();
    const auto renewed = fragment_pairs(lifecycle->phone_link(LOCAL));
    // Even though nothing can be saved, new_link must still change both k and f.
    EXPECT_NE(renewed[0], link[0]) << "a new QR code still has a new key";
    EXPECT_NE(renewed[1], link[1]);
}

TEST(StartRelay, RelayOffMakesNoRelayButStillTheDirectLink) {
    Desk desk(Json{{"relay", false}});
    auto lifecycle = desk.lifecycle();
    lifecycle->start_relay();
    // With the relay off, no relay and no broker client exist, the page is never judged and no key
    // is ever stored, yet the direct link still starts once.
    EXPECT_EQ(lifecycle->relay(), nullptr);
    EXPECT_THAT(desk.transports(), IsEmpty());
    EXPECT_EQ(desk.direct_starts, 1);
    EXPECT_EQ(lifecycle->app_page_ok(), std::nullopt);
    EXPECT_FALSE(desk.prefs.prefs().contains("relay_key"));
}

TEST(StartRelay, DirectOffLeavesTheDirectLinkOut) {
    Desk desk(Json{{"direct", false}, {"app_check", false}});
    desk.lifecycle()->start_relay();
    EXPECT_EQ(desk.direct_starts, 0);
}

TEST(StartRelay, StartsOneClientPerBrokerAndSkipsThePageCheckWhenAsked) {
    // A row gives host, port and transport, then an optional path and a TLS flag; the second row
    // sets the path and turns TLS off.
    Desk desk(Json{{"relays", {{"one", 1883, "tcp"}, {"two", 9001, "websockets", "/mqtt", false}}},
                   {"app_check", false}});
    auto lifecycle = desk.lifecycle();
    lifecycle->start_relay();
    ASSERT_NE(lifecycle->relay(), nullptr);
    const auto transports = desk.transports();
    ASSERT_EQ(transports.size(), 2u);
    EXPECT_EQ(transports[0]->broker.host, "one");
    EXPECT_EQ(transports[1]->broker.path, "/mqtt");
    EXPECT_FALSE(transports[1]->broker.tls);
    // With app_check false the page is taken as online without any check.
    EXPECT_EQ(lifecycle->app_page_ok(), true);
}

TEST(NewLink, NewKeysNoTokensNoLockoutAndTheOldRelayStopped) {
    Desk desk(Json{{"relays", {{"one", 1883, "tcp"}}}, {"app_check", false}});
    auto lifecycle = desk.lifecycle();
    lifecycle->start_relay();
    const std::string before = lifecycle->phone_link(LOCAL);
    const std::shared_ptr<Relay> old = lifecycle->relay();
    {
        auto guard = desk.control.lock();
        desk.control.TOKENS["paired"] = desk.clock.wall();
        // A token and ten relay failures at the current time give new_link a token and a relay
        // lockout to clear.
        desk.protocol.RELAY_FAILS.assign(10, desk.clock.wall());
    }
    std::vector<Json> heard;
    std::vector<std::function<void()>> later;
    // Delayed tasks are kept instead of run, so the test decides when the phones get told.
    desk.control.set_hooks({.run_later = [&later](double, std::function<void()> task) {
        later.push_back(std::move(task));
    }});
    {
        auto guard = desk.control.lock();
        desk.control.NOTIFY["paired"] = [&heard](const Json& notice) { heard.push_back(notice); };
    }
    // A phone in control plus a direct ticket, so new_link has both to take away.
    ASSERT_TRUE(desk.control.claim("paired"));
    desk.control.issue_ticket("paired");
    // Moving the clock lets new_qr_at be checked against a time that differs from the start.
    desk.clock.advance(5);

    lifecycle->new_link();
    // Every phone is let go as by the disconnect hotkey: out of control at once, and told so
    // on another thread, so that a slow phone never holds the window that asked.
    EXPECT_EQ(desk.control.CONTROL.token, std::nullopt);
    // Control is already gone, but the notice waits in the delayed tasks until they run.
    EXPECT_THAT(heard, IsEmpty());
    for (const auto& task : later)
        task();
    EXPECT_THAT(heard, ElementsAre(Json{{"t", "kicked"}}));

    const std::string after = lifecycle->phone_link(LOCAL);
    const auto old_pairs = fragment_pairs(before), new_pairs = fragment_pairs(after);
    EXPECT_NE(old_pairs[0], new_pairs[0]) << "new k";
    EXPECT_NE(old_pairs[1], new_pairs[1]) << "new f";
    // The third pair, the computer's name, survives a new link.
    EXPECT_EQ(old_pairs[2], new_pairs[2]);
    {
        auto guard = desk.control.lock();
        EXPECT_THAT(desk.control.TOKENS, IsEmpty());
        EXPECT_THAT(desk.control.DIRECT_TICKETS, IsEmpty());
    }
    EXPECT_FALSE(desk.protocol.relay_locked());
    EXPECT_EQ(desk.prefs.prefs().at("tokens"), Json::object());
    EXPECT_EQ(desk.direct_closes, 1);
    EXPECT_EQ(lifecycle->new_qr_at(), desk.clock.wall());
    EXPECT_THAT(desk.log_lines(), Contains("nouvelle cle : tous les telephones deconnectes"));

    // The swap runs on a thread of its own: a new relay on the new key, then the old one stops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The swap runs on its own thread, so the test polls for up to five seconds until the relay
    // pointer has changed and the old broker client has stopped.
    while ((lifecycle->relay() == old || !desk.transports()[0]->stopped) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(lifecycle->relay(), old);
    const auto transports = desk.transports();
    // Exactly two clients: the first relay's, now stopped, and one for the new relay.
    ASSERT_EQ(transports.size(), 2u);
    EXPECT_TRUE(transports[0]->stopped);
    EXPECT_FALSE(transports[1]->stopped);
    EXPECT_EQ(lifecycle->relay()->up(),
              "sorvanel/" + room_of(unb64u(desk.prefs.prefs().at("relay_key").get<std::string>())) +
                  "/up");
}

// A paired phone may fill the relay's table with authenticated sessions, which no handshake
// evicts. Disconnecting every phone gives their places back to new phones, also when their
// token had been forgotten earlier to make room for newer ones and so is no longer named.
TEST(Disconnect, SessionsOfDisconnectedPhonesMakeRoomForNewHandshakes) {
    // Runs once with the token still named at disconnect time, and once with the token already
    // pushed out by newer ones.
    for (const bool evicted_before : {false, true}) {
        SCOPED_TRACE(evicted_before ? "token evicted before" : "token dropped by disconnecting");
        Desk desk(Json{{"relays", {{"one", 1883, "tcp"}}}, {"app_check", false}});
        auto lifecycle = desk.lifecycle();
        // Routes control's forget_unpaired hook to the lifecycle, so disconnecting can reach the
        // relay's sessions.
        desk.control.set_hooks({.forget_unpaired = [&lifecycle] { lifecycle->forget_unpaired(); }});
        lifecycle->start_relay();
        FakeTransport& broker = *desk.transports().at(0);
        broker.events.connected(0);
        // Each call makes a new phone on the lifecycle's current key and identity fingerprint.
        const auto phone = [&] {
            return sorvanel::testing::PhoneCrypto(lifecycle->relay_key(),
                                                  fingerprint(lifecycle->relay_identity()));
        };
        std::string token;
        {
            auto guard = desk.control.lock();
            token = desk.control.add_new_token(guard);
        }
        for (std::size_t i = 0; i < MAX_SESS; ++i) {
            // The clock moves one HANDSHAKE_WINDOW before handshakes 0, MAX_HANDSHAKES, 2 *
            // MAX_HANDSHAKES and so on, so the handshake rate limit never refuses while the table
            // fills.
            if (i % MAX_HANDSHAKES == 0)
                desk.clock.advance(HANDSHAKE_WINDOW);
            auto held = phone();
            ASSERT_TRUE(testing::handshake(broker, held)) << i;
            broker.events.message(held.seal({{"token", token}}));
            // The session's reply must report auth true, so each of the MAX_SESS places is held by
            // an authenticated session.
            ASSERT_EQ(held.open_session(broker.payloads().back()).value().at("auth"), true) << i;
        }
        if (evicted_before) {
            // The clock moves first so that every added token is newer than the phones' token,
            // which is then the one pushed out once MAX_TOKENS more are added.
            desk.clock.advance(1);
            auto guard = desk.control.lock();
            for (std::size_t i = 0; i < control::Control::MAX_TOKENS; ++i)
                desk.control.add_new_token(guard);
            ASSERT_FALSE(desk.control.paired(guard, token));
        }
        // A fresh window, so the refusal below comes from the full table and not from the rate
        // limit.
        desk.clock.advance(HANDSHAKE_WINDOW);
        auto refused = phone();
        ASSERT_FALSE(testing::handshake(broker, refused)) << "the table is full";

        // Disconnecting must free the places even when the token is no longer known to control.
        desk.control.disconnect_all();
        auto newcomer = phone();
        EXPECT_TRUE(testing::handshake(broker, newcomer));
    }
}

// A web server of the test's own that answers every request alike and counts them.
class PageServer {
public:
    PageServer(int status, std::string body) : status_(status), body_(std::move(body)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(fd_, 8);
        // Starts last, once fd_ and port_ are set, because serve reads fd_.
        thread_ = std::thread([this] { serve(); });
    }
    ~PageServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int requests() const { return requests_; }

private:
    void serve() {
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            // A negative accept ends the loop; this happens once the destructor has shut the
            // socket.
            if (client < 0)
                return;
            char buffer[4096];
            std::string request;
            // Reads until the blank line that ends the headers, or until the client closes or
            // fails; any body is ignored.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // Each connection counts, even when its request could not be read.
            ++requests_;
            const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                       " X\r\nContent-Length: " + std::to_string(body_.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body_;
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int status_;
    std::string body_;
    int fd_;
    int port_;
    // Atomic because serve updates it on its own thread while the test reads it.
    std::atomic<int> requests_{0};
    std::thread thread_;
};

TEST(PageCheck, OnlineOnlyWithTheLabelEarlyInA200Page) {
    const std::string label(ROOM_LABEL);
    const struct {
        const char* name;
        int status;
        std::string body;
        bool online;
    } cases[] = {
        {"the phone page", 200, "<script>" + label + "</script>", true},
        {"label at the limit", 200, std::string(400000 - label.size(), 'x') + label, true},
        {"label past the limit", 200, std::string(400000, 'x') + label, false},
        {"another page", 200, "<html>hello</html>", false},
        {"missing", 404, label, false},
    };
    for (const auto& c : cases) {
        PageServer server(c.status, c.body);
        std::vector<std::string> lines;
        PageCheck check(server.url(), {}, [&](const std::string& line) { lines.push_back(line); });
        // step returns how long to pause before the next check, and that pause depends on the
        // result.
        EXPECT_EQ(check.step(), c.online ? PageCheck::ONLINE_PAUSE : PageCheck::OFFLINE_PAUSE)
            << c.name;
        EXPECT_EQ(check.ok(), c.online) << c.name;
        // Each check logs exactly one line, naming the page and its state.
        EXPECT_EQ(lines, std::vector<std::string>{"page du telephone " + server.url() + " : " +
                                                  (c.online ? "en ligne" : "INJOIGNABLE")})
            << c.name;
    }
}

TEST(PageCheck, OnlyChangesAreLogged) {
    // The temporary server is destroyed at the end of this line, so the URL names a port nobody
    // listens on.
    const std::string url = PageServer(200, "").url(); // nothing listens there any more
    std::vector<std::string> lines;
    PageCheck check(url, {}, [&](const std::string& line) { lines.push_back(line); });
    // Before the first step the page has no verdict.
    EXPECT_EQ(check.ok(), std::nullopt);
    check.step();
    check.step();
    // Two failures in a row log only one line, since the state did not change.
    EXPECT_EQ(lines, std::vector<std::string>{"page du telephone " + url + " : INJOIGNABLE"});
}

TEST(PageCheck, SwitchedOffMeansOnlineWithoutARequest) {
    PageServer server(200, "nothing");
    Desk desk(
        Json{{"relays", {{"one", 1883, "tcp"}}}, {"app_check", false}, {"app_url", server.url()}});
    auto lifecycle = desk.lifecycle();
    lifecycle->start_relay();
    EXPECT_EQ(lifecycle->app_page_ok(), true);
    // Leaves the lifecycle time to send a request, if it were going to, before checking that none
    // arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.requests(), 0);
}

} // namespace
} // namespace sorvanel::relay
