/*
 * Connects the relay to MQTT brokers through the Paho asynchronous client. Paho's callbacks only
 * look up their client's Inbox in LiveInboxes, queue an event or schedule a connection, and
 * return; each PahoTransport's worker thread runs Inbox::run, delivering events to TransportEvents
 * in order and calling connect when due. Reconnection is driven here, with Paho's own turned off:
 * a refused connect, a failed one or a lost connection schedules the next attempt after a fixed
 * delay. handle_mutex_ lets subscribe, publish and connect share the handle while stop destroys it
 * alone.
 */
#include "relay/paho_transport.h"

#include "common/errors.h"
#include "relay/tunables.h"

#include <MQTTAsync.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

namespace sorvanel::relay {

namespace {

using Steady = std::chrono::steady_clock;

struct Event {
    enum Kind { Connected, Lost, Message } kind;
    int reason = 0;
    std::string payload;
};

// What happened to one client, waiting for the client's worker, and when to connect next.
class Inbox {
public:
    // After stop nothing more is queued; messages are dropped once MAX_PENDING_MESSAGES wait,
    // while Connected and Lost events are queued however long the queue is.
    void push(Event event) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ ||
                (event.kind == Event::Message && pending_.size() >= MAX_PENDING_MESSAGES))
                return;
            pending_.push_back(std::move(event));
        }
        wake_.notify_all();
    }

    // Replaces any earlier due time, so at most one connection is pending; a zero delay makes the
    // next loop pass connect.
    void connect_in(Steady::duration delay) {
        {
            std::lock_guard lock(mutex_);
            connect_due_ = Steady::now() + delay;
        }
        wake_.notify_all();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
    }

    // The worker's loop until stop: each event in order, and a connection whenever one is due.
    void run(const std::function<void(const Event&)>& deliver,
             const std::function<void()>& connect) {
        // Queued events go before a due connection, and the lock is released around deliver and
        // connect so callbacks can queue meanwhile. Stop takes effect between items: an item
        // already running finishes first.
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (!pending_.empty()) {
                Event event = std::move(pending_.front());
                pending_.pop_front();
                lock.unlock();
                deliver(event);
                lock.lock();
            } else if (connect_due_ && Steady::now() >= *connect_due_) {
                connect_due_.reset();
                lock.unlock();
                connect();
                lock.lock();
            } else if (connect_due_) {
                // Wakes at the due time or on any push, connect_in or stop, after which the loop
                // checks everything again.
                wake_.wait_until(lock, *connect_due_);
            } else {
                wake_.wait(lock);
            }
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Event> pending_;
    std::optional<Steady::time_point> connect_due_;
    bool stopping_ = false;
};

// Paho calls a client's callbacks on its own threads with its lock released, so one may still
// be running when MQTTAsync_destroy returns. The callbacks' context is therefore a number, by
// which they find their inbox here and hold it while they run: a stopped client's inbox lives
// until the last callback in flight has returned, and a callback that starts later finds none.
class LiveInboxes {
public:
    static void* add(std::shared_ptr<Inbox> inbox) {
        LiveInboxes& live = instance();
        std::lock_guard lock(live.mutex_);
        // Numbers start at 1 and only grow, so a removed client's number is not handed to a later
        // inbox while the counter lasts.
        const std::uintptr_t number = ++live.last_;
        live.inboxes_[number] = std::move(inbox);
        return reinterpret_cast<void*>(number);
    }

    // Null for a number already removed, which callbacks take as a stopped client.
    static std::shared_ptr<Inbox> find(void* context) {
        LiveInboxes& live = instance();
        std::lock_guard lock(live.mutex_);
        auto found = live.inboxes_.find(reinterpret_cast<std::uintptr_t>(context));
        return found == live.inboxes_.end() ? nullptr : found->second;
    }

    static void remove(void* context) {
        LiveInboxes& live = instance();
        std::lock_guard lock(live.mutex_);
        live.inboxes_.erase(reinterpret_cast<std::uintptr_t>(context));
    }

private:
    // Paho's callbacks are process-wide, so is the table they look in.
    static LiveInboxes& instance() {
        static LiveInboxes live;
        return live;
    }

