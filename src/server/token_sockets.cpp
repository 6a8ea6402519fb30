/*
 * Keeps each admitted stream with its token, oldest first. Every admit first shuts the streams
 * whose token is no longer paired, then the token's oldest stream when its count is at the limit,
 * and then appends the new one under a fresh place. leave removes an entry by that place.
 */
#include "server/token_sockets.h"

#include <algorithm>

namespace sorvanel::server {

std::uint64_t TokenSockets::admit(const std::string& token, FdStream& stream,
                                  const PairedCheck& paired) {
    std::lock_guard lock(mutex_);
    _close_unpaired(paired);
    const auto same_token = [&token](const Entry& entry) { return entry.token == token; };
    // At >= the limit, the oldest is removed before the new one is added: with a limit of 2 and
    // two entries, the third replaces the first.
    if (static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), same_token)) >=
        max_per_token_) {
        const auto oldest = std::find_if(entries_.begin(), entries_.end(), same_token);
        oldest->stream->shutdown();
        entries_.erase(oldest);
    }
    // Places start at 1, so 0 never names an entry.
    entries_.push_back(Entry{++last_place_, token, &stream});
    return last_place_;
}

void TokenSockets::leave(std::uint64_t place) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [place](const Entry& entry) { return entry.place == place; });
}

void TokenSockets::close_unpaired(const PairedCheck& paired) {
    std::lock_guard lock(mutex_);
    _close_unpaired(paired);
}

void TokenSockets::_close_unpaired(const PairedCheck& paired) {
    std::erase_if(entries_, [&paired](const Entry& entry) {
        if (paired(entry.token))
            return false;
        entry.stream->shutdown();
        return true;
    });
}

} // namespace sorvanel::server
