/*
 * Binds the listening socket to an IPv4 address and reads back the port it holds. The code is the
 * same on every system because each call goes through handle().
 */
#include "server/net.h"

#include "server/net_system.h"

#include <cstdint>

// The listening socket's IPv4 address, alike on every system once the handle is the system's.
namespace sorvanel::server::net {

// The host must be a dotted IPv4 literal, since inet_pton returns 1 only when it parses one.
// Anything else throws invalid_argument before bind is tried.
void bind_and_listen(int listener, const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "adresse " + host);
    if (::bind(handle(listener), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::system_error(last_error(), "bind");
    if (::listen(handle(listener), SOMAXCONN) != 0)
        throw std::system_error(last_error(), "listen");
}

int local_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(handle(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    // The port arrives in network byte order. After binding port 0, this is the port the system
    // chose.
    return ntohs(address.sin_port);
}

} // namespace sorvanel::server::net
