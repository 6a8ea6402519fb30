#include "server/fd_stream.h"
#include "server/raw_client.h"
#include "server/server_world.h"
#include "server/tunables.h"
#include "server/ws_frame.h"
#include "support/eventually.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvanel::testing {
namespace {

using ::testing::HasSubstr;

std::string token_message(const std::string& token) {
    return R"({"token": ")" + token + R"("})";
}

// A phone connected over the WebSocket and authenticated with its token.
struct Phone {
    RawClient client;
    std::string greeting; // the answer to the token

    Phone(ServerWorld& world, const std::string& token) : client(world.port()) {
        auto switching = client.upgrade();
        if (!switching || switching->status != 101)
            throw std::runtime_error("no upgrade");
        client.send_frame(token_message(token));
        greeting = client.text();
    }
};

TEST(WebSocketFrames, LengthTakesTheShortestOfItsThreeForms) {
    struct Case {
        std::size_t length;
        std::string head;
    };
    const Case cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7d"},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, "\x81\x7e\xff\xff"},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
        {70000, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string frame = server::encode_frame(std::string(c.length, 'x'));
        EXPECT_EQ(frame.substr(0, c.head.size()), c.head);
        EXPECT_EQ(frame.size(), c.head.size() + c.length);
    }
    EXPECT_EQ(server::encode_frame("abc", server::opcode::PONG), "\x8a\x03"
                                                                 "abc");
}

TEST(WebSocketFrames, ReadBackWhatIsWrittenAndStopAtTheSizeLimit) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    SystemClock clock;
    server::FdStream reader(pair[0], clock);
    server::FdStream writer(pair[1], clock);
    const std::string big(70000, 'q');
    std::thread([&] {
        writer.write_all(server::encode_frame(big) + server::encode_frame("hi", 9) +
                         server::encode_frame(std::string(1000, 'z')) + "\x81\x05" + "ab");
        ::shutdown(pair[1], SHUT_WR);
    }).join();
    auto first = server::read_frame(reader, 100000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->opcode, 1);
    EXPECT_EQ(first->payload, big);
    auto second = server::read_frame(reader, 100000);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->opcode, 9);
    EXPECT_EQ(second->payload, "hi");
    EXPECT_FALSE(server::read_frame(reader, 999)) << "larger than allowed";
    ::close(pair[0]);
    ::close(pair[1]);
}

// Everything the peer can read now, until the end of the stream or a short silence.
struct Received {
    std::string bytes;
    bool ended = false;
};
Received drain(int fd) {
    Received received;
    char chunk[65536];
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, 300) > 0) {
        const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
        if (count <= 0) {
            received.ended = true;
            break;
        }
        received.bytes.append(chunk, static_cast<std::size_t>(count));
    }
    return received;
}

