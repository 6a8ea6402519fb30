#include "server/server.h"

#include "server/tunables.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace sorvanel::server {

namespace {

[[noreturn]] void throw_system(const std::string& what) {
    throw std::system_error(errno, std::system_category(), what);
}

// Every descriptor is closed across exec, so no process the program starts holds the port or a
// phone's connection. Linux sets the flag atomically; elsewhere it follows at once.
#ifdef __linux__
int new_socket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
int accept_peer(int listener, sockaddr_in& peer, socklen_t& length) {
    return ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
}
#else
int close_on_exec(int fd) {
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}
int new_socket() {
    return close_on_exec(::socket(AF_INET, SOCK_STREAM, 0));
}
int accept_peer(int listener, sockaddr_in& peer, socklen_t& length) {
    return close_on_exec(::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length));
}
#endif

void set_option(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// The system probes a silent peer, unseen by the phone: a phone that left the Wi-Fi without
// closing frees its thread and descriptor instead of holding them for good.
void keep_alive(int fd) {
    set_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
    set_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, KEEPALIVE_IDLE_SECONDS);
#elif defined(TCP_KEEPALIVE)
    set_option(fd, IPPROTO_TCP, TCP_KEEPALIVE, KEEPALIVE_IDLE_SECONDS);
#endif
    set_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, KEEPALIVE_INTERVAL_SECONDS);
    set_option(fd, IPPROTO_TCP, TCP_KEEPCNT, KEEPALIVE_PROBES);
#ifdef TCP_USER_TIMEOUT
    // Probes wait while sent data goes unacknowledged; this bounds that wait the same way.
    set_option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT,
               1000 * (KEEPALIVE_IDLE_SECONDS + KEEPALIVE_INTERVAL_SECONDS * KEEPALIVE_PROBES));
#endif
}

} // namespace

void Socket::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

Server::Server(const std::string& host, int port)
    : port_(port), anonymous_(MAX_ANONYMOUS_CONNECTIONS, MAX_ANONYMOUS_PER_ADDRESS) {
    listener_ = Socket(new_socket());
    if (!listener_)
        throw_system("socket");
    // A restarted copy may bind while its predecessor's connections linger; unlike
    // SO_REUSEPORT this never lets two processes listen on the same port.
    int on = 1;
    if (::setsockopt(listener_.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        throw_system("setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        throw std::system_error(EINVAL, std::system_category(), "adresse " + host);
    if (::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw_system("bind");
    if (::listen(listener_.fd(), SOMAXCONN) != 0)
        throw_system("listen");
    // Port 0 lets the system choose; the chosen one is what clients need.
    socklen_t length = sizeof address;
    if (::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

void Server::serve_forever(ConnectionHandler handler) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = accept_peer(listener_.fd(), peer, length);
        if (fd < 0) {
            // Running out of descriptors must not spin the CPU; other failures are transient.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        keep_alive(fd);
        char ip[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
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
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, DESCRIPTOR_SOFT_LIMIT);
    if (limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace sorvanel::server
