// The local server under load from one client on loopback: HTTP requests on a kept-alive
// connection, and a phone streaming motion over the WebSocket with smoothing off, so that
// each command reaches the recording backend on the connection's thread.
//
// usage: server_bench                 the benchmarks
//        server_bench --serve PORT    only serve, for bench/server_ping_wrk.sh

#include "server/raw_client.h"
#include "server/server_world.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using sorvanel::Json;
using sorvanel::testing::RawClient;
using sorvanel::testing::ServerWorld;
using Clock = std::chrono::steady_clock;

ServerWorld& world() {
    static ServerWorld& shared = ServerWorld::start();
    return shared;
}

void BM_HttpPing(benchmark::State& state) {
    RawClient client(world().port());
    for (auto _ : state) {
        auto answer = client.request("GET", "/api/ping");
        if (!answer || answer->status != 200)
            state.SkipWithError("no answer");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpPing)->UseRealTime();

// The one paired phone on the WebSocket, which keeps control across every run of the
// benchmarks (the fake clock never lets it go idle).
struct StreamingPhone {
    RawClient client{world().port()};

    StreamingPhone() {
        client.upgrade();
        client.send_frame(R"({"token": ")" + world().new_token() + R"("})");
        client.text();
        world().input.take_calls();
    }

    static StreamingPhone& shared() {
        static StreamingPhone& phone = *new StreamingPhone;
        return phone;
    }
};

// Commands sent back to back: how many the server carries to the backend per second.
void BM_WebSocketMotionThroughput(benchmark::State& state) {
    StreamingPhone& phone = StreamingPhone::shared();
    const std::size_t batch = 1000;
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch; ++i)
            phone.client.send_frame(R"(["m", 1, -1, )" + std::to_string(i * 8) + "]");
        world().input.wait_for([&](const auto& calls) { return calls.size() >= batch; },
                               std::chrono::seconds(30));
        state.PauseTiming();
        world().input.take_calls();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
}
BENCHMARK(BM_WebSocketMotionThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// One command at a time: the time from the send to the backend's recorded call, as seen by
// the thread that waits for it.
void BM_WebSocketMotionLatency(benchmark::State& state) {
    StreamingPhone& phone = StreamingPhone::shared();
    std::vector<double> micros;
    for (auto _ : state) {
        auto sent = Clock::now();
        phone.client.send_frame(R"(["m", 2, 3])");
        world().input.wait_for([](const auto& calls) { return !calls.empty(); });
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        state.PauseTiming();
        world().input.take_calls();
        state.ResumeTiming();
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_WebSocketMotionLatency)->UseRealTime()->Iterations(20000);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) {
        ServerWorld& served =
            ServerWorld::start(Json{{"lissage", false}}, "127.0.0.1", std::atoi(argv[2]));
        (void)served;
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
