#pragma once

#include "relay/tls_trust.h"
#include "relay/transport.h"

namespace sorvanel::relay {

// Broker clients on the Eclipse Paho MQTT C asynchronous library, over tcp, ssl, ws or wss.
TransportFactory paho_transports(TlsTrust trust);

// The address Paho connects to for a row: "ssl://host:8883", "wss://host:443/mqtt" ...
std::string paho_uri(const BrokerRow& broker);

} // namespace sorvanel::relay
