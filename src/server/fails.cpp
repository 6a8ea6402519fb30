/*
 * Keeps a count of wrong pairing codes per address and a bar time for each; every method takes the
 * state guard as proof that the caller holds the lock.
 */
#include "server/fails.h"

#include "server/tunables.h"

namespace sorvanel::server {

bool FailsTable::locked(const control::StateGuard&, const std::string& address, double now) const {
    auto found = entries_.find(address);
    return found != entries_.end() && found->second.locked_until > now;
}

void FailsTable::count_failure(const control::StateGuard&, const std::string& address, double now) {
    Entry& entry = entries_[address];
    entry.failures += 1;
    // Each failure from the FAILS_LOCK_AFTER-th on sets a fresh bar from now; earlier failures
    // leave it at 0.
    entry.locked_until = entry.failures >= FAILS_LOCK_AFTER ? now + FAILS_LOCK_SECONDS : 0;
}

void FailsTable::forget(const control::StateGuard&, const std::string& address) {
    entries_.erase(address);
}

} // namespace sorvanel::server
