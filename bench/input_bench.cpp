// The cost of one pointer step through the X11 backend, as the smoother makes one every 4 ms:
// a pointer query, a screen size query and one XTest motion, against a private Xvfb.

#include "input/x11/x11_backend.h"
#include "support/x11_session.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

void BM_X11MouseMove(benchmark::State& state) {
    sorvanel::testing::XServer server;
    sorvanel::input::x11::X11Backend backend(server.name());
    std::vector<double> micros;
    double direction = 1;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        backend.mouse_move(direction, -direction);
        auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(took.count());
        micros.push_back(took.count() * 1e6);
        direction = -direction;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_X11MouseMove)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
