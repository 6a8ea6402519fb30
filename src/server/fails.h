#pragma once

#include "control/reply.h"

#include <map>
#include <string>

namespace sorvanel::server {

// FAILS: wrong pairing codes per client address over HTTP. From the FAILS_LOCK_AFTER-th
// failure on, every further failure bars the address for FAILS_LOCK_SECONDS. The count never
// goes down; a success or an accepted token forgets the address. Guarded by STATE_LOCK, which
// every call proves it holds.
class FailsTable {
public:
    struct Entry {
        int failures = 0;
        double locked_until = 0; // 0 when not locked
    };

    bool locked(const control::StateGuard&, const std::string& address, double now) const;
    void count_failure(const control::StateGuard&, const std::string& address, double now);
    void forget(const control::StateGuard&, const std::string& address);

private:
    std::map<std::string, Entry> entries_;
};

} // namespace sorvanel::server
