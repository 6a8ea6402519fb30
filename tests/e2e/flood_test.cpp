// The real program under a flood of silent sockets from this computer, started the way a
// desktop starts it: a soft limit of 1,024 descriptors, or a small limit of processes for its
// user.

// Xlib's macros clash with GoogleTest's names: GoogleTest first.
#include <gtest/gtest.h>

#include "common/json_text.h"
#include "server/silent_sockets.h"
#include "support/eventually.h"
#include "support/overlay_code.h"
#include "support/process_usage.h"
#include "support/program.h"
#include "support/x11_session.h"

#include <sys/resource.h>

namespace sorvanel::testing {
namespace {

using namespace std::chrono_literals;

constexpr int SILENT_SOCKETS = 1100;

std::vector<std::string> quiet_start(int port) {
    return {SORVANEL_BINARY, "--port", std::to_string(port), "--no-autostart", "--hidden"};
}

void write_config(const TempDir& home) {
    write_file(
        home / "config/Sorvanel/config.json",
        Json{{"relay", false}, {"direct", false}, {"app_check", false}, {"lissage", false}}.dump());
}

// The program's usage once it has settled after start: unchanged for a whole second.
ProcessUsage settled_usage(const Program& program) {
    ProcessUsage last = ProcessUsage::of(program.pid());
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(1s);
        const ProcessUsage now = ProcessUsage::of(program.pid());
        if (now.threads == last.threads && now.descriptors == last.descriptors)
            return now;
        last = now;
    }
    return last;
}

bool ping_answered(int port, const std::string& from) {
    RawClient client(port, from);
    auto ping = client.request("GET", "/api/ping");
    return ping && ping->status == 200;
}

TEST(Flood, SilentSocketsNeitherStarvePhonesNorOutliveTheAttacker) {
    ASSERT_TRUE(room_for_sockets(4096));
    XServer server;
    TempDir home;
    write_config(home);
    const int port = free_port();
    std::vector<std::string> args = quiet_start(port);
    // A desktop's soft limit; the hard one stays as it is.
    args.insert(args.begin(), {"--nofile=1024:", "--"});
    Program program(home, args, {"DISPLAY=" + server.name()}, "/usr/bin/prlimit");
    ASSERT_TRUE(program.wait_listening(port));
    ASSERT_TRUE(ping_answered(port, "127.0.0.3"));
    const ProcessUsage before = settled_usage(program);
    {
        SilentSockets silent(port, {"127.0.0.2"}, SILENT_SOCKETS);
        EXPECT_TRUE(ping_answered(port, "127.0.0.3")) << "another address";
        EXPECT_TRUE(ping_answered(port, "127.0.0.2")) << "the flooding address";

        RawClient phone(port, "127.0.0.3");
        phone.request("POST", "/api/pair/start", "{}");
        std::string code;
        ASSERT_TRUE(eventually([&] { return !(code = overlay_code(server.name())).empty(); }));
        auto paired = phone.request("POST", "/api/pair/confirm", R"({"code": ")" + code + R"("})");
        ASSERT_TRUE(paired);
        ASSERT_EQ(paired->status, 200);
        const std::string token = Json::parse(paired->body).at("token");
        EXPECT_NE(read_file(home / "config/Sorvanel/prefs.json").find(token), std::string::npos);
    }
    EXPECT_TRUE(eventually([&] { return ProcessUsage::of(program.pid()).within(before); }, 20s))
        << "threads " << ProcessUsage::of(program.pid()).threads - before.threads
        << ", descriptors " << ProcessUsage::of(program.pid()).descriptors - before.descriptors
        << " above the start";
    EXPECT_FALSE(program.wait(0ms));
}

// The program as a user of its own, with at most `processes` threads for that user: the system
// holds no process limit against root.
constexpr uid_t USER = 47113;

Program start_as_user(const TempDir& home, int port, rlim_t processes) {
    const std::string id = std::to_string(USER);
    std::vector<std::string> args = quiet_start(port);
    args.insert(args.begin(), {"--nproc=" + std::to_string(processes), "--", "/usr/bin/setpriv",
                               "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
    return Program(home, args, {"DISPLAY="}, "/usr/bin/prlimit");
}

// Thread creation that fails used to end the program from its accept thread.
TEST(Flood, AProgramShortOfThreadsSurvivesTheFlood) {
    TempDir home;
    write_config(home);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        ASSERT_EQ(::chown(entry.path().c_str(), USER, USER), 0);
    ASSERT_EQ(::chown(home.path().c_str(), USER, USER), 0);
    const int port = free_port();
    rlim_t threads = 0;
    {
        Program measured = start_as_user(home, port, 4096);
        ASSERT_TRUE(measured.wait_listening(port));
        ASSERT_TRUE(ping_answered(port, "127.0.0.3"));
        threads = static_cast<rlim_t>(settled_usage(measured).threads);
    }
    // Room for four more threads, far fewer than the flood asks for.
    Program program = start_as_user(home, port, threads + 4);
    ASSERT_TRUE(program.wait_listening(port));
    ASSERT_TRUE(ping_answered(port, "127.0.0.3"));
    {
        SilentSockets silent(port, flood_addresses(10), SILENT_SOCKETS / 10);
        EXPECT_FALSE(program.wait(2s)) << "the program ended";
    }
    EXPECT_TRUE(eventually([&] { return ping_answered(port, "127.0.0.3"); }, 30s));
    EXPECT_FALSE(program.wait(0ms));
}

} // namespace
} // namespace sorvanel::testing
