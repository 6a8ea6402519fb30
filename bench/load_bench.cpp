// The real program under a crowd on loopback (load_crowd.py: keep-alive HTTP clients, WebSocket
// phones, a client that sends one byte a second, a pairing-code brute force) while one paired
// phone drives the pointer of a private Xvfb. Prints the driving phone's command-to-pointer
// latency idle and under load, the program's memory, threads and descriptors before and after,
// and the crowd's counts (a "guess token" count would be a brute force that got in).
//
// usage: load_bench [seconds]      (run it under scripts/offline)

#include "common/json_text.h"
#include "pointer_latency.h"
#include "server/raw_client.h"
#include "support/eventually.h"
#include "support/overlay_code.h"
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

// What /proc tells of a process.
struct Usage {
    long rss_kib = 0;
    long threads = 0;
    long descriptors = 0;

    static Usage of(pid_t pid) {
        Usage usage;
        const std::filesystem::path proc = "/proc/" + std::to_string(pid);
        std::ifstream status(proc / "status");
        for (std::string field; status >> field;) {
            if (field == "VmRSS:")
                status >> usage.rss_kib;
            else if (field == "Threads:")
                status >> usage.threads;
        }
        for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator(proc / "fd"))
            ++usage.descriptors;
        return usage;
    }
    void print(const char* when) const {
        std::printf("%-14s RSS %ld KiB   threads %ld   descriptors %ld\n", when, rss_kib, threads,
                    descriptors);
    }
};

// The crowd's script, run until it ends by itself; its counts are its one line of output.
class Crowd {
public:
    Crowd(int port, const std::string& token, int seconds) {
        const std::string command = "/usr/bin/python3 " SORVANEL_SOURCE_DIR "/bench/load_crowd.py " +
                                    std::to_string(port) + " " + token + " " +
                                    std::to_string(seconds);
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

int run(int seconds) {
    XServer server;
    TempDir home;
    const int port = free_port();
    write_file(
        home / "config/Sorvanel/config.json",
        Json{{"relay", false}, {"direct", false}, {"app_check", false}, {"lissage", false}}.dump());
    Program program(home, {"--port", std::to_string(port), "--no-autostart", "--hidden"},
                    {"DISPLAY=" + server.name()});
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
    const Usage before = Usage::of(program.pid());

    std::vector<double> loaded;
    Usage peak;
    {
        Crowd crowd(port, token, seconds);
        std::this_thread::sleep_for(3s); // the crowd connects
        while (!crowd.done()) {
            const std::vector<double> some = measure(20, client, step);
            loaded.insert(loaded.end(), some.begin(), some.end());
            const Usage now = Usage::of(program.pid());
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
    report("after", measure(300, client, step));
    const Usage after = Usage::of(program.pid());

    before.print("before");
    peak.print("busiest");
    after.print("after");
    std::printf("RSS change %+.1f %%\n", 100.0 * (after.rss_kib - before.rss_kib) / before.rss_kib);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return run(argc > 1 ? std::atoi(argv[1]) : 60);
}
