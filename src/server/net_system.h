#pragma once

// The system's socket headers, and its socket handle for the int the server keeps: Winsock names
// sockets by a wider handle, POSIX by the descriptor itself.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace sorvanel::server::net {

#ifdef _WIN32
inline SOCKET handle(int fd) {
    return static_cast<SOCKET>(fd);
}
#else
inline int handle(int fd) {
    return fd;
}
#endif

} // namespace sorvanel::server::net