// A notice from another thread can stall on a phone that stopped reading; once its write has
// given up halfway, any later frame would be read as the rest of the cut one.
TEST(WebSocketWriter, AWriteThatTimesOutEndsTheConnection) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    FakeClock clock;
    server::FdStream stream(pair[0], clock);
    server::FrameWriter writer(stream);
    std::atomic<bool> gave_up = false;
    std::thread notice([&] {
        try {
            writer.send_frame(std::string(4 << 20, 'n'), server::opcode::TEXT);
        } catch (const Error&) {
            gave_up = true;
        }
    });
    EXPECT_TRUE(eventually([&] {
        clock.advance(server::WRITE_DEADLINE + 1);
        return gave_up.load();
    }));
    notice.join();

    const Received cut = drain(pair[1]);
    EXPECT_LT(cut.bytes.size(), std::size_t{4 << 20}) << "the frame went out whole";
    EXPECT_THROW(writer.send_frame("later", server::opcode::TEXT), Error);
    const Received rest = drain(pair[1]);
    EXPECT_TRUE(cut.ended || rest.ended) << "the connection stays open";
    EXPECT_EQ(rest.bytes.find("later"), std::string::npos);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(WebSocketHandshake, AnswersTheAcceptValueOfTheProtocolsExample) {
    EXPECT_EQ(server::ws_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    ServerWorld& world = ServerWorld::start();
    RawClient client(world.port());
    auto switching = client.upgrade("dGhlIHNhbXBsZSBub25jZQ==");
    ASSERT_TRUE(switching);
    EXPECT_EQ(switching->status, 101);
    EXPECT_EQ((*switching)["upgrade"], "websocket");
    EXPECT_EQ((*switching)["connection"], "Upgrade");
    EXPECT_EQ((*switching)["sec-websocket-accept"], "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ((*switching)["server"], "Sorvanel/2.3");
    EXPECT_TRUE(switching->body.empty());
}

TEST(WebSocketHandshake, TheUpgradeHeaderIsComparedWithoutLetterCase) {
    ServerWorld& world = ServerWorld::start();
    RawClient client(world.port());
    auto switching = client.request("GET", "/ws?v=2", "", "Upgrade: WebSocket\r\n");
    ASSERT_TRUE(switching);
    EXPECT_EQ(switching->status, 101);
    EXPECT_EQ((*switching)["sec-websocket-accept"], server::ws_accept(""));
}

TEST(WebSocketAuthentication, TheFirstMessageDecides) {
    ServerWorld& world = ServerWorld::start();
    const std::string token = world.new_token();
    struct Case {
        std::string first;
        std::string answer;
        bool stays_open;
    };
    const Case cases[] = {
        {token_message(token), R"({"auth": true, "busy": false, "caps": ["present"]})", true},
        {token_message("wrong"), R"({"auth": false})", false},
        {R"({"token": 5})", R"({"auth": false})", false},
        {"[]", R"({"auth": false})", false},
        {R"(["m", 1, 1])", R"({"auth": false})", false},
        {R"({"t": "ping"})", R"({"auth": false})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        RawClient client(world.port());
        ASSERT_EQ(client.upgrade()->status, 101);
        client.send_frame(c.first);
        EXPECT_EQ(client.text(), c.answer);
        if (c.stays_open) {
            client.send_frame("abc", server::opcode::PING);
            EXPECT_EQ(client.frame()->payload, "abc");
        } else {
            EXPECT_TRUE(client.closed_by_server());
        }
    }
}

TEST(WebSocketAuthentication, TextThatIsNotJsonIsIgnoredInBothStates) {
    ServerWorld& world = ServerWorld::start();
    const std::string token = world.new_token();
    RawClient client(world.port());
    ASSERT_EQ(client.upgrade()->status, 101);
    client.send_frame("not json");
    client.send_frame(token_message(token));
    EXPECT_EQ(client.text(), R"({"auth": true, "busy": false, "caps": ["present"]})");
    client.send_frame("{broken");
    client.send_frame(R"({"t": "ping", "i": 4})");
    EXPECT_EQ(client.text(), R"({"t": "pong", "i": 4})");
}

TEST(WebSocketFrames, PingsBinaryAndUnmaskedFramesFromThePhone) {
    ServerWorld& world = ServerWorld::start();
    const std::string token = world.new_token();
    RawClient client(world.port());
    ASSERT_EQ(client.upgrade()->status, 101);
    client.send_frame("abc", server::opcode::PING);
    auto before = client.frame();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->opcode, server::opcode::PONG);
    EXPECT_EQ(before->payload, "abc");

    client.send_frame(token_message(token), server::opcode::TEXT, false);
    EXPECT_EQ(client.text(), R"({"auth": true, "busy": false, "caps": ["present"]})");

    client.send_frame(R"(["m", 5, 5])", server::opcode::BINARY);
    client.send_frame("", server::opcode::PONG);
    client.send_frame(R"(["m", 6, 6])", server::opcode::CONTINUATION);
    client.send_frame("abc", server::opcode::PING, false);
    auto after = client.frame();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->opcode, server::opcode::PONG);
    EXPECT_EQ(after->payload, "abc");
    EXPECT_TRUE(world.input.calls().empty()) << "only text frames carry commands";

    client.send_frame(R"({"t": "ping"})", server::opcode::TEXT, false);
    EXPECT_EQ(client.text(), R"({"t": "pong", "i": null})");
    client.send_frame("", server::opcode::CLOSE);
    EXPECT_TRUE(client.closed_by_server());
}

TEST(WebSocketFrames, AFrameBeyondTheLimitEndsTheSession) {
    ServerWorld& world = ServerWorld::start();
    Phone phone(world, world.new_token());
    phone.client.send_frame(std::string(70000, ' '));
    EXPECT_TRUE(phone.client.closed_by_server());
}

TEST(WebSocketCommands, RunOnTheBackendAndFailuresOnlyReachTheLog) {
    ServerWorld& world = ServerWorld::start();
    Phone phone(world, world.new_token());
    ASSERT_EQ(phone.greeting, R"({"auth": true, "busy": false, "caps": ["present"]})");
    phone.client.send_frame(R"(["m", 3, -2, 1000])");
    phone.client.send_frame(R"(["s", 120])");
    phone.client.send_frame(R"(["a", "click", {"count": 2}])");
    EXPECT_TRUE(world.input.wait_for([](const auto& calls) { return calls.size() == 3; }));
    EXPECT_EQ(world.input.take_calls(),
              (std::vector<std::string>{"move 3,-2", "scroll 0,120", "click left 2"}));

    phone.client.send_frame("[]");
    phone.client.send_frame(R"(["a", "fly"])");
    phone.client.send_frame(R"({"t": "ping", "i": "après"})");
    // Messages to the phone escape what is not ASCII.
    EXPECT_EQ(phone.client.text(), R"({"t": "pong", "i": "apr\u00e8s"})");
    const auto lines = world.log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("ws erreur: "); }),
              2);
    EXPECT_TRUE(world.input.calls().empty());
}