    std::mutex mutex_;
    std::uintptr_t last_ = 0;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Inbox>> inboxes_;
};

// Paho runs the callbacks of every client on one shared thread. Each callback here only queues
// what happened and returns; the client's own worker thread acts on it, so one broker's slow
// message never holds up another's.
class PahoTransport final : public Transport {
public:
    // inbox_ is made before context_ registers it, as members initialize in declaration order. If
    // creating the client or setting its callbacks fails, the handle is destroyed, the number
    // removed and an Error thrown, and no destructor runs.
    PahoTransport(const BrokerRow& broker, const std::string& client_id, TransportEvents events,
                  TlsTrust trust)
        : tls_(broker.tls), trust_(std::move(trust)), events_(std::move(events)),
          inbox_(std::make_shared<Inbox>()), context_(LiveInboxes::add(inbox_)) {
        const std::string uri = paho_uri(broker);
        MQTTAsync_createOptions options = MQTTAsync_createOptions_initializer;
        options.MQTTVersion = MQTTVERSION_3_1_1;
        int rc = MQTTAsync_createWithOptions(&handle_, uri.c_str(), client_id.c_str(),
                                             MQTTCLIENT_PERSISTENCE_NONE, nullptr, &options);
        if (rc == MQTTASYNC_SUCCESS)
            rc = MQTTAsync_setCallbacks(handle_, context_, on_lost, on_message, nullptr);
        if (rc != MQTTASYNC_SUCCESS) {
            MQTTAsync_destroy(&handle_);
            LiveInboxes::remove(context_);
            throw Error(ErrorKind::Value, std::string("client MQTT impossible pour ") + uri +
                                              " : " + MQTTAsync_strerror(rc));
        }
    }

    ~PahoTransport() override { stop(); }

    void start() override {
        std::lock_guard lock(worker_mutex_);
        // Does nothing once stopped or when the worker already runs; the first connection is made
        // due at once, before the worker starts.
        if (worker_.joinable() || stopped_)
            return;
        inbox_->connect_in(Steady::duration::zero());
        worker_ = std::thread([this] {
            inbox_->run([this](const Event& event) { deliver(event); }, [this] { connect(); });
        });
    }

    void subscribe(const std::string& topic) override {
        // Shared lock: subscribe, publish and connect may run together, while stop waits for all
        // of them before destroying the handle; afterwards the null handle makes these calls do
        // nothing. QoS 0, results ignored.
        std::shared_lock lock(handle_mutex_);
        if (!handle_)
            return;
        MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
        options.onSuccess = ignore_success;
        options.onFailure = ignore_failure;
        MQTTAsync_subscribe(handle_, topic.c_str(), 0, &options);
    }

    void publish(const std::string& topic, const std::string& payload) override {
        std::shared_lock lock(handle_mutex_);
        if (!handle_)
            return;
        MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
        options.onSuccess = ignore_success;
        options.onFailure = ignore_failure;
        // QoS 0, not retained; the payload goes with its length, so zero bytes inside it are kept.
        MQTTAsync_send(handle_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                       0, &options);
    }

    void stop() override {
        {
            std::lock_guard lock(worker_mutex_);
            if (stopped_)
                return;
            stopped_ = true;
        }
        // Removing the number first means callbacks starting from now on find no inbox. The worker
        // is joined before the handle is disconnected and destroyed under the exclusive lock, so
        // no connect runs on a destroyed handle. A second call returns at once.
        LiveInboxes::remove(context_);
        inbox_->stop();
        if (worker_.joinable())
            worker_.join();
        std::unique_lock lock(handle_mutex_);
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.timeout = DISCONNECT_TIMEOUT_MS;
        MQTTAsync_disconnect(handle_, &options);
        MQTTAsync_destroy(&handle_);
        handle_ = nullptr;
    }

private:
    // An exception must not end the worker: the broker would go deaf for good.
    void deliver(const Event& event) {
        try {
            switch (event.kind) {
            case Event::Connected:
                events_.connected(event.reason);
                break;
            case Event::Lost:
                events_.lost();
                break;
            case Event::Message:
                events_.message(event.payload);
                break;
            }
        } catch (...) {
        }
    }

