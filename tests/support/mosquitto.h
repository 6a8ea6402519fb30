#pragma once

#include "support/ports.h"
#include "support/test_ca.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace sorvanel::testing {

// A mosquitto broker of the test's own on free loopback ports: plain MQTT, MQTT over TLS,
// WebSocket and secure WebSocket. It can be killed and started again on the same ports.
class Mosquitto {
public:
    struct Options {
        std::string bind = "127.0.0.1";
        const TestCa* ca = nullptr; // TLS listeners only with one
        bool anonymous = true;      // false: every connection is refused
        int tcp_port = 0;           // 0: a free one
    };

    explicit Mosquitto(Options options) : options_(options) {
        tcp_ = options_.tcp_port ? options_.tcp_port : free_port();
        ws_ = free_port();
        if (options_.ca) {
            tls_ = free_port();
            wss_ = free_port();
        }
        write_config();
        start();
    }
    Mosquitto() : Mosquitto(Options{}) {}
    ~Mosquitto() { kill(); }
    Mosquitto(const Mosquitto&) = delete;
    Mosquitto& operator=(const Mosquitto&) = delete;

    void start() {
        pid_t pid = -1;
        std::string binary = "/usr/sbin/mosquitto";
        std::string flag = "-c";
        std::string config = (dir_ / "mosquitto.conf").string();
        char* argv[] = {binary.data(), flag.data(), config.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ) != 0)
            throw std::runtime_error("mosquitto could not start");
        posix_spawn_file_actions_destroy(&actions);
        pid_ = pid;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!accepts(tcp_) || !accepts(ws_) ||
               (options_.ca && (!accepts(tls_) || !accepts(wss_)))) {
            if (std::chrono::steady_clock::now() > until)
                throw std::runtime_error("mosquitto does not listen: " +
                                         read_file(dir_ / "stderr"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    const std::string& bind() const { return options_.bind; }
    int tcp_port() const { return tcp_; }
    int tls_port() const { return tls_; }
    int ws_port() const { return ws_; }
    int wss_port() const { return wss_; }

private:
    bool accepts(int port) const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, options_.bind.c_str(), &address.sin_addr);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    void write_config() {
        std::string text = "user root\npersistence false\nper_listener_settings false\n";
        text += std::string("allow_anonymous ") + (options_.anonymous ? "true" : "false") + "\n";
        text += "log_dest stderr\nlog_type error\nlog_type warning\n";
        auto listener = [&](int port, bool websockets, bool tls) {
            text += "listener " + std::to_string(port) + " " + options_.bind + "\n";
            if (websockets)
                text += "protocol websockets\n";
            if (tls)
                text += "cafile " + options_.ca->ca().string() + "\ncertfile " +
                        options_.ca->cert().string() + "\nkeyfile " + options_.ca->key().string() +
                        "\n";
        };
        listener(tcp_, false, false);
        listener(ws_, true, false);
        if (options_.ca) {
            listener(tls_, false, true);
            listener(wss_, true, true);
        }
        write_file(dir_ / "mosquitto.conf", text);
    }

    Options options_;
    TempDir dir_;
    int tcp_ = 0, tls_ = 0, ws_ = 0, wss_ = 0;
    pid_t pid_ = -1;
};

} // namespace sorvanel::testing
