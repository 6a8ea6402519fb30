#include "server/net.h"

#include "server/net_system.h"
#include "server/tunables.h"

#include <mstcpip.h>

#include <mutex>

namespace sorvanel::server::net {

namespace {

// TCP_KEEPCNT, from Windows 10 on; the cross compiler's headers lack its name.
constexpr int KEEPALIVE_COUNT_OPTION = 16;

void set_option(int fd, int level, int name, int value) {
    ::setsockopt(handle(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

void start() {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

std::error_code last_error() {
    return {WSAGetLastError(), std::system_category()};
}

bool retry(const std::error_code& error) {
    return error.value() == WSAEINTR || error.value() == WSAEWOULDBLOCK;
}

bool exhausted(const std::error_code& error) {
    return error.value() == WSAEMFILE || error.value() == WSAENOBUFS;
}

// Winsock sockets are made without inheritance, so no process the program starts holds the port
// or a phone's connection.
int open_stream() {
    start();
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

// Windows lets another process bind a port held without exclusive use, and address reuse would
// let it take the port outright; exclusive use alone keeps the port this process's.
bool hold_port_alone(int listener) {
    BOOL on = TRUE;
    return ::setsockopt(handle(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                        reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

// Accepted sockets are not inherited either, and do not block: every read and write waits for
// readiness first, and a write that would fill the system's buffer must not outstay its deadline
// (the other systems say so per call).
int accept_peer(int listener, std::string& peer_ip) {
    sockaddr_in peer{};
    int length = sizeof peer;
    SOCKET s = ::accept(handle(listener), reinterpret_cast<sockaddr*>(&peer), &length);
    if (s == INVALID_SOCKET)
        return -1;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long non_blocking = 1;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    peer_ip = ip;
    return static_cast<int>(s);
}

void close(int fd) {
    ::closesocket(handle(fd));
}

void shutdown_both(int fd) {
    ::shutdown(handle(fd), SD_BOTH);
}

bool wait(int fd, Ready what, int timeout_ms) {
    WSAPOLLFD watch{handle(fd), static_cast<SHORT>(what == Ready::Read ? POLLRDNORM : POLLWRNORM),
                    0};
    for (;;) {
        int ready = ::WSAPoll(&watch, 1, timeout_ms);
        if (ready >= 0)
            return ready > 0;
        if (WSAGetLastError() != WSAEINTR)
            throw std::system_error(last_error(), "WSAPoll");
    }
}

long receive(int fd, char* data, std::size_t size) {
    return ::recv(handle(fd), data, static_cast<int>(size), 0);
}

// Windows raises no signal on a closed peer: a plain send.
long send_some(int fd, const char* data, std::size_t size) {
    return ::send(handle(fd), data, static_cast<int>(size), 0);
}

void set_no_delay(int fd) {
    set_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

void keep_alive(int fd) {
    tcp_keepalive settings{1, KEEPALIVE_IDLE_SECONDS * 1000u, KEEPALIVE_INTERVAL_SECONDS * 1000u};
    DWORD returned = 0;
    ::WSAIoctl(handle(fd), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned,
               nullptr, nullptr);
    // Older systems keep their own count of ten probes.
    set_option(fd, IPPROTO_TCP, KEEPALIVE_COUNT_OPTION, KEEPALIVE_PROBES);
}

// Winsock has no per-process descriptor limit to raise.
void raise_descriptor_limit() {}

} // namespace sorvanel::server::net
