// The real program with its data folder on a small file system of the test's own, in a mount
// namespace of its own, that refuses every write: mounted read-only, or full. The program still
// serves, pairs a phone and lets it drive the pointer, and says once why nothing is kept.

// Xlib's macros clash with GoogleTest's names: GoogleTest first.
#include <gtest/gtest.h>

#include "common/json_text.h"
#include "server/raw_client.h"
#include "support/local_phone.h"
#include "support/overlay_code.h"
#include "support/program.h"
#include "support/x11_session.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace sorvanel::testing {
namespace {

using namespace std::chrono_literals;

// A small tmpfs over a folder, seen by this process and its children only.
class PrivateMount {
public:
    explicit PrivateMount(std::filesystem::path at) : at_(std::move(at)) {
        std::filesystem::create_directories(at_);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256k") != 0)
            throw std::runtime_error(std::string("private tmpfs: ") + std::strerror(errno));
    }
    ~PrivateMount() { ::umount2(at_.c_str(), MNT_DETACH); }
    PrivateMount(const PrivateMount&) = delete;
    PrivateMount& operator=(const PrivateMount&) = delete;

    void make_read_only() const {
        if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            throw std::runtime_error(std::string("read-only: ") + std::strerror(errno));
    }
    void fill() const {
        std::ofstream filler(at_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }

private:
    std::filesystem::path at_;
};

struct Refusal {
    const char* name;
    void (PrivateMount::*apply)() const;
    const char* why; // the system's text for the refused write
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class RefusingDataFolder : public ::testing::TestWithParam<Refusal> {
protected:
    XServer server;
    TempDir home;
    const std::filesystem::path data = home / "config/Sorvanel";
    PrivateMount mount{data};
    const int port = free_port();
};

TEST_P(RefusingDataFolder, ProgramServesPairsAndDrivesAndSaysWhyOnce) {
    // The relay aims at a port where nothing listens: its keys are made, and cannot be kept.
    write_file(data / "config.json",
               Json{{"relays", {{"127.0.0.1", free_port(), "tcp", "", false}}},
                    {"app_check", false},
                    {"lissage", false}}
                   .dump());
    (mount.*GetParam().apply)();
    Program program(home, {"--port", std::to_string(port), "--no-autostart", "--hidden"},
                    {"DISPLAY=" + server.name()});
    ASSERT_TRUE(program.wait_listening(port)) << read_file(home / "stderr");

    RawClient local(port);
    auto ping = local.request("GET", "/api/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    const std::string token = pair_with_shown_code(
        port, [&] { return overlay_code(server.name()); }, 10s);
    ASSERT_FALSE(token.empty());

    XClient client(server.name());
    client.move_pointer(100, 100);
    RawClient phone(port);
    ASSERT_TRUE(authenticate(phone, token));
    phone.send_frame(R"(["m", 25, 5])");
    EXPECT_TRUE(eventually([&] { return client.pointer() == std::pair{125, 105}; }));

    EXPECT_FALSE(program.wait(0ms)) << "the program runs on";
    // The log cannot say it: the standard error does, once, beside what the toolkit prints.
    std::vector<std::string> said;
    std::istringstream printed(read_file(home / "stderr"));
    for (std::string line; std::getline(printed, line);)
        if (line.starts_with("journal impossible"))
            said.push_back(line);
    EXPECT_EQ(said,
              std::vector<std::string>{"journal impossible : " + (data / "sorvanel.log").string() +
                                       " : OSError: " + GetParam().why});
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusingDataFolder,
    ::testing::Values(Refusal{"ReadOnly", &PrivateMount::make_read_only, "Read-only file system"},
                      Refusal{"Full", &PrivateMount::fill, "No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace sorvanel::testing