TEST(WebSocketCommands, MotionIsReportedOnWhenSmoothing) {
    ServerWorld& world = ServerWorld::start(Json{{"lissage", true}});
    Phone phone(world, world.new_token());
    phone.client.send_frame(R"(["m", 10, 0, 5000])");
    EXPECT_EQ(phone.client.text(), R"({"t": "q", "n": 0, "l": 0, "d": 30, "j": 0})");
    ASSERT_NE(world.playback.smoother(), nullptr);
    phone.client.send_frame(R"(["e"])");
    EXPECT_TRUE(world.input.wait_for([](const auto& calls) { return !calls.empty(); }));
}

TEST(WebSocketControl, AWaitingPhoneIsToldBusyThenFree) {
    ServerWorld& world = ServerWorld::start();
    const std::string driver = world.new_token();
    ASSERT_TRUE(world.control.claim(driver));
    Phone waiting(world, world.new_token());
    EXPECT_EQ(waiting.greeting, R"({"auth": true, "busy": true, "caps": ["present"]})");
    waiting.client.send_frame(R"(["m", 1, 1])");
    EXPECT_EQ(waiting.client.text(), R"({"t": "busy"})");

    // The driver falls silent for more than a minute: the next command takes control.
    world.clock.advance(61);
    waiting.client.send_frame(R"(["m", 2, 2])");
    EXPECT_EQ(waiting.client.text(), R"({"t": "free"})");
    EXPECT_TRUE(world.input.wait_for([](const auto& calls) { return !calls.empty(); }));
    EXPECT_EQ(world.input.calls(), std::vector<std::string>{"move 2,2"});
}

TEST(WebSocketControl, OnlyThePhoneInControlPresents) {
    ServerWorld& world = ServerWorld::start();
    const std::string driver = world.new_token();
    ASSERT_TRUE(world.control.claim(driver));
    std::atomic<int> told{0};
    playback::SpotFeed& feed = world.playback.spot_feed();
    feed.on_news([&] { ++told; });
    Phone waiting(world, world.new_token());
    waiting.client.send_frame(R"(["L", 3, 4])");
    EXPECT_EQ(waiting.client.text(), R"({"t": "busy"})");
    waiting.client.send_frame(R"(["a", "present", {"do": "black"}])");
    waiting.client.send_frame(R"({"t": "ping", "i": 1})");
    EXPECT_EQ(waiting.client.text(), R"({"t": "pong", "i": 1})");
    EXPECT_EQ(told, 0);
    EXPECT_THAT(world.input.calls(), ::testing::IsEmpty());

    world.clock.advance(61);
    waiting.client.send_frame(R"(["a", "present", {"do": "black"}])");
    EXPECT_EQ(waiting.client.text(), R"({"t": "free"})");
    waiting.client.send_frame(R"(["L", 3, 4])");
    EXPECT_TRUE(world.input.wait_for([](const auto& calls) { return !calls.empty(); }));
    EXPECT_EQ(world.input.calls(), std::vector<std::string>{"combo b"});
    EXPECT_TRUE(sorvanel::testing::eventually([&] { return told > 0; }));
    feed.on_news({});
    feed.take();
}

