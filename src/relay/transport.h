#pragma once

#include "relay/brokers.h"

#include <functional>
#include <memory>
#include <string>

namespace sorvanel::relay {

// What a broker connection reports. A transport calls these on one thread of its own, one at a
// time and in order, so that each broker's messages are handled in parallel with the others'.
struct TransportEvents {
    // 0 when the broker accepted the connection, else the broker's refusal code.
    std::function<void(int reason)> connected;
    std::function<void()> lost;
    std::function<void(std::string payload)> message;
};

// One MQTT client of one broker, reconnecting without end once started.
class Transport {
public:
    virtual ~Transport() = default;

    virtual void start() = 0;
    // QoS 0 throughout: a lost message is the phone's to send again.
    virtual void subscribe(const std::string& topic) = 0;
    // Any thread; dropped when not connected or once stopped.
    virtual void publish(const std::string& topic, const std::string& payload) = 0;
    // Disconnects and returns promptly even when the broker never answers; no event follows.
    virtual void stop() = 0;
};

using TransportFactory = std::function<std::unique_ptr<Transport>(
    const BrokerRow& broker, const std::string& client_id, TransportEvents events)>;

} // namespace sorvanel::relay
