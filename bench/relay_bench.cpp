// The relay's costs: one handshake through the session table, sealing and opening a 60-byte
// command, dropping a copy already delivered, and the time from a phone's publication to the
// handler call through a local mosquitto.

#include "common/secure.h"
#include "relay/broker_world.h"
#include "relay/crypto.h"
#include "relay/relay_desk.h"
#include "relay/tunables.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace {

using sorvanel::Json;
namespace control = sorvanel::control;
using namespace sorvanel::relay;
using sorvanel::secure_random_bytes;
using Clock = std::chrono::steady_clock;

const std::string COMMAND = R"(["M", 1234.5, -678.25, true, false, 1700000000123])"
                            "     ";

void BM_Handshake(benchmark::State& state) {
    sorvanel::relay::testing::RelayDesk desk;
    desk.start();
    const Box room(unb64u(desk.key));
    const std::string request = R"({"t": "dh", "pub": "2"})";
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh session id each time, and the rate limit's window left behind.
        desk.clock.advance(HANDSHAKE_WINDOW);
        const std::string payload =
            room.seal(UP, secure_random_bytes(8) + std::string(4, '\0'), request);
        state.ResumeTiming();
        desk.deliver(0, payload);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond);

void BM_Seal60(benchmark::State& state) {
    const Box box(secure_random_bytes(32));
    const std::string nonce = secure_random_bytes(NONCE);
    for (auto _ : state)
        benchmark::DoNotOptimize(box.seal(UP, nonce, COMMAND));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Seal60);

void BM_Open60(benchmark::State& state) {
    const Box box(secure_random_bytes(32));
    const std::string sealed = box.seal(UP, secure_random_bytes(NONCE), COMMAND);
    for (auto _ : state)
        benchmark::DoNotOptimize(box.open(UP, sealed));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Open60);

// A copy of a message already handled, as a second broker delivers it.
void BM_DropDuplicate(benchmark::State& state) {
    sorvanel::relay::testing::RelayDesk desk;
    desk.start();
    sorvanel::testing::PhoneCrypto phone = desk.phone();
    if (!desk.handshake(phone))
        state.SkipWithError("no session");
    const std::string payload = phone.seal_raw(0, COMMAND);
    desk.deliver(0, payload);
    for (auto _ : state)
        desk.deliver(1, payload);
    if (desk.call_count() != 1)
        state.SkipWithError("a copy reached the handler");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DropDuplicate);

// One message at a time, from the phone's publication to the handler's call.
void BM_PublicationToHandler(benchmark::State& state) {
    sorvanel::testing::Mosquitto broker;
    const Json config = sorvanel::relay::testing::row("localhost", broker.tcp_port());
    std::mutex mutex;
    std::condition_variable called;
    Clock::time_point arrival;
    int handled = 0;
    const std::string key = new_key();
    sorvanel::testing::TestPhone phone(key, {broker_row(config)});
    Relay relay(
        key,
        [&](const Json&, const std::shared_ptr<control::PhoneSession>&, const control::ReplyFn&) {
            std::lock_guard lock(mutex);
            arrival = Clock::now();
            ++handled;
            called.notify_all();
        },
        [](const std::string&) {}, std::vector<Json>{config});
    relay.start();
    if (!phone.connect() ||
        !sorvanel::testing::eventually([&] { return relay.connected(); }) ||
        !phone.handshake()) {
        state.SkipWithError("no broker");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const std::string payload = phone.crypto().seal(Json::array({"e"}));
        std::unique_lock lock(mutex);
        const int before = handled;
        const auto sent = Clock::now();
        phone.publish(payload);
        if (!called.wait_for(lock, std::chrono::seconds(5), [&] { return handled > before; })) {
            state.SkipWithError("message lost");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(arrival - sent).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}
BENCHMARK(BM_PublicationToHandler)->Iterations(2000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
