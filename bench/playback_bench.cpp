// The gesture smoother: what one motion packet costs a command thread, and how regularly the
// output thread steps while a gesture plays, alone and with the other core kept busy.
#include "input/fake/fake_backend.h"
#include "playback/smoother.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using sorvanel::FakeClock;
using sorvanel::SystemClock;
using sorvanel::playback::Smoother;

// Lateness that varies from packet to packet, so that the percentile's selection has work.
double jitter(int i) {
    return ((i * 7919) % 31) / 1000.0;
}

void BM_AddWithAFullWindow(benchmark::State& state) {
    FakeClock clock(1'700'000'000.0, 100.0);
    sorvanel::input::FakeBackend backend;
    Smoother smooth(
        backend, clock, [](const std::string&) {}, [] { return false; });
    int i = 0;
    auto packet = [&] {
        clock.set_mono(100.0 + i * 0.016 + jitter(i));
        smooth.add(1, 0, i * 16.0);
        ++i;
    };
    for (int warm = 0; warm < 200; ++warm)
        packet();
    for (auto _ : state) {
        packet();
        // Nothing steps the output here, so the buffered path would only grow.
        if (i % 1024 == 0) {
            state.PauseTiming();
            smooth.flush();
            state.ResumeTiming();
        }
    }
    state.counters["window"] = static_cast<double>(smooth.snapshot().lates.size());
}
BENCHMARK(BM_AddWithAFullWindow);

// The monotonic clock, noting when the output thread reads it: it does so once per step.
class StepTimes final : public sorvanel::Clock {
public:
    explicit StepTimes(std::thread::id feeder) : feeder_(feeder) {}
    double wall() const override { return real_.wall(); }
    double mono() const override {
        const double now = real_.mono();
        if (std::this_thread::get_id() != feeder_) {
            std::lock_guard held(mutex_);
            reads_.push_back(now);
        }
        return now;
    }
    std::vector<double> intervals() const {
        std::lock_guard held(mutex_);
        std::vector<double> gaps;
        for (std::size_t i = 1; i < reads_.size(); ++i)
            gaps.push_back(reads_[i] - reads_[i - 1]);
        return gaps;
    }

private:
    SystemClock real_;
    std::thread::id feeder_;
    mutable std::mutex mutex_;
    mutable std::vector<double> reads_;
};

double quantile(std::vector<double> values, double q) {
    auto nth = values.begin() + static_cast<long>(q * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
}

// A two-second gesture of a packet every 16 ms, played by the real output thread; state.range(0)
// threads spin meanwhile.
void BM_OutputStepPeriod(benchmark::State& state) {
    std::vector<double> gaps;
    for (auto _ : state) {
        std::atomic<bool> spinning{true};
        std::vector<std::thread> spinners;
        for (int s = 0; s < state.range(0); ++s) {
            spinners.emplace_back([&] {
                volatile unsigned long sink = 0;
                while (spinning.load(std::memory_order_relaxed))
                    sink = sink + 1;
            });
        }
        StepTimes clock(std::this_thread::get_id());
        sorvanel::input::FakeBackend backend;
        Smoother smooth(
            backend, clock, [](const std::string&) {}, [] { return false; });
        smooth.start();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 125; ++i) {
            smooth.add(3, 1, i * 16.0);
            std::this_thread::sleep_until(start + std::chrono::milliseconds(16 * (i + 1)));
        }
        gaps = clock.intervals();
        spinning = false;
        for (auto& spinner : spinners)
            spinner.join();
    }
    state.counters["steps"] = static_cast<double>(gaps.size() + 1);
    state.counters["median_ms"] = quantile(gaps, 0.5) * 1000;
    state.counters["p99_ms"] = quantile(gaps, 0.99) * 1000;
    state.counters["max_ms"] = *std::max_element(gaps.begin(), gaps.end()) * 1000;
}
BENCHMARK(BM_OutputStepPeriod)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("busy_threads")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
