// The cost of one pointer step through the X11 backend, as the smoother makes one every 4 ms:
// a pointer query, a screen size query and one XTest motion, against a private Xvfb. Beside it
// the Wayland backend on a private headless sway, and both typing a text of mixed scripts.

#include "input/wayland/wayland_backend.h"
#include "input/x11/x11_backend.h"
#include "support/sway_session.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// One mouse_move at a time, back and forth, with its median and 99th percentile.
void measure_moves(benchmark::State& state, sorvanel::input::InputBackend& backend) {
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

void BM_X11MouseMove(benchmark::State& state) {
    sorvanel::testing::XServer server;
    sorvanel::input::x11::X11Backend backend(server.name());
    measure_moves(state, backend);
}
BENCHMARK(BM_X11MouseMove)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_WaylandMouseMove(benchmark::State& state) {
    sorvanel::testing::SwaySession sway;
    sorvanel::input::wayland::WaylandBackend backend(sway.wayland_display());
    measure_moves(state, backend);
}
BENCHMARK(BM_WaylandMouseMove)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

// 100 characters: Latin with accents and capitals, Greek, Cyrillic, CJK, emoji and symbols, so
// that about fifty distinct ones need a spare key.
const std::string MIXED_TEXT = "Héllo Wörld, ça va? Γειά σου κόσμε! Привет, мир. 日本語のテキスト、"
                               "漢字とかな。😀🎉👍 €£¥ “quotes” ok, fine xyz 123456";

// Typing the text once and then again: the first time carries the keymap changes.
template <typename Backend> void type_mixed_text(benchmark::State& state, Backend& backend) {
    std::vector<double> millis;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        backend.type_text(MIXED_TEXT);
        auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(took.count());
        millis.push_back(took.count() * 1e3);
    }
    state.counters["first_ms"] = millis.front();
    std::sort(millis.begin() + 1, millis.end());
    state.counters["again_median_ms"] = millis[1 + (millis.size() - 1) / 2];
}

void BM_X11TypeMixedText(benchmark::State& state) {
    sorvanel::testing::XServer server;
    sorvanel::input::x11::X11Backend backend(server.name());
    type_mixed_text(state, backend);
}
BENCHMARK(BM_X11TypeMixedText)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_WaylandTypeMixedText(benchmark::State& state) {
    sorvanel::testing::SwaySession sway;
    sorvanel::input::wayland::WaylandBackend backend(sway.wayland_display());
    type_mixed_text(state, backend);
}
BENCHMARK(BM_WaylandTypeMixedText)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
