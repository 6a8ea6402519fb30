#pragma once

#include <string>
#include <vector>

namespace sorvanel::ui {

// The IPv4 addresses a phone on the same network may reach, in the order they are offered:
// loopback and link-local ones dropped, duplicates merged, plain text order, except that the
// carrier-grade range "100." (often a VPN) comes after every other.
std::vector<std::string> order_addresses(const std::vector<std::string>& candidates);

// "http://{ip}:{port}" for each local address: the one the system would send from, and those
// of the host name.
std::vector<std::string> lan_addresses(int port, const std::string& host);

// The address the welcome window offers: the first local one, else the host name's.
std::string lan_address(int port, const std::string& host);

} // namespace sorvanel::ui
