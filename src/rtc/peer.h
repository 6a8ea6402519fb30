#pragma once

#include "common/json_text.h"
#include "rtc/event_loop.h"
#include "rtc/fingerprint.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvanel::rtc {

class Peer;

// One data channel that the phone opened. Its state is the loop thread's.
class Channel : public std::enable_shared_from_this<Channel> {
public:
    Channel(GstWebRTCDataChannel* channel, std::shared_ptr<EventLoop> loop);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool open() const;
    GstWebRTCDataChannelState state() const;
    GstWebRTCDataChannel* handle() const { return channel_; }
    // Sends one text if the channel is open at this moment, and otherwise drops it.
    void send(const std::string& text);
    // Sends one text from any thread, in order, without waiting: the channel's sender.
    void post(std::string text);

    // Whether what is sent on it arrives in the end: false for a channel that gives up on a lost
    // message, which may carry only what a later message makes good.
    bool reliable() const { return reliable_; }
    bool closed() const { return closed_; }
    // Marks the channel closed; true the first time only, so its close is handled once.
    bool mark_closed();
    bool mark_opened();

private:
    GstWebRTCDataChannel* channel_;
    std::shared_ptr<EventLoop> loop_;
    bool reliable_;
    bool opened_ = false;
    bool closed_ = false;
};

// What a peer connection reports, always on the loop thread.
struct PeerEvents {
    std::function<void(const std::shared_ptr<Channel>&)> open;
    std::function<void(const std::shared_ptr<Channel>&, Json message)> message;
    std::function<void(const std::shared_ptr<Channel>&)> close;
    // The connection failed, closed, or stopped answering: the owner closes it.
    std::function<void(Peer&)> lost;
    // DTLS came up with a certificate other than the offer's: someone on the path answered in
    // the phone's place. The owner closes the connection; nothing of it was handled.
    std::function<void(Peer&)> impostor;
};

// One webrtcbin in a pipeline of its own, answering one phone's offer. Everything but the
// constructor's callers runs on the loop thread; webrtcbin's threads only post to it.
class Peer : public std::enable_shared_from_this<Peer> {
public:
    using Answered = std::function<void(const std::string& sdp)>;
    using Failed = std::function<void(const std::exception& error)>;

    Peer(std::shared_ptr<EventLoop> loop, PeerEvents events);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Applies the offer and answers once gathering is complete or GATHER_DEADLINE passed,
    // through answered; any failure goes to failed instead. stun is empty or "stun://addr:port".
    void answer(const std::string& offer, const std::string& stun, Answered answered,
                Failed failed);
    // Closes the connection and its channels, waiting for webrtcbin to stop. Idempotent. A
    // graceful close first tells the phone, so that it turns to the relay at once; a phone that
    // is gone is not waited for.
    void close(bool graceful = true);
    bool closed() const { return closed_; }

private:
    struct Ref;
    template <typename Handler> void connect(gpointer instance, const char* signal, Handler);
    void start(const std::string& stun);
    void with_promise(const std::function<void(GstPromise*)>& emit,
                      std::function<void(GstPromise*)> then);
    void on_remote_set(GstPromise* promise);
    void on_answer_created(GstPromise* promise);
    void on_local_set(GstPromise* promise);
    void gathering_changed();
    void finish_answer();
    void fail(const std::exception& error);
    void adopt(const std::shared_ptr<Channel>& channel);
    void receive(const std::shared_ptr<Channel>& channel, const std::string& text);
    void channel_closed(const std::shared_ptr<Channel>& channel);
    void watch_transport();
    void watch_dtls();
    // True once the DTLS peer has shown the offer's certificate; otherwise reports the impostor.
    bool trusted();
    void check_liveness();
    void bus_message(GstMessage* message);
    void connection_changed();
    // Stops webrtcbin, waiting for its threads, and lets go of the pipeline.
    void release();
    void close_channels();

    std::shared_ptr<EventLoop> loop_;
    PeerEvents events_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    std::vector<std::shared_ptr<Channel>> channels_;
    // Every text that came on a reliable channel, counted before any check, as the phone counts
    // what it sent there.
    std::uint64_t reliable_heard_ = 0;
    std::optional<OfferedCertificate> offered_;
    bool trusted_ = false;
    Answered answered_;
    Failed failed_;
    std::unique_ptr<Timer> gather_deadline_;
    std::unique_ptr<Timer> liveness_;
    // Steady-clock nanoseconds of the last packet from the phone, written by the transport's
    // streaming thread.
    std::shared_ptr<std::atomic<std::int64_t>> heard_ =
        std::make_shared<std::atomic<std::int64_t>>(0);
    std::int64_t probe_at_ = 0;
    bool closed_ = false;
};

} // namespace sorvanel::rtc