TEST(WebSocketControl, TakeGrabsControlAndTellsTheHolder) {
    ServerWorld& world = ServerWorld::start();
    Phone holder(world, world.new_token());
    ASSERT_EQ(holder.greeting, R"({"auth": true, "busy": false, "caps": ["present"]})");
    Phone taker(world, world.new_token());
    ASSERT_EQ(taker.greeting, R"({"auth": true, "busy": true, "caps": ["present"]})");
    taker.client.send_frame(R"({"t": "take"})");
    EXPECT_EQ(taker.client.text(), R"({"t": "free"})");
    EXPECT_EQ(holder.client.text(), R"({"t": "taken"})");
    taker.client.send_frame(R"(["m", 4, 4])");
    EXPECT_TRUE(world.input.wait_for([](const auto& calls) { return !calls.empty(); }));
}

// A token dropped without its sessions hearing of it (expiry, a new key) ends the session at
// its next message of any kind: pings must not keep a door open for a phone no longer paired.
TEST(WebSocketControl, ARevokedTokenIsKickedAndClosedAtItsNextMessage) {
    ServerWorld& world = ServerWorld::start();
    for (const std::string message :
         {R"({"t": "ping", "i": 1})", R"(["m", 1, 0])", R"({"t": "take"})", R"({"t": "other"})"}) {
        SCOPED_TRACE(message);
        Phone phone(world, world.new_token());
        ASSERT_THAT(phone.greeting, HasSubstr(R"("auth": true)"));
        world.clock.advance(control::Control::TOKEN_TTL + 1);
        // Another phone shows its token, which sweeps out the expired one, and drives.
        const std::string driver = world.new_token();
        ASSERT_TRUE(world.control.token_ok(driver));
        ASSERT_TRUE(world.control.claim(driver));
        phone.client.send_frame(message);
        EXPECT_EQ(phone.client.text(), R"({"t": "kicked"})");
        EXPECT_TRUE(phone.client.closed_by_server());
        auto guard = world.control.lock();
        EXPECT_EQ(world.control.CONTROL.token, driver);
    }
    EXPECT_TRUE(world.input.calls().empty());
}

// Disconnecting every phone leaves none of their connections open, not only the one that last
// authenticated with each token and so hears "kicked".
TEST(WebSocketControl, DisconnectingClosesEverySocketOfTheDroppedTokens) {
    ServerWorld& world = ServerWorld::start();
    const std::string token = world.new_token();
    Phone older(world, token);
    Phone newer(world, token);
    Phone other(world, world.new_token());
    world.control.disconnect_all();
    EXPECT_EQ(newer.client.text(), R"({"t": "kicked"})");
    EXPECT_EQ(other.client.text(), R"({"t": "kicked"})");
    for (Phone* phone : {&older, &newer, &other})
        EXPECT_TRUE(phone->client.closed_by_server());
    EXPECT_TRUE(world.input.calls().empty());
}

// A token can also go without a disconnect: pushed out by newer pairings. Its sockets close when
// the next socket enters, and in any case at the next disconnect.
TEST(WebSocketControl, SocketsOfAnEvictedTokenCloseWhenAnotherEntersOrAtTheDisconnect) {
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "disconnect" : "another socket enters");
        ServerWorld& world = ServerWorld::start();
        Phone evicted(world, world.new_token());
        world.clock.advance(1); // the least recently used token goes first
        for (std::size_t i = 0; i < control::Control::MAX_TOKENS; ++i)
            world.new_token();
        if (disconnect)
            world.control.disconnect_all();
        else
            Phone newcomer(world, world.new_token());
        EXPECT_TRUE(evicted.client.closed_by_server());
    }
}

