#pragma once

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvanel::testing {

// The two ends of the private network's veth pair (see private-network).
inline std::string host_address() {
    return std::getenv("SORVANEL_HOST_ADDRESS");
}
inline std::string peer_address() {
    return std::getenv("SORVANEL_PEER_ADDRESS");
}

// Runs this test program again inside a network namespace of its own (the script
// tests/support/private-network), unless it already runs in one: WebRTC skips loopback
// candidates, and test traffic must never reach another interface. Call it first thing in
// main, before any thread starts.
inline void enter_private_network(int argc, char** argv, const std::string& script) {
    if (std::getenv("SORVANEL_HOST_ADDRESS"))
        return;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        throw std::runtime_error("cannot find this program");
    std::vector<char*> args{const_cast<char*>(script.c_str()), self};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(script.c_str(), args.data());
    throw std::runtime_error("cannot run " + script);
}

} // namespace sorvanel::testing
