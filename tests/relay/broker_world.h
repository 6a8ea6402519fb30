/*
 * Test fixture pairing a real Relay with a handler that records each message and a log the test
 * reads, built on a FakeClock and a fresh room key. row() builds the Json broker row the relay
 * takes, and phone() makes a TestPhone with the same key and IDENTITY's fingerprint. The handler
 * and logger run on broker threads, so both records share one mutex and are read back only as
 * copies.
 */
#pragma once

#include "common/clock.h"
#include "relay/relay.h"
#include "support/eventually.h"
#include "support/mosquitto.h"
#include "support/test_phone.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvanel::relay::testing {

using namespace std::chrono_literals;

inline Json row(const std::string& host, int port, const std::string& transport = "tcp",
                bool tls = false) {
    // Host, port, transport, path and tls in that order. The path is "/mqtt" only for websockets
    // and empty otherwise.
    return Json::array({host, port, transport, transport == "websockets" ? "/mqtt" : "", tls});
}

// A real Relay on real brokers, with a handler that records each message and answers
// {"t": "ping"} with {"t": "pong"}, and a log kept for the test to read.
class BrokerWorld {
public:
    explicit BrokerWorld(std::initializer_list<Json> rows, TlsTrust trust = TlsTrust())
        : key(new_key()),
          relay(
              key,
              [this](const Json& message, const std::shared_ptr<control::PhoneSession>&,
                     const control::ReplyFn& reply) {
                  {
                      std::lock_guard lock(mutex_);
                      messages_.push_back(message);
                  }
                  // Replies only to objects whose t is "ping", echoing n, or 0 when n is absent.
                  // Every other message is just recorded.
                  if (message.is_object() && message.value("t", "") == "ping")
                      reply({{"t", "pong"}, {"n", message.value("n", 0)}});
              },
              [this](const std::string& line) {
                  std::lock_guard lock(mutex_);
                  log_.push_back(line);
              },
              std::vector<Json>(rows), IDENTITY, clock, paho_transports(std::move(trust))) {}

    // The relay's identity, whose fingerprint each phone is given.
    static inline const std::string IDENTITY = std::string(64, 'c');

    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::size_t log_count(const std::string& line) {
        auto lines = log();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    std::vector<Json> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    std::unique_ptr<sorvanel::testing::TestPhone> phone(std::vector<BrokerRow> brokers,
                                                        TlsTrust trust = TlsTrust()) {
        return std::make_unique<sorvanel::testing::TestPhone>(
            key, std::move(brokers), std::move(trust), fingerprint(IDENTITY));
    }

    FakeClock clock;
    const std::string key;

private:
    std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<Json> messages_;

public:
    // Declared last, so it is built after the clock, key and records its callbacks use, and
    // destroyed first while they still exist.
    Relay relay;
};

} // namespace sorvanel::relay::testing
