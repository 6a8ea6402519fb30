#pragma once

#include "server/raw_client.h"

#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

namespace sorvanel::testing {

// Sockets that connect and then say nothing, held open until this goes, as a flood holds them.
class SilentSockets {
public:
    SilentSockets(int port, const std::vector<std::string>& addresses, int per_address) {
        for (const std::string& address : addresses)
            for (int i = 0; i < per_address; ++i)
                sockets_.push_back(std::make_unique<RawClient>(port, address));
    }

private:
    std::vector<std::unique_ptr<RawClient>> sockets_;
};

// Loopback addresses 127.0.1.1 onwards, one per flooding host.
inline std::vector<std::string> flood_addresses(int count) {
    std::vector<std::string> addresses;
    for (int i = 1; i <= count; ++i)
        addresses.push_back("127.0.1." + std::to_string(i));
    return addresses;
}

// Raises this process's soft descriptor limit to needed; false when the hard limit is lower.
// A flood needs more sockets of its own than a desktop gives a program by default.
inline bool room_for_sockets(rlim_t needed) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= needed)
        return true;
    if (limit.rlim_max < needed)
        return false;
    limit.rlim_cur = needed;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

} // namespace sorvanel::testing
