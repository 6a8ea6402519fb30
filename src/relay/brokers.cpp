/*
 * Supplies the default broker rows and turns one configuration row into a BrokerRow. broker_row
 * checks each field in order and throws at the first bad one. row_host names a row's host for log
 * lines, whatever the row's shape.
 */
#include "relay/brokers.h"

#include "common/errors.h"

namespace sorvanel::relay {

// A static local, built on the first call and shared by every later one.
const std::vector<Json>& BROKERS() {
    static const std::vector<Json> rows = {
        Json::array({"broker.emqx.io", 8883, "tcp"}),
        Json::array({"broker.hivemq.com", 8883, "tcp"}),
        Json::array({"mqtt.eclipseprojects.io", 443, "websockets", "/mqtt"}),
    };
    return rows;
}

std::vector<Json> relay_rows(const Json& relays) {
    // Any non-array gives an empty list, and so does an empty array.
    if (!relays.is_array())
        return {};
    return std::vector<Json>(relays.begin(), relays.end());
}

BrokerRow broker_row(const Json& row) {
    if (!row.is_array() || row.size() < 3 || row.size() > 5)
        throw Error(ErrorKind::Value, "ligne de relais attendue : [hote, port, transport, "
                                      "chemin, tls]");
    BrokerRow broker;
    if (!row[0].is_string() || row[0].get<std::string>().empty())
        throw Error(ErrorKind::Type, "hote invalide");
    broker.host = row[0].get<std::string>();
    // Checked as long long before narrowing to int, so a value such as 70000 is rejected.
    if (!row[1].is_number_integer() || row[1].get<long long>() < 1 ||
        row[1].get<long long>() > 65535)
        throw Error(ErrorKind::Value, "port invalide : " + printed(row[1]));
    broker.port = row[1].get<int>();
    if (row[2] != "tcp" && row[2] != "websockets")
        throw Error(ErrorKind::Value, "transport inconnu : " + printed(row[2]));
    broker.transport = row[2].get<std::string>();
    if (row.size() > 3 && !row[3].is_null()) {
        if (!row[3].is_string())
            throw Error(ErrorKind::Type, "chemin invalide : " + printed(row[3]));
        broker.path = row[3].get<std::string>();
    }
    // Only a JSON false in the fifth place turns TLS off: ["h", 80, "websockets", "/mqtt", false]
    // gives tls false. A missing, null or other fifth value keeps it on.
    broker.tls = !(row.size() > 4 && row[4] == false);
    return broker;
}

std::string row_host(const Json& row) {
    if (row.is_array() && !row.empty())
        return printed(row[0]);
    return printed(row);
}

} // namespace sorvanel::relay