// One token cannot hold connections without bound; a phone that reconnects again and again
// pushes out its own stale sockets, never another phone's, and is never locked out.
TEST(WebSocketControl, ATokensOldestSocketGivesWayBeyondTheCap) {
    ServerWorld& world = ServerWorld::start();
    const std::string token = world.new_token();
    Phone neighbour(world, world.new_token());
    std::vector<std::unique_ptr<Phone>> phones;
    for (std::size_t i = 0; i <= server::MAX_WEBSOCKETS_PER_TOKEN; ++i)
        phones.push_back(std::make_unique<Phone>(world, token));
    EXPECT_TRUE(phones.front()->client.closed_by_server());
    for (std::size_t i = 1; i < phones.size(); ++i) {
        SCOPED_TRACE(i);
        phones[i]->client.send_frame(R"({"t": "ping", "i": 3})");
        EXPECT_EQ(phones[i]->client.text(), R"({"t": "pong", "i": 3})");
    }
    neighbour.client.send_frame(R"({"t": "ping", "i": 4})");
    EXPECT_EQ(neighbour.client.text(), R"({"t": "pong", "i": 4})");

    RawClient& newest = phones.back()->client;
    newest.send_frame(R"({"t": "take"})");
    EXPECT_EQ(newest.text(), R"({"t": "free"})");
    newest.send_frame(R"(["m", 2, 3])");
    EXPECT_TRUE(world.input.wait_for([](const auto& calls) { return !calls.empty(); }));
    EXPECT_EQ(world.input.calls(), std::vector<std::string>{"move 2,3"});
}

TEST(WebSocketAuthentication, AConnectionThatNeverAuthenticatesIsDropped) {
    ServerWorld& world = ServerWorld::start();
    RawClient silent(world.port());
    ASSERT_EQ(silent.upgrade()->status, 101);
    bool dropped = false;
    for (int step = 0; step < 20 && !dropped; ++step) {
        world.clock.advance(31);
        dropped = silent.closed_by_server(200);
    }
    EXPECT_TRUE(dropped);

    Phone quiet(world, world.new_token());
    world.clock.advance(3600);
    quiet.client.send_frame(R"({"t": "ping", "i": 2})");
    EXPECT_EQ(quiet.client.text(), R"({"t": "pong", "i": 2})");
}

// A standard client, written by others, speaks to the channel: the handshake, masking, text
// messages, control frames and the closing handshake.
TEST(WebSocketInterop, PythonWebsocketsClient) {
    ServerWorld& world = ServerWorld::start();
    const std::string token = world.new_token();
    write_file(world.home / "client.py", R"(
import asyncio, json, sys
import websockets

async def main(port, token):
    async with websockets.connect(f"ws://127.0.0.1:{port}/ws") as ws:
        await ws.send(json.dumps({"token": token}))
        print(await ws.recv())
        await ws.send(json.dumps({"t": "ping", "i": "x"}))
        print(await ws.recv())
        await ws.send(json.dumps(["m", 7, -3]))
        pong = await ws.ping(b"live")
        await asyncio.wait_for(pong, 5)
        print("pong")

asyncio.run(main(int(sys.argv[1]), sys.argv[2]))
)");
    const std::string command = "/usr/bin/python3 " + (world.home / "client.py").string() + " " +
                                std::to_string(world.port()) + " " + token + " 2>&1";
    FILE* output = ::popen(command.c_str(), "r");
    ASSERT_NE(output, nullptr);
    std::string printed;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, output))
        printed += chunk;
    EXPECT_EQ(::pclose(output), 0) << printed;
    EXPECT_EQ(printed, "{\"auth\": true, \"busy\": false, \"caps\": [\"present\"]}\n{\"t\": "
                       "\"pong\", \"i\": \"x\"}\npong\n");
    EXPECT_TRUE(world.input.wait_for([](const auto& calls) { return !calls.empty(); }));
    EXPECT_EQ(world.input.calls(), std::vector<std::string>{"move 7,-3"});
}

} // namespace
} // namespace sorvanel::testing
