#pragma once

#include "common/json_text.h"

#include <string>
#include <vector>

namespace sorvanel::relay {

// One broker, as a client connects to it.
struct BrokerRow {
    std::string host;
    int port = 0;
    std::string transport; // "tcp" or "websockets"
    std::string path;      // WebSocket path; empty for none
    bool tls = true;
};

// The default brokers, as configuration rows [host, port, transport, path?, tls?].
const std::vector<Json>& BROKERS();

// The configured `relays` value as rows, or nothing when it is not a non-empty list, in which
// case the defaults serve. Rows are checked only when their client is made, so that a bad row
// is reported under its own host and the others work on.
std::vector<Json> relay_rows(const Json& relays);

// Reads one row; throws ValueError or TypeError when it cannot be a broker.
BrokerRow broker_row(const Json& row);

// The host a row names, for log lines even when the row is bad.
std::string row_host(const Json& row);

} // namespace sorvanel::relay
