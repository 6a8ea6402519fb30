#include "server/server.h"

#include "server/net.h"
#include "server/tunables.h"

#include <system_error>
#include <thread>

namespace sorvanel::server {

namespace {

[[noreturn]] void throw_system(const std::string& what) {
    throw std::system_error(net::last_error(), what);
}

} // namespace

void Socket::reset() {
    if (fd_ >= 0)
        net::close(fd_);
    fd_ = -1;
}

Server::Server(const std::string& host, int port)
    : port_(port), anonymous_(MAX_ANONYMOUS_CONNECTIONS, MAX_ANONYMOUS_PER_ADDRESS) {
    listener_ = Socket(net::open_stream());
    if (!listener_)
        throw_system("socket");
    if (!net::hold_port_alone(listener_.fd()))
        throw_system("setsockopt");
    net::bind_and_listen(listener_.fd(), host, port);
    // Port 0 lets the system choose; the chosen one is what clients need.
    if (int bound = net::local_port(listener_.fd()); bound > 0)
        port_ = bound;
}

void Server::serve_forever(ConnectionHandler handler) {
    for (;;) {
        std::string ip;
        int fd = net::accept_peer(listener_.fd(), ip);
        if (fd < 0) {
            // Running out of descriptors must not spin the CPU; other failures are transient.
            if (net::exhausted(net::last_error()))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        net::keep_alive(fd);
        Connection connection{Socket(fd), ip, anonymous_.admit(fd, ip)};
        try {
            std::thread(handler, std::move(connection)).detach();
        } catch (const std::exception&) {
            // Out of threads or memory: this connection closes, and the ones already served,
            // the phone that drives among them, go on.
        }
    }
}

void Server::start(ConnectionHandler handler) {
    std::thread([this, handler = std::move(handler)] { serve_forever(handler); }).detach();
}

void raise_descriptor_limit() {
    net::raise_descriptor_limit();
}

} // namespace sorvanel::server
