/*
 * Blocking socket I/O on one descriptor. Reads serve bytes handed back with unread() before any
 * socket bytes. Each socket wait is bounded by a deadline checked on the stream's monotonic clock,
 * and socket failures become Error(Connection).
 */
#include "server/fd_stream.h"

#include "common/errors.h"
#include "server/net.h"
#include "server/tunables.h"

#include <cstring>

namespace sorvanel::server {

namespace {

[[noreturn]] void throw_socket_error(const char* what, const std::error_code& error) {
    throw Error(ErrorKind::Connection, std::string(what) + ": " + error.message());
}

} // namespace

void FdStream::wait_ready(net::Ready what, std::optional<double> deadline) {
    for (;;) {
        // With no deadline the wait is unbounded (-1). With one, the wait is cut into
        // DEADLINE_POLL_MS slices, so the deadline is checked again after each slice that ends
        // without readiness.
        int wait_ms = -1;
        if (deadline) {
            if (clock_.mono() >= *deadline)
                throw Error(ErrorKind::Timeout, "delai depasse");
            wait_ms = DEADLINE_POLL_MS;
        }
        try {
            if (net::wait(fd_, what, wait_ms))
                return;
        } catch (const std::system_error& failure) {
            throw_socket_error("poll", failure.code());
        }
    }
}

std::size_t FdStream::read_some(char* data, std::size_t size) {
    if (size == 0)
        return 0;
    // Handed-back bytes are served on their own, without touching the socket, even when fewer than
    // size remain.
    if (!unread_.empty()) {
        std::size_t count = std::min(size, unread_.size());
        std::memcpy(data, unread_.data(), count);
        unread_.erase(0, count);
        return count;
    }
    for (;;) {
        wait_ready(net::Ready::Read, read_deadline_);
        long count = net::receive(fd_, data, size);
        // A count of 0 is the peer's end of stream and passes through as 0. A negative count loops
        // again only when net::retry accepts the error.
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (const std::error_code error = net::last_error(); !net::retry(error))
            throw_socket_error("recv", error);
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
    // One deadline covers the whole text rather than each chunk, so a peer that keeps taking a few
    // bytes at a time still fails after WRITE_DEADLINE.
    const double deadline = clock_.mono() + WRITE_DEADLINE;
    while (!bytes.empty()) {
        wait_ready(net::Ready::Write, deadline);
        long count = net::send_some(fd_, bytes.data(), bytes.size());
        if (count < 0) {
            if (const std::error_code error = net::last_error(); !net::retry(error))
                throw_socket_error("send", error);
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

void FdStream::unread(std::string bytes) {
    // Prepended, so bytes handed back later are read before bytes handed back earlier.
    unread_ = std::move(bytes) + unread_;
}

void FdStream::shutdown() {
    net::shutdown_both(fd_);
}

void FdStream::set_no_delay() {
    net::set_no_delay(fd_);
}

} // namespace sorvanel::server
