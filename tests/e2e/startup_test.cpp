// The real program against a temporary home: start lines, hand-over, occupied port, usage
// errors and the crash handler.

// Xlib's macros clash with GoogleTest's names: GoogleTest first.
#include <gtest/gtest.h>

#include "support/program.h"
#include "support/x11_session.h"

#include <atomic>
#include <regex>

namespace sorvanel::testing {
namespace {

using namespace std::chrono_literals;

std::filesystem::path data_folder(const TempDir& home) {
    return home / "config/Sorvanel";
}

std::vector<std::string> log_messages(const TempDir& home) {
    std::vector<std::string> messages;
    std::istringstream lines(read_file(data_folder(home) / "sorvanel.log"));
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d .*)")))
            messages.push_back(line.substr(20));
    return messages;
}

// Something else holding the port: answers every request with the given status and records
// the first request it saw.
class PortHolder {
public:
    PortHolder(int port, int status) : status_(status) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~PortHolder() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string request() {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    void serve() {
        for (;;) {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            std::string received;
            char buffer[4096];
            // Headers, then the two-byte body the program sends.
            while (received.find("\r\n\r\n") == std::string::npos ||
                   received.size() < received.find("\r\n\r\n") + 6) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                received.append(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                if (request_.empty())
                    request_ = received;
            }
            std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                 " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int fd_;
    int status_;
    std::thread thread_;
    std::mutex mutex_;
    std::string request_;
};

// The program as a user runs it: on an X display with a window manager.
class OnDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new XServer();
        window_manager = new WindowManager(*server);
    }
    static void TearDownTestSuite() {
        delete window_manager;
        delete server;
    }
    static std::vector<std::string> display() { return {"DISPLAY=" + server->name()}; }

    static XServer* server;
    static WindowManager* window_manager;
};
XServer* OnDesktop::server = nullptr;
WindowManager* OnDesktop::window_manager = nullptr;

bool logged(const TempDir& home, const std::string& message) {
    auto messages = log_messages(home);
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

TEST_F(OnDesktop, ListensAndWritesTheTwoStartLines) {
    TempDir home;
    int port = free_port();
    Program program(home, {"--port", std::to_string(port), "--no-autostart", "--hidden"},
                    display());
    ASSERT_TRUE(program.wait_listening(port));
    const std::string started = "Sorvanel 2.3 demarre sur le port " + std::to_string(port);
    ASSERT_TRUE(eventually(
        [&] {
            auto messages = log_messages(home);
            return std::any_of(messages.begin(), messages.end(),
                               [&](const auto& m) { return m.starts_with(started); });
        },
        5s));
    auto messages = log_messages(home);
    EXPECT_EQ(messages.at(0), "lancement " + std::string(SORVANEL_BINARY) + " --port " +
                                  std::to_string(port) + " --no-autostart --hidden");
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
        return std::regex_match(m, std::regex(started + " \\(.+\\)"));
    }));
    EXPECT_EQ(read_file(data_folder(home) / "config.json"), "{\n  \"port\": 8765\n}");
    EXPECT_FALSE(program.wait(200ms)) << "the program keeps running";
}

TEST_F(OnDesktop, PortFromConfigurationTextAndNoArguments) {
    TempDir home;
    int port = free_port();
    write_file(data_folder(home) / "config.json", "{\"port\": \"" + std::to_string(port) + "\"}");
    Program program(home, {}, display());
    ASSERT_TRUE(program.wait_listening(port));
    EXPECT_EQ(log_messages(home).at(0), "lancement " + std::string(SORVANEL_BINARY) + " ");
}

TEST_F(OnDesktop, SecondCopyHandsOverToTheRunningOne) {
    TempDir home;
    int port = free_port();
    PortHolder running_copy(port, 200);
    Program program(home, {"--hidden", "--port", std::to_string(port)}, display());
    EXPECT_EQ(program.wait(), 0);
    EXPECT_TRUE(running_copy.request().starts_with("POST /api/show HTTP/1.1\r\n"));
    EXPECT_TRUE(running_copy.request().ends_with("\r\n\r\n{}"));
    auto messages = log_messages(home);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("lancement "));
}

