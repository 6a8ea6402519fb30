#include "server/fd_stream.h"

#include "common/errors.h"
#include "server/tunables.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace sorvanel::server {

namespace {

[[noreturn]] void throw_socket_error(const char* what) {
    throw Error(ErrorKind::Connection, std::string(what) + ": " + std::strerror(errno));
}

} // namespace

void FdStream::wait_ready(short events, std::optional<double> deadline) {
    for (;;) {
        int wait_ms = -1;
        if (deadline) {
            if (clock_.mono() >= *deadline)
                throw Error(ErrorKind::Timeout, "delai depasse");
            wait_ms = DEADLINE_POLL_MS;
        }
        pollfd watch{fd_, events, 0};
        int ready = ::poll(&watch, 1, wait_ms);
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            throw_socket_error("poll");
    }
}

std::size_t FdStream::read_some(char* data, std::size_t size) {
    if (size == 0)
        return 0;
    if (!unread_.empty()) {
        std::size_t count = std::min(size, unread_.size());
        std::memcpy(data, unread_.data(), count);
        unread_.erase(0, count);
        return count;
    }
    for (;;) {
        wait_ready(POLLIN, read_deadline_);
        ssize_t count = ::recv(fd_, data, size, 0);
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR && errno != EAGAIN)
            throw_socket_error("recv");
    }
}

bool FdStream::read_exact(char* data, std::size_t size) {
    while (size > 0) {
        std::size_t count = read_some(data, size);
        if (count == 0)
            return false;
        data += count;
        size -= count;
    }
    return true;
}

void FdStream::write_all(std::string_view bytes) {
    const double deadline = clock_.mono() + WRITE_DEADLINE;
    while (!bytes.empty()) {
        wait_ready(POLLOUT, deadline);
        ssize_t count = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw_socket_error("send");
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

void FdStream::unread(std::string bytes) {
    unread_ = std::move(bytes) + unread_;
}

void FdStream::shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
}

void FdStream::set_no_delay() {
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace sorvanel::server
