// The direct link against aiortc as the phone, inside a private network (the benchmark runs
// itself again in one, as the tests do): the time from the phone's offer to the link's answer,
// and the round trip of a ping over the data channel, beside the round trip of the same ping
// through a local mosquitto (one publish up, one down, as the relay carries it, without the
// sealing, which costs microseconds).

#include "rtc/direct.h"
#include "rtc/phone.h"
#include "support/private_network.h"
#include "support/x11_session.h"

#include <MQTTClient.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sorvanel::Json;
using sorvanel::control::PhoneSession;
using sorvanel::control::ReplyFn;
using sorvanel::rtc::testing::PeerPhone;
using Record = std::shared_ptr<PhoneSession>;

constexpr int PINGS = 200;
constexpr int OFFERS = 30;

double quantile(std::vector<double> samples, double q) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(q * (samples.size() - 1))];
}

void report(benchmark::State& state, const std::vector<double>& seconds) {
    state.counters["median_ms"] = quantile(seconds, 0.5) * 1e3;
    state.counters["p90_ms"] = quantile(seconds, 0.9) * 1e3;
}

// The link, answering pings as the relay's handler does, and the one answer it gives.
struct Link {
    explicit Link(std::vector<std::string> stun = {})
        : direct(sorvanel::rtc::make(
              [](const Json& message, const Record&, const ReplyFn& reply) {
                  if (message.value("t", "") == "ping")
                      reply({{"t", "pong"}, {"i", message.value("i", Json())}});
              },
              [](const std::string&) {}, std::move(stun))) {}

    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::string> answer;
    std::unique_ptr<sorvanel::rtc::Direct> direct;

    std::string offer(const std::string& sdp, const Record& record) {
        {
            std::lock_guard lock(mutex);
            answer.reset();
        }
        direct->offer(sdp, record, [this](const Json& reply) {
            std::lock_guard lock(mutex);
            answer = reply["sdp"].get<std::string>();
            answered.notify_all();
        });
        std::unique_lock lock(mutex);
        answered.wait_for(lock, 10s, [this] { return answer.has_value(); });
        return answer.value_or("");
    }
};

// With state.range(0) set, through a STUN server that never answers: the answer waits for its
// gathering to give up.
void BM_OfferToAnswer(benchmark::State& state) {
    Link link(state.range(0) ? std::vector<std::string>{"10.203.0.99:3478"}
                             : std::vector<std::string>{});
    PeerPhone phone;
    auto record = std::make_shared<PhoneSession>();
    std::vector<double> seconds;
    for (auto _ : state) {
        for (int i = 0; i < (state.range(0) ? 5 : OFFERS); ++i) {
            auto offer = i ? (phone.again(), phone.offer()) : phone.offer();
            auto start = std::chrono::steady_clock::now();
            auto answer = link.offer(offer, record);
            seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (answer.empty())
                state.SkipWithError("no answer");
            phone.answer(answer);
            phone.wait_open();
        }
    }
    report(state, seconds);
}
BENCHMARK(BM_OfferToAnswer)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ChannelPing(benchmark::State& state) {
    Link link;
    PeerPhone phone;
    auto record = std::make_shared<PhoneSession>();
    phone.answer(link.offer(phone.offer(), record));
    if (!phone.wait_open())
        state.SkipWithError("the channel did not open");
    std::vector<double> seconds;
    for (auto _ : state)
        seconds = phone.ping(PINGS);
    if (seconds.empty())
        state.SkipWithError("no pong");
    else
        report(state, seconds);
}
BENCHMARK(BM_ChannelPing)->Iterations(1)->Unit(benchmark::kMillisecond);

// Two MQTT clients of a local broker: the phone publishes up and waits for what comes down;
// the computer sends down what comes up.
class MqttPair {
public:
    explicit MqttPair(int port) {
        std::string uri = "tcp://127.0.0.1:" + std::to_string(port);
        for (auto* client : {&phone_, &computer_}) {
            MQTTClient_create(client, uri.c_str(), client == &phone_ ? "phone" : "computer",
                              MQTTCLIENT_PERSISTENCE_NONE, nullptr);
            MQTTClient_setCallbacks(*client, this, nullptr, &MqttPair::arrived, nullptr);
            MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
            options.keepAliveInterval = 30;
            // The broker may still be starting.
            int tries = 0;
            while (MQTTClient_connect(*client, &options) != MQTTCLIENT_SUCCESS)
                if (++tries == 100)
                    throw std::runtime_error("no broker");
                else
                    std::this_thread::sleep_for(20ms);
        }
        MQTTClient_subscribe(computer_, "sorvanel/bench/up", 0);
        MQTTClient_subscribe(phone_, "sorvanel/bench/down", 0);
    }
    ~MqttPair() {
        for (auto* client : {&phone_, &computer_}) {
            MQTTClient_disconnect(*client, 1000);
            MQTTClient_destroy(client);
        }
    }

    double ping(const std::string& text) {
        std::unique_lock lock(mutex_);
        came_down_ = false;
        auto start = std::chrono::steady_clock::now();
        MQTTClient_publish(phone_, "sorvanel/bench/up", static_cast<int>(text.size()), text.data(),
                           0, 0, nullptr);
        came_down_cv_.wait_for(lock, 5s, [this] { return came_down_; });
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    static int arrived(void* context, char* topic, int, MQTTClient_message* message) {
        auto* self = static_cast<MqttPair*>(context);
        if (std::string(topic) == "sorvanel/bench/up") {
            MQTTClient_publish(self->computer_, "sorvanel/bench/down", message->payloadlen,
                               message->payload, 0, 0, nullptr);
        } else {
            std::lock_guard lock(self->mutex_);
            self->came_down_ = true;
            self->came_down_cv_.notify_all();
        }
        MQTTClient_freeMessage(&message);
        MQTTClient_free(topic);
        return 1;
    }

    MQTTClient phone_ = nullptr, computer_ = nullptr;
    std::mutex mutex_;
    std::condition_variable came_down_cv_;
    bool came_down_ = false;
};

void BM_RelayPing(benchmark::State& state) {
    // The private network is the benchmark's own: the usual port is free.
    const int port = 1883;
    sorvanel::testing::ChildProcess broker({"/usr/sbin/mosquitto", "-p", std::to_string(port)});
    MqttPair pair(port);
    std::vector<double> seconds;
    for (auto _ : state)
        for (int i = 0; i < PINGS; ++i)
            seconds.push_back(pair.ping(R"({"t":"ping","i":)" + std::to_string(i) + "}"));
    report(state, seconds);
}
BENCHMARK(BM_RelayPing)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    sorvanel::testing::enter_private_network(argc, argv, PRIVATE_NETWORK);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
