/*
 * Gathers the local IPv4 addresses a phone may use to reach the program and turns them into http
 * links. Two sources feed one list, the address the system would send from, found with a connected
 * datagram socket, and the host name's resolved addresses, and order_addresses then filters,
 * merges and sorts them before the port is appended. A failed socket or lookup just adds nothing.
 */
#include "ui/lan.h"

#include <algorithm>
#include <set>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace sorvanel::ui {

namespace {

#ifdef _WIN32
void close_socket(SOCKET fd) {
    closesocket(fd);
}
#else
void close_socket(int fd) {
    ::close(fd);
}
#endif

std::string text_of(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    // On failure inet_ntop returns null and the result is an empty string, which order_addresses
    // drops.
    return inet_ntop(AF_INET, &address, text, sizeof text) ? text : "";
}

// Connecting a datagram socket sends nothing: it only makes the system pick the interface it
// would send from.
void add_outgoing_address(std::vector<std::string>& found) {
    const auto fd = ::socket(AF_INET, SOCK_DGRAM, 0);
#ifdef _WIN32
    if (fd == INVALID_SOCKET)
        return;
#else
    if (fd < 0)
        return;
#endif
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(1);
    inet_pton(AF_INET, "10.255.255.255", &remote.sin_addr);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Both calls must succeed or nothing is added; the socket is closed either way.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        found.push_back(text_of(local.sin_addr));
    close_socket(fd);
}

void add_host_addresses(std::vector<std::string>& found, const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    // A failed lookup adds nothing and returns before freeaddrinfo.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0)
        return;
    for (const addrinfo* entry = results; entry; entry = entry->ai_next)
        found.push_back(text_of(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr));
    ::freeaddrinfo(results);
}

} // namespace

std::vector<std::string> order_addresses(const std::vector<std::string>& candidates) {
    std::set<std::string> usable;
    for (const std::string& ip : candidates)
        if (!ip.empty() && !ip.starts_with("127.") && !ip.starts_with("169.254."))
            usable.insert(ip);
    std::vector<std::string> ordered(usable.begin(), usable.end());
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const std::string& ip) { return !ip.starts_with("100."); });
    return ordered;
}

std::vector<std::string> lan_addresses(int port, const std::string& host) {
    std::vector<std::string> found;
    add_outgoing_address(found);
    add_host_addresses(found, host);
    std::vector<std::string> addresses;
    for (const std::string& ip : order_addresses(found))
        addresses.push_back("http://" + ip + ":" + std::to_string(port));
    return addresses;
}

std::string lan_address(int port, const std::string& host) {
    const auto addresses = lan_addresses(port, host);
    return addresses.empty() ? "http://" + host + ":" + std::to_string(port) : addresses.front();
}

} // namespace sorvanel::ui
