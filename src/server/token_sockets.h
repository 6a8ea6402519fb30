#pragma once

#include "server/fd_stream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sorvanel::server {

// The authenticated WebSockets, by the token that each one carries. A token keeps at most
// max_per_token of them: one more first closes that token's oldest, so that a leaked token
// cannot hold the computer's descriptors, while a phone that reconnects is never locked out by
// its own stale sockets. Sockets whose token is no longer paired are closed whenever a socket
// enters and when phones are disconnected, whichever way the token went (disconnected, evicted
// for a newer one, expired). Closing ends a connection both ways; its own thread then reads the
// end of the stream, ends the session and leaves.
class TokenSockets {
public:
    explicit TokenSockets(std::size_t max_per_token) : max_per_token_(max_per_token) {}

    using PairedCheck = std::function<bool(const std::string& token)>;

    // Enters the socket of a session that has just shown token; the place to leave by. Called
    // under STATE_LOCK, with the token's check: a token dropped afterwards finds its socket here.
    std::uint64_t admit(const std::string& token, FdStream& stream, const PairedCheck& paired);
    // The session ends; its stream stays open until this returns. Place 0 is nobody's.
    void leave(std::uint64_t place);
    // Closes every socket whose token paired refuses. Called under STATE_LOCK.
    void close_unpaired(const PairedCheck& paired);

private:
    void _close_unpaired(const PairedCheck& paired); // under mutex_

    struct Entry {
        std::uint64_t place;
        std::string token;
        FdStream* stream;
    };

    const std::size_t max_per_token_;
    std::mutex mutex_;
    std::uint64_t last_place_ = 0; // guarded by mutex_
    std::vector<Entry> entries_;   // guarded by mutex_; oldest first
};

} // namespace sorvanel::server
