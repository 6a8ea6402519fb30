#pragma once

#include "common/clock.h"
#include "relay/relay.h"
#include "support/test_phone.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvanel::relay::testing {

// A broker client that the test drives by hand: it records what the relay subscribes to and
// publishes, and the test raises its events on whatever thread it likes.
class FakeTransport final : public Transport {
public:
    FakeTransport(BrokerRow broker, std::string client_id, TransportEvents events)
        : broker(std::move(broker)), client_id(std::move(client_id)), events(std::move(events)) {}

    void start() override { started = true; }
    void subscribe(const std::string& topic) override {
        std::lock_guard lock(mutex_);
        subscriptions.push_back(topic);
    }
    void publish(const std::string& topic, const std::string& payload) override {
        std::lock_guard lock(mutex_);
        if (!stopped)
            published.emplace_back(topic, payload);
    }
    void stop() override {
        {
            std::lock_guard lock(mutex_);
            stopped = true;
        }
        if (on_stop)
            on_stop(broker.host);
    }

    std::vector<std::string> payloads() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [topic, payload] : published)
            out.push_back(payload);
        return out;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return published.size();
    }

    const BrokerRow broker;
    const std::string client_id;
    const TransportEvents events;
    bool started = false;
    std::atomic<bool> stopped{false}; // read by tests while a swap thread stops it
    // Tells the test which broker the relay stopped, in order.
    std::function<void(const std::string& host)> on_stop;
    std::vector<std::string> subscriptions;
    std::vector<std::pair<std::string, std::string>> published;

private:
    mutable std::mutex mutex_;
};

// What the relay holds of a fake broker client: the test keeps the client itself, so it can
// still look at it after the relay has stopped and let go.
class SharedTransport final : public Transport {
public:
    explicit SharedTransport(std::shared_ptr<FakeTransport> fake) : fake_(std::move(fake)) {}
    void start() override { fake_->start(); }
    void subscribe(const std::string& topic) override { fake_->subscribe(topic); }
    void publish(const std::string& topic, const std::string& payload) override {
        fake_->publish(topic, payload);
    }
    void stop() override { fake_->stop(); }

private:
    std::shared_ptr<FakeTransport> fake_;
};

// The handshake through one fake broker; true when the phone accepted the reply.
inline bool handshake(FakeTransport& broker, sorvanel::testing::PhoneCrypto& phone) {
    const std::size_t before = broker.count();
    broker.events.message(phone.dh_request());
    if (broker.count() != before + 1)
        return false;
    auto reply = phone.open_room(broker.payloads().back());
    return reply && phone.accept(*reply);
}

// One handler call as the relay made it.
struct HandlerCall {
    Json message;
    std::shared_ptr<control::PhoneSession> record;
    control::ReplyFn reply;
};

// A relay on fake brokers "a", "b", "c" with a fake clock, a recording handler and log.
class RelayDesk {
public:
    static inline const std::string IDENTITY = std::string(62, '5') + "0a";

    explicit RelayDesk(std::vector<Json> rows = {Json::array({"a", 1883, "tcp"}),
                                                 Json::array({"b", 1883, "tcp"}),
                                                 Json::array({"c", 1883, "tcp"})})
        : key(new_key()),
          relay(
              key,
              [this](const Json& message, const std::shared_ptr<control::PhoneSession>& record,
                     const control::ReplyFn& reply) {
                  {
                      std::lock_guard lock(mutex);
                      calls.push_back({message, record, reply});
                  }
                  if (on_call)
                      on_call(message);
              },
              [this](const std::string& line) {
                  std::lock_guard lock(mutex);
                  log.push_back(line);
              },
              std::move(rows), IDENTITY, clock,
              [this](const BrokerRow& broker, const std::string& client_id,
                     TransportEvents events) -> std::unique_ptr<Transport> {
                  auto transport =
                      std::make_shared<FakeTransport>(broker, client_id, std::move(events));
                  transport->on_stop = [this](const std::string& host) {
                      std::lock_guard lock(mutex);
                      stopped.push_back(host);
                  };
                  brokers.push_back(transport);
                  return std::make_unique<SharedTransport>(transport);
              }) {}

    // Started with every broker connected.
    void start() {
        relay.start();
        for (const auto& broker : brokers)
            broker->events.connected(0);
    }

    sorvanel::testing::PhoneCrypto phone() const {
        return sorvanel::testing::PhoneCrypto(key, fingerprint(IDENTITY));
    }

    void deliver(std::size_t broker, const std::string& payload) {
        brokers.at(broker)->events.message(payload);
    }

    // The handshake through one broker; true when the phone accepted the reply.
    bool handshake(sorvanel::testing::PhoneCrypto& phone, std::size_t broker = 0) {
        return testing::handshake(*brokers.at(broker), phone);
    }

    std::size_t call_count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    std::vector<std::string> log_lines() {
        std::lock_guard lock(mutex);
        return log;
    }

    FakeClock clock;
    const std::string key;
    std::vector<std::shared_ptr<FakeTransport>> brokers;
    std::mutex mutex;
    std::vector<HandlerCall> calls;
    std::vector<std::string> log;
    std::vector<std::string> stopped;
    std::function<void(const Json&)> on_call;
    Relay relay;
};

} // namespace sorvanel::relay::testing
