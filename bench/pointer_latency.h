#pragma once

// Command-to-pointer latency read back from the X server: the time from sending one step to the
// right until the pointer has left where it was.

#include "support/x11_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace sorvanel::testing {

// Sends `moves` steps, each through send(i), and waits for each; microseconds.
inline std::vector<double> measure(int moves, XClient& client,
                                   const std::function<void(int)>& send) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> micros;
    client.move_pointer(100, 400);
    for (int i = 1; i <= moves; ++i) {
        if (client.pointer().first > 1200)
            client.move_pointer(100, 400);
        const int before = client.pointer().first;
        const auto start = Clock::now();
        send(i);
        while (client.pointer().first == before && Clock::now() - start < std::chrono::seconds(2)) {
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return micros;
}

// The q-th quantile, in milliseconds.
inline double quantile_ms(std::vector<double> micros, double q) {
    std::sort(micros.begin(), micros.end());
    return micros[static_cast<std::size_t>(q * (micros.size() - 1))] / 1000;
}

inline void report(const char* path, const std::vector<double>& micros) {
    std::printf("%-10s median %.3f ms   p99 %.3f ms   (%zu moves)\n", path,
                quantile_ms(micros, 0.5), quantile_ms(micros, 0.99), micros.size());
}

} // namespace sorvanel::testing
