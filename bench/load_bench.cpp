// The real program, started under a desktop's soft limit of 1,024 descriptors, under a crowd on
// loopback (load_crowd.py: keep-alive HTTP clients, WebSocket phones, a client that sends one
// byte a second, a pairing-code brute force), then under 1,100 silent sockets from one host and
// from a hundred, while one paired phone drives the pointer of a private Xvfb. Prints the driving
// phone's command-to-pointer latency idle, under load and under the flood, the program's memory,
// threads and descriptors before, at the busiest, during the flood and after, and the crowd's
// counts (a "guess token" count would be a brute force that got in).
//
// usage: load_bench [seconds]      (run it under scripts/offline)

#include "common/json_text.h"
#include "pointer_latency.h"
#include "server/raw_client.h"
#include "server/silent_sockets.h"
#include "support/eventually.h"
#include "support/overlay_code.h"
#include "support/process_usage.h"
#include "support/program.h"
#include "support/x11_session.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace sorvanel;
using namespace sorvanel::testing;
using namespace std::chrono_literals;

// The crowd's script, run until it ends by itself; its counts are its one line of output.
class Crowd {
public:
    Crowd(int port, const std::string& token, int seconds) {
        const std::string command =
            "/usr/bin/python3 " SORVANEL_SOURCE_DIR "/bench/load_crowd.py " + std::to_string(port) +
            " " + token + " " + std::to_string(seconds);
        pipe_ = ::popen(command.c_str(), "r");
        reader_ = std::thread([this] {
            char buffer[4096];
            while (pipe_ && std::fgets(buffer, sizeof buffer, pipe_))
                counts_ += buffer;
            done_ = true;
        });
    }
    ~Crowd() {
        if (reader_.joinable())
            reader_.join();
        if (pipe_)
            ::pclose(pipe_);
    }
    bool done() const { return done_; }
    std::string counts() {
        if (reader_.joinable())
            reader_.join();
        return counts_;
    }

private:
    FILE* pipe_ = nullptr;
    std::string counts_;
    std::atomic<bool> done_{false};
    std::thread reader_;
};

// Holds silent sockets open while the phone drives: the program's usage under them, and the
// phone's latency printed as "flood".
ProcessUsage flood(int port, pid_t program, XClient& client, const std::function<void(int)>& step,
                   const std::vector<std::string>& addresses, int per_address) {
    ProcessUsage usage;
    {
        SilentSockets silent(port, addresses, per_address);
        std::this_thread::sleep_for(1s); // the program accepts them
        usage = ProcessUsage::of(program);
        report("flood", measure(300, client, step));
    }
    std::this_thread::sleep_for(5s); // the flood's connections end
    return usage;
}

int run(int seconds) {
    XServer server;
    TempDir home;
    const int port = free_port();
    write_file(
        home / "config/Sorvanel/config.json",
        Json{{"relay", false}, {"direct", false}, {"app_check", false}, {"lissage", false}}.dump());
    if (!room_for_sockets(4096)) {
        std::fputs("the flood needs 4096 descriptors\n", stderr);
        return 1;
    }
    Program program(home,
                    {"--nofile=1024:", "--", SORVANEL_BINARY, "--port", std::to_string(port),
                     "--no-autostart", "--hidden"},
                    {"DISPLAY=" + server.name()}, "/usr/bin/prlimit");
    if (!program.wait_listening(port)) {
        std::fputs("the program did not start\n", stderr);
        return 1;
    }

    RawClient pairing(port);
    pairing.request("POST", "/api/pair/start", "{}");
    std::string code;
    eventually([&] { return !(code = overlay_code(server.name())).empty(); }, 10s);
    const auto confirmed =
        pairing.request("POST", "/api/pair/confirm", R"({"code": ")" + code + R"("})");
    if (!confirmed || confirmed->status != 200) {
        std::fputs("pairing failed\n", stderr);
        return 1;
    }
    const std::string token = Json::parse(confirmed->body).at("token");

    XClient client(server.name());
    RawClient driver(port);
    driver.upgrade();
    driver.send_frame(R"({"token": ")" + token + R"("})");
    driver.text();
    const auto step = [&](int) { driver.send_frame(R"(["m", 1, 0])"); };

    report("idle", measure(300, client, step));
    const ProcessUsage before = ProcessUsage::of(program.pid());

    std::vector<double> loaded;
    ProcessUsage peak;
    {
        Crowd crowd(port, token, seconds);
        std::this_thread::sleep_for(3s); // the crowd connects
        while (!crowd.done()) {
            const std::vector<double> some = measure(20, client, step);
            loaded.insert(loaded.end(), some.begin(), some.end());
            const ProcessUsage now = ProcessUsage::of(program.pid());
            if (now.threads > peak.threads)
                peak = now;
            std::this_thread::sleep_for(200ms);
        }
        std::printf("crowd %s", crowd.counts().c_str());
        if (loaded.empty()) {
            std::fputs("the crowd ended at once\n", stderr);
            return 1;
        }
        report("loaded", loaded);
    }
    std::this_thread::sleep_for(5s); // the crowd's connections end
    // 1,100 silent sockets from one address, then from a hundred.
    const ProcessUsage one_host = flood(port, program.pid(), client, step, {"127.0.0.2"}, 1100);
    const ProcessUsage many_hosts =
        flood(port, program.pid(), client, step, flood_addresses(100), 11);
    report("after", measure(300, client, step));
    const ProcessUsage after = ProcessUsage::of(program.pid());

    before.print("before");
    peak.print("busiest");
    one_host.print("flood, 1 host");
    many_hosts.print("flood, 100");
    after.print("after");
    std::printf("RSS change %+.1f %%\n", 100.0 * (after.rss_kib - before.rss_kib) / before.rss_kib);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return run(argc > 1 ? std::atoi(argv[1]) : 60);
}
