#include "server/net.h"

#include "server/net_system.h"
#include "server/tunables.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace sorvanel::server::net {

namespace {

void set_option(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

#ifndef __linux__
int close_on_exec(int fd) {
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}
#endif

} // namespace

void start() {}

std::error_code last_error() {
    return {errno, std::system_category()};
}

bool retry(const std::error_code& error) {
    return error.value() == EINTR || error.value() == EAGAIN || error.value() == EWOULDBLOCK;
}

bool exhausted(const std::error_code& error) {
    const int code = error.value();
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

// Every descriptor is closed across exec, so no process the program starts holds the port or a
// phone's connection. Linux sets the flag atomically; elsewhere it follows at once.
int open_stream() {
#ifdef __linux__
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    return close_on_exec(::socket(AF_INET, SOCK_STREAM, 0));
#endif
}

// Unlike SO_REUSEPORT, address reuse never lets two processes listen on the same port.
bool hold_port_alone(int listener) {
    int on = 1;
    return ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

int accept_peer(int listener, std::string& peer_ip) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
#ifdef __linux__
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
#else
    int fd = close_on_exec(::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length));
#endif
    if (fd >= 0) {
        char ip[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        peer_ip = ip;
    }
    return fd;
}

void close(int fd) {
    ::close(fd);
}

void shutdown_both(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

bool wait(int fd, Ready what, int timeout_ms) {
    pollfd watch{fd, static_cast<short>(what == Ready::Read ? POLLIN : POLLOUT), 0};
    for (;;) {
        int ready = ::poll(&watch, 1, timeout_ms);
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            throw std::system_error(last_error(), "poll");
    }
}

long receive(int fd, char* data, std::size_t size) {
    return ::recv(fd, data, size, 0);
}

long send_some(int fd, const char* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void set_no_delay(int fd) {
    set_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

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

// Desktops start a program with a soft limit of 1,024 descriptors and a far higher hard one:
// asks for DESCRIPTOR_SOFT_LIMIT, never above the hard limit. Failure leaves the limit as it was.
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

} // namespace sorvanel::server::net
