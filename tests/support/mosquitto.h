#pragma once

#include "support/child.h"
#include "support/ports.h"
#include "support/test_ca.h"

#include <stdexcept>
#include <string>
#include <vector>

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
    Mosquitto(const Mosquitto&) = delete;
    Mosquitto& operator=(const Mosquitto&) = delete;

    void start() {
        process_.start({program(), "-c", (dir_ / "mosquitto.conf").string()}, dir_ / "output");
        std::vector<int> ports = {tcp_, ws_};
        if (options_.ca)
            ports.insert(ports.end(), {tls_, wss_});
        if (!wait_accepting(options_.bind, ports))
            throw std::runtime_error("mosquitto does not listen: " + read_file(dir_ / "output"));
    }

    void kill() { process_.kill(); }

    int tcp_port() const { return tcp_; }
    int tls_port() const { return tls_; }
    int ws_port() const { return ws_; }
    int wss_port() const { return wss_; }

private:
    // Debian keeps the broker in /usr/sbin, which a user's PATH may lack; elsewhere PATH finds it.
    static std::string program() {
        return std::filesystem::exists("/usr/sbin/mosquitto") ? "/usr/sbin/mosquitto" : "mosquitto";
    }

    void write_config() {
        std::string text = "user root\npersistence false\nper_listener_settings false\n";
        text += std::string("allow_anonymous ") + (options_.anonymous ? "true" : "false") + "\n";
        text += "log_dest stdout\nlog_type error\nlog_type warning\n";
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
    Child process_;
};

} // namespace sorvanel::testing