    // Clean session 1 means subscriptions do not carry over, so _connected subscribes again on
    // every connection. context_ routes the connect callbacks to this client's inbox.
    void connect() {
        MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
        options.keepAliveInterval = KEEP_ALIVE_SECONDS;
        options.cleansession = 1;
        options.MQTTVersion = MQTTVERSION_3_1_1;
        options.connectTimeout = CONNECT_TIMEOUT_SECONDS;
        options.automaticReconnect = 0;
        options.onSuccess = on_connected;
        options.onFailure = on_connect_failed;
        options.context = context_;
        MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
        if (tls_) {
            trust_.apply(ssl);
            options.ssl = &ssl;
        }
        std::shared_lock lock(handle_mutex_);
        // When MQTTAsync_connect refuses at once, no connect callback follows, so the retry is
        // scheduled here.
        if (MQTTAsync_connect(handle_, &options) != MQTTASYNC_SUCCESS)
            inbox_->connect_in(RECONNECT_AFTER_FAILURE);
    }

    static void on_connected(void* context, MQTTAsync_successData*) {
        if (auto inbox = LiveInboxes::find(context))
            inbox->push({Event::Connected, 0, {}});
    }

    static void on_connect_failed(void* context, MQTTAsync_failureData* failure) {
        auto inbox = LiveInboxes::find(context);
        if (!inbox)
            return;
        // A positive code is the broker's own refusal; others are network or TLS failures.
        if (failure && failure->code > 0)
            inbox->push({Event::Connected, failure->code, {}});
        // Every failure is retried after RECONNECT_AFTER_FAILURE, whether the broker refused or
        // the network failed.
        inbox->connect_in(RECONNECT_AFTER_FAILURE);
    }

    static void on_lost(void* context, char*) {
        auto inbox = LiveInboxes::find(context);
        if (!inbox)
            return;
        // Queued before the reconnection is scheduled, and run handles events before a due
        // connection, so the relay hears of the loss before the next attempt.
        inbox->push({Event::Lost, 0, {}});
        inbox->connect_in(RECONNECT_AFTER_LOSS);
    }

    static int on_message(void* context, char* topic, int, MQTTAsync_message* message) {
        // Only payloads that can be sealed messages are queued: a stranger's oversized ones
        // would otherwise fill the queue before anything looks at them.
        const auto size = static_cast<std::size_t>(message->payloadlen);
        if (size > MIN_PAYLOAD && size < MAX_PAYLOAD) {
            if (auto inbox = LiveInboxes::find(context))
                inbox->push({Event::Message, 0,
                             std::string(static_cast<const char*>(message->payload), size)});
        }
        // Returning 1 tells Paho the message is handled; message and topic are freed on every
        // path, including payloads dropped for their size or for a stopped client.
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        return 1;
    }

    static void ignore_success(void*, MQTTAsync_successData*) {}
    static void ignore_failure(void*, MQTTAsync_failureData*) {}

    const bool tls_;
    TlsTrust trust_;
    TransportEvents events_;
    const std::shared_ptr<Inbox> inbox_;
    void* const context_;

    std::shared_mutex handle_mutex_;
    MQTTAsync handle_ = nullptr;

    std::mutex worker_mutex_;
    bool stopped_ = false;
    std::thread worker_;
};

} // namespace

std::string paho_uri(const BrokerRow& broker) {
    const bool ws = broker.transport == "websockets";
    std::string scheme = ws ? (broker.tls ? "wss" : "ws") : (broker.tls ? "ssl" : "tcp");
    std::string uri = scheme + "://" + broker.host + ":" + std::to_string(broker.port);
    if (ws && !broker.path.empty())
        uri += broker.path.front() == '/' ? broker.path : "/" + broker.path;
    return uri;
}

TransportFactory paho_transports(TlsTrust trust) {
    // Every transport this factory makes gets a copy of the same trust.
    return [trust](const BrokerRow& broker, const std::string& client_id,
                   TransportEvents events) -> std::unique_ptr<Transport> {
        return std::make_unique<PahoTransport>(broker, client_id, std::move(events), trust);
    };
}

} // namespace sorvanel::relay
