#pragma once

#include "server/connection_pool.h"

#include <string>
#include <utility>

namespace sorvanel::server {

// An owned TCP socket descriptor, closed when the owner goes.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

// An accepted connection, the IPv4 address it came from, and its place among the connections
// that hold no token.
struct Connection {
    Socket socket;
    std::string peer_ip;
    // Declared after the socket, so gone before it: the pool never shuts a descriptor number
    // that a newer connection has been given.
    Seat seat;
};

} // namespace sorvanel::server
