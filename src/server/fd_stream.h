#pragma once

#include "common/clock.h"
#include "server/net.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanel::server {

// Blocking reads and writes on a connected socket, with deadlines measured on the injected
// monotonic clock. Bytes handed back with unread() are read again before the socket's.
// Reads happen on the connection's own thread; writes may come from any thread, each caller
// serialising its own.
class FdStream {
public:
    FdStream(int fd, const Clock& clock) : fd_(fd), clock_(clock) {}

    // At least one byte, or 0 at the end of the stream. Throws Error(Timeout) once the read
    // deadline has passed and Error(Connection) when the socket fails.
    std::size_t read_some(char* data, std::size_t size);
    // Exactly size bytes; false when the stream ends first.
    bool read_exact(char* data, std::size_t size);
    // The whole text, or Error(Timeout) / Error(Connection).
    void write_all(std::string_view bytes);

    // A monotonic time after which reads give up; nothing means wait without limit.
    void set_read_deadline(std::optional<double> deadline) { read_deadline_ = deadline; }
    void unread(std::string bytes);
    bool has_unread() const { return !unread_.empty(); }

    void set_no_delay();
    // Ends the connection both ways at once; the descriptor stays open for its owner to close.
    void shutdown();
    const Clock& clock() const { return clock_; }

private:
    // Waits until the socket is ready for events or the deadline passes.
    void wait_ready(net::Ready what, std::optional<double> deadline);

    int fd_;
    const Clock& clock_;
    std::optional<double> read_deadline_;
    std::string unread_;
};

} // namespace sorvanel::server