TEST_F(OnDesktop, RealCopiesHandOverAndUninstallStopsTheRunningOne) {
    TempDir home;
    int port = free_port();
    const std::vector<std::string> args = {"--port", std::to_string(port), "--no-autostart"};
    Program running(home, args, display());
    ASSERT_TRUE(running.wait_listening(port));

    Program second(home, {"--hidden", "--port", std::to_string(port)}, display());
    EXPECT_EQ(second.wait(), 0);
    auto messages = log_messages(home);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const auto& m) { return m.starts_with("lancement "); }),
              2);
    EXPECT_FALSE(logged(home, "port " + std::to_string(port) + " occupe par un autre programme"));
    EXPECT_FALSE(running.wait(200ms)) << "the first copy keeps running";

    Program uninstall(home, {"--uninstall", "--port", std::to_string(port)}, display());
    EXPECT_EQ(running.wait(), 0);
    EXPECT_EQ(uninstall.wait(), 0);
}

TEST_F(OnDesktop, PortHeldByAnotherProgramIsLogged) {
    for (int status : {500, 404, 302}) {
        TempDir home;
        int port = free_port();
        PortHolder other(port, status);
        Program program(home, {"--port", std::to_string(port)}, display());
        EXPECT_EQ(program.wait(), 0);
        auto messages = log_messages(home);
        ASSERT_EQ(messages.size(), 2u) << status;
        EXPECT_EQ(messages[1], "port " + std::to_string(port) + " occupe par un autre programme");
    }
}

TEST_F(OnDesktop, UsageErrorEndsWithStatusTwoAndLogsNothing) {
    TempDir home;
    Program program(home, {"--port", "abc"}, display());
    EXPECT_EQ(program.wait(), 2);
    EXPECT_FALSE(std::filesystem::exists(data_folder(home) / "sorvanel.log"));
    EXPECT_TRUE(read_file(home / "stderr").starts_with("utilisation : Sorvanel"));
}

TEST_F(OnDesktop, UninstallAsksTheRunningCopyToStop) {
    TempDir home;
    int port = free_port();
    PortHolder running_copy(port, 200);
    Program program(home, {"--uninstall", "--port", std::to_string(port)}, display());
    EXPECT_EQ(program.wait(), 0);
    EXPECT_TRUE(running_copy.request().starts_with("POST /api/quit HTTP/1.1\r\n"));
    EXPECT_TRUE(log_messages(home).empty());
}

TEST(WithoutDisplay, RunsWithoutWindowsOrInputAndSaysWhyAfterTheStartLine) {
    TempDir home;
    Program refused(home, {"--port", "abc"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_EQ(refused.wait(), 2);
    EXPECT_FALSE(std::filesystem::exists(data_folder(home) / "sorvanel.log"));

    int port = free_port();
    Program program(home, {"--port", std::to_string(port)}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(program.wait_listening(port));
    ASSERT_TRUE(eventually([&] { return log_messages(home).size() >= 4; }, 5s));
    auto messages = log_messages(home);
    EXPECT_TRUE(messages[0].starts_with("lancement "));
    EXPECT_TRUE(messages[1].starts_with("entrees indisponibles : ")) << messages[1];
    EXPECT_TRUE(messages[2].starts_with("Sorvanel 2.3 demarre sur le port ")) << messages[2];
    EXPECT_EQ(messages[3], "aucun ecran : fenetres invisibles");
    EXPECT_FALSE(program.wait(300ms)) << "the program keeps serving";
}

TEST_F(OnDesktop, FailureInMainIsLoggedWithItsTraceAndEndsWithStatusOne) {
    TempDir home;
    write_file(data_folder(home) / "config.json", R"({"port": "abc"})");
    Program program(home, {}, display());
    EXPECT_EQ(program.wait(), 1);
    std::string log = read_file(data_folder(home) / "sorvanel.log");
    EXPECT_NE(log.find("plantage : ValueError: port de la configuration pas un nombre entier"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("config_port"), std::string::npos) << "the trace names where: " << log;
    EXPECT_NE(read_file(home / "stderr").find("ValueError"), std::string::npos);
}

} // namespace
} // namespace sorvanel::testing
