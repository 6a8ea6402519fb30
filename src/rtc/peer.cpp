/*
 * Answers one phone's SDP offer with a webrtcbin in a pipeline of its own, then watches the data
 * channels that the phone opens. The answer comes from a chain of promises:
 * set-remote-description, create-answer, set-local-description, then a wait for ICE gathering or
 * the gather deadline, ending in exactly one of the answered or failed callbacks. webrtcbin
 * signals and promise replies arrive on its own threads and are posted to the loop as Ref tasks,
 * which run only while the Peer is alive and not closed. No channel is reported open and no
 * message is delivered until the DTLS certificate matches the offer's. Liveness comes from packet
 * timestamps taken on the ICE sources, with a probe sent when the link goes quiet.
 */
#include "rtc/peer.h"

#include "common/errors.h"
#include "rtc/tunables.h"

#include <gst/sdp/sdp.h>

namespace sorvanel::rtc {

namespace {

// Sent on a quiet channel only to draw the phone's SCTP acknowledgement; the phone ignores a
// kind it does not know.
const char* const PROBE = R"({"t":"alive"})";

// Steady-clock nanoseconds, the same clock the transport probes stamp into heard_, so the two can
// be subtracted.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t ns(double seconds) {
    // Truncates toward zero; for example 0.5 s gives 500000000 ns.
    return static_cast<std::int64_t>(seconds * 1e9);
}

// The reply of a promise that webrtcbin answered; the error it answered with is thrown.
const GstStructure* promise_reply(GstPromise* promise) {
    // The change func fires only once the promise is replied, interrupted or expired, so this wait
    // returns at once; an interrupted or expired promise throws.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        throw Error(ErrorKind::Runtime, "webrtcbin dropped the request");
    const GstStructure* reply = gst_promise_get_reply(promise);
    // A successful step may reply with no structure at all, and the caller gets null back.
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        // The field may not hold a GError, so a generic text stands in.
        std::string text = error ? error->message : "webrtcbin refused the description";
        g_clear_error(&error);
        throw Error(ErrorKind::Value, text);
    }
    return reply;
}

// webrtcbin accepts an offer without a data channel and then never opens one.
void require_data_channel(const GstSDPMessage* sdp) {
    // Any media section of kind "application" is enough, wherever it sits in the offer.
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const char* media = gst_sdp_media_get_media(gst_sdp_message_get_media(sdp, i));
        if (media && std::string(media) == "application")
            return;
    }
    throw Error(ErrorKind::Value, "the offer has no data channel");
}

// The DTLS transport under the data channels (a reference the caller drops), or null before the
// offer is applied.
GObject* dtls_transport(GstElement* webrtc) {
    // The property is null until the offer has created the SCTP transport.
    GObject* sctp = nullptr;
    g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
    if (!sctp)
        return nullptr;
    GObject* dtls = nullptr;
    g_object_get(sctp, "transport", &dtls, nullptr);
    // Only the SCTP reference is dropped; the DTLS reference goes to the caller.
    g_object_unref(sctp);
    return dtls;
}

bool retransmits_until_delivered(GstWebRTCDataChannel* channel) {
    gint max_retransmits = -1;
    gint max_lifetime = -1;
    g_object_get(channel, "max-retransmits", &max_retransmits, "max-packet-lifetime", &max_lifetime,
                 nullptr);
    // -1 means the limit is unset, so a channel is reliable only when neither limit is set; for
    // example, max-retransmits 0 makes it unreliable.
    return max_retransmits < 0 && max_lifetime < 0;
}

} // namespace

// Takes its own reference to the channel, dropped in the destructor; reliability is read once here
// and never changes.
Channel::Channel(GstWebRTCDataChannel* channel, std::shared_ptr<EventLoop> loop)
    : channel_(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel))), loop_(std::move(loop)),
      reliable_(retransmits_until_delivered(channel)) {}

Channel::~Channel() {
    g_object_unref(channel_);
}

GstWebRTCDataChannelState Channel::state() const {
    // If the property cannot be read, the channel counts as closed.
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel_, "ready-state", &state, nullptr);
    return state;
}

bool Channel::open() const {
    // closed_ is checked first: once marked closed, a channel stays shut here even while webrtcbin
    // still reports it open.
    return !closed_ && state() == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

void Channel::send(const std::string& text) {
    // Text sent while the channel is not open is dropped without any error.
    if (open())
        gst_webrtc_data_channel_send_string_full(channel_, text.c_str(), nullptr);
}

void Channel::post(std::string text) {
    // Holds only a weak reference, so text posted for a channel that is destroyed before the task
    // runs is dropped.
    loop_->post([weak = weak_from_this(), text = std::move(text)] {
        if (auto channel = weak.lock())
            channel->send(text);
    });
}

bool Channel::mark_closed() {
    // exchange returns the old value, so only the first call sees false and returns true.
    return !std::exchange(closed_, true);
}

bool Channel::mark_opened() {
    // true at most once, and never for a channel already marked closed.
    return !closed_ && !std::exchange(opened_, true);
}

// What a webrtcbin signal needs to reach its peer: the loop to post to and the peer, which may
// be gone by the time the task runs.
struct Peer::Ref {
    // Weak, so a pending signal task does not keep the peer alive.
    std::weak_ptr<Peer> peer;
    std::shared_ptr<EventLoop> loop;
    // Empty for peer-level signals; set only for the hooks of one channel.
    std::weak_ptr<Channel> channel;

    // Runs work on the loop thread, unless the peer is closed or gone by then.
    void post(std::function<void(Peer&)> work) const {
        // closed_ is read when the task runs, not when it is posted, so work that was queued
        // before close() is dropped.
        loop->post([peer = peer, work = std::move(work)] {
            if (auto alive = peer.lock(); alive && !alive->closed_)
                work(*alive);
        });
    }
    // Matches GClosureNotify, so each connection's Ref is deleted when its handler is disconnected
    // or the instance goes away.
    static void free(gpointer ref, GClosure*) { delete static_cast<Ref*>(ref); }
};

template <typename Handler>
void Peer::connect(gpointer instance, const char* signal, Handler handler) {
    // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK;
    // each connection owns a fresh Ref.
    g_signal_connect_data(instance, signal, G_CALLBACK(+handler),
                          new Ref{weak_from_this(), loop_, {}}, &Ref::free, GConnectFlags(0));
}

Peer::Peer(std::shared_ptr<EventLoop> loop, PeerEvents events)
    : loop_(std::move(loop)), events_(std::move(events)) {}

Peer::~Peer() {
    // release is what stops webrtcbin's threads before the members they post through are
    // destroyed.
    release();
}

// pipeline_ is null before start or after a release, so a second call does nothing.
void Peer::release() {
    if (!pipeline_)
        return;
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    // The watch is removed before the state change, so no bus message is dispatched against a
    // stopping pipeline; its Ref is freed with it.
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(std::exchange(pipeline_, nullptr));
    // webrtc_ was owned by the pipeline bin, so it needs no separate unref.
    webrtc_ = nullptr;
}

void Peer::answer(const std::string& offer, const std::string& stun, Answered answered,
                  Failed failed) {
    // Stored before anything can throw, so that fail() below reaches the caller's failed callback.
    answered_ = std::move(answered);
    failed_ = std::move(failed);
    try {
        GstSDPMessage* sdp = nullptr;
        if (gst_sdp_message_new_from_text(offer.c_str(), &sdp) != GST_SDP_OK)
            throw Error(ErrorKind::Value, "the offer is not SDP");
        // The description takes ownership of sdp, which stays valid for the check and the
        // certificate below as long as the description lives.
        GstWebRTCSessionDescription* description =
            gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
        // An error in the check or in start frees the description and is rethrown to the outer
        // catch, which reports it through fail.
        try {
            require_data_channel(sdp);
            offered_.emplace(sdp);
            start(stun);
        } catch (...) {
            gst_webrtc_session_description_free(description);
            throw;
        }
        // The reply comes on a webrtcbin thread and continues in on_remote_set on the loop.
        with_promise(
            [&](GstPromise* promise) {
                g_signal_emit_by_name(webrtc_, "set-remote-description", description, promise);
            },
            [this](GstPromise* promise) { on_remote_set(promise); });
        gst_webrtc_session_description_free(description);
    } catch (const std::exception& error) {
        fail(error);
    }
}

void Peer::start(const std::string& stun) {
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!webrtc_)
        throw Error(ErrorKind::OS, "no element \"webrtcbin\"");
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    // Max-bundle puts all media on one transport, which is the one that dtls_transport and the
    // nicesrc probes watch.
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    // With no STUN server, only host candidates are gathered.
    if (!stun.empty())
        g_object_set(webrtc_, "stun-server", stun.c_str(), nullptr);
    GObject* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice) {
        // A phone is reached over UDP; ICE-TCP and UPnP only add sockets and wait time.
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
        GObject* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // With the tunables, a silent STUN server is given up on after about 0.75 s instead of
            // several seconds.
            g_object_set(agent, "upnp", FALSE, "stun-initial-timeout", STUN_INITIAL_TIMEOUT_MS,
                         "stun-max-retransmissions", STUN_MAX_RETRANSMISSIONS, nullptr);
            g_object_unref(agent);
        }
        g_object_unref(ice);
    }

    connect(
        webrtc_, "on-data-channel", [](GstElement*, GstWebRTCDataChannel* handle, gpointer data) {
            auto* ref = static_cast<Ref*>(data);
            // The Channel is built on webrtcbin's thread; until adopt stores it in channels_, only
            // the task posted at the end holds it, and the hooks keep weak references.
            auto channel = std::make_shared<Channel>(handle, ref->loop);
            // Connected here, before this callback returns, so that no message of the
            // channel goes by unheard.
            auto hook = [&](const char* signal, auto handler) {
                // Each signal gets its own Ref carrying a weak pointer to this channel, freed with
                // its connection.
                g_signal_connect_data(handle, signal, G_CALLBACK(+handler),
                                      new Ref{ref->peer, ref->loop, channel}, &Ref::free,
                                      GConnectFlags(0));
            };
            hook("on-open", [](GstWebRTCDataChannel*, gpointer data) {
                auto* ref = static_cast<Ref*>(data);
                ref->post([channel = ref->channel](Peer& peer) {
                    if (auto alive = channel.lock())
                        peer.adopt(alive);
                });
            });
            // A null text is delivered as an empty string rather than dropped.
            hook("on-message-string", [](GstWebRTCDataChannel*, gchar* text, gpointer data) {
                auto* ref = static_cast<Ref*>(data);
                // channel.lock() may yield null once the channel is gone; receive handles that
                // case.
                ref->post([channel = ref->channel, text = std::string(text ? text : "")](
                              Peer& peer) { peer.receive(channel.lock(), text); });
            });
            // Binary messages go the same way as text; the bytes are copied here because the
            // GBytes is not held beyond this callback.
            hook("on-message-data", [](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
                auto* ref = static_cast<Ref*>(data);
                gsize size = 0;
                auto* start =
                    static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
                // The copy takes exactly size bytes, any zero bytes included.
                ref->post([channel = ref->channel, text = std::string(start ? start : "", size)](
                              Peer& peer) { peer.receive(channel.lock(), text); });
            });
            hook("on-close", [](GstWebRTCDataChannel*, gpointer data) {
                auto* ref = static_cast<Ref*>(data);
                ref->post([channel = ref->channel](Peer& peer) {
                    if (auto alive = channel.lock())
                        peer.channel_closed(alive);
                });
            });
            // Adopts channels that are already open when announced; mark_opened makes sure this
            // and a later on-open report the channel only once.
            ref->post([channel](Peer& peer) { peer.adopt(channel); });
        });
    connect(webrtc_, "notify::connection-state", [](GObject*, GParamSpec*, gpointer data) {
        static_cast<Ref*>(data)->post([](Peer& peer) { peer.connection_changed(); });
    });
    connect(webrtc_, "notify::ice-gathering-state", [](GObject*, GParamSpec*, gpointer data) {
        static_cast<Ref*>(data)->post([](Peer& peer) { peer.gathering_changed(); });
    });

    // Runs on the loop thread, whose context is the thread default that the watch joins.
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    // The watch has its own Ref, freed by the destroy notify when release removes the watch.
    gst_bus_add_watch_full(
        bus, G_PRIORITY_DEFAULT,
        [](GstBus*, GstMessage* message, gpointer data) -> gboolean {
            auto* ref = static_cast<Ref*>(data);
            if (auto peer = ref->peer.lock(); peer && !peer->closed_)
                peer->bus_message(message);
            // Keeps the watch alive until release removes it.
            return G_SOURCE_CONTINUE;
        },
        new Ref{weak_from_this(), loop_, {}}, [](gpointer ref) { delete static_cast<Ref*>(ref); });
    gst_object_unref(bus);

    // The throw reaches answer's catch; the half-built pipeline stays until release or the
    // destructor.
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw Error(ErrorKind::OS, "webrtcbin would not start");
}

void Peer::with_promise(const std::function<void(GstPromise*)>& emit,
                        std::function<void(GstPromise*)> then) {
    // Bundles the Ref with the step, so that both live exactly as long as the promise.
    struct PromiseRef {
        Ref ref;
        std::function<void(GstPromise*)> then;
    };
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            // The change func runs on a webrtcbin thread, so the step is posted to the loop.
            auto* self = static_cast<PromiseRef*>(data);
            // std::function needs a copyable capture, and the shared_ptr keeps the promise alive
            // after the change func returns, until the task has run.
            std::shared_ptr<GstPromise> held(gst_promise_ref(promise), gst_promise_unref);
            self->ref.post([then = self->then, held](Peer& peer) {
                try {
                    // Any throw from a step, a refusal in promise_reply included, ends the chain
                    // through fail.
                    then(held.get());
                } catch (const std::exception& error) {
                    peer.fail(error);
                }
            });
        },
        new PromiseRef{{weak_from_this(), loop_, {}}, std::move(then)},
        [](gpointer data) { delete static_cast<PromiseRef*>(data); });
    emit(promise);
    // Only this reference is dropped; PromiseRef is deleted when the promise itself is finalized.
    gst_promise_unref(promise);
}

void Peer::on_remote_set(GstPromise* promise) {
    // Throws if the offer was refused; the reply itself is not needed.
    promise_reply(promise);
    with_promise(
        [this](GstPromise* next) {
            // No options are given for the answer.
            g_signal_emit_by_name(webrtc_, "create-answer", nullptr, next);
        },
        [this](GstPromise* next) { on_answer_created(next); });
}

void Peer::on_answer_created(GstPromise* promise) {
    const GstStructure* reply = promise_reply(promise);
    GstWebRTCSessionDescription* answer = nullptr;
    // A null reply leaves answer null, which is reported below as no answer.
    if (reply)
        gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    if (!answer)
        throw Error(ErrorKind::Value, "webrtcbin made no answer");
    with_promise(
        [&](GstPromise* next) {
            g_signal_emit_by_name(webrtc_, "set-local-description", answer, next);
        },
        [this](GstPromise* next) { on_local_set(next); });
    // The answer was taken out by gst_structure_get, so this step owns it and frees it after the
    // emit.
    gst_webrtc_session_description_free(answer);
}

// The watchers are attached here, once both descriptions are set; dtls_transport yields null
// before the offer is applied.
void Peer::on_local_set(GstPromise* promise) {
    promise_reply(promise);
    watch_transport();
    watch_dtls();
    // The timer is owned by this Peer and reset in finish_answer, fail and close, so its raw this
    // never outlives the Peer.
    gather_deadline_ =
        std::make_unique<Timer>(*loop_, GATHER_DEADLINE, false, [this] { finish_answer(); });
    // Gathering may already be complete, and its notification would have found gather_deadline_
    // still null, so it is checked once here.
    gathering_changed();
}

void Peer::gathering_changed() {
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc_, "ice-gathering-state", &state, nullptr);
    // gather_deadline_ is set only between on_local_set and finish_answer, so a completion that
    // comes too early or too late is ignored.
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE && gather_deadline_)
        finish_answer();
}

void Peer::finish_answer() {
    // Reset first, which stops the timer and makes a later gathering notification a no-op.
    gather_deadline_.reset();
    // answered_ is already null after a failure, a close or an earlier answer.
    if (!answered_)
        return;
    try {
        GstWebRTCSessionDescription* local = nullptr;
        // The local description includes whatever candidates have been gathered so far.
        g_object_get(webrtc_, "local-description", &local, nullptr);
        if (!local)
            throw Error(ErrorKind::Value, "webrtcbin lost its answer");
        char* text = gst_sdp_message_as_text(local->sdp);
        std::string sdp = text;
        g_free(text);
        gst_webrtc_session_description_free(local);
        // Cleared before answered runs, so a failure after a successful answer is never reported.
        failed_ = nullptr;
        // exchange clears answered_ before the call, so the callback runs once even if it calls
        // back into this Peer.
        std::exchange(answered_, nullptr)(sdp);
    } catch (const std::exception& error) {
        fail(error);
    }
}

void Peer::fail(const std::exception& error) {
    gather_deadline_.reset();
    // Both callbacks are cleared, so at most one of answered and failed ever runs.
    answered_ = nullptr;
    if (auto failed = std::exchange(failed_, nullptr))
        failed(error);
}

// Every packet from the phone, DTLS and SCTP alike, passes the ICE source: its arrival proves
// that the phone is still there.
void Peer::watch_transport() {
    GstIterator* sources = gst_bin_iterate_all_by_element_factory_name(GST_BIN(webrtc_), "nicesrc");
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(sources, &item) == GST_ITERATOR_OK) {
        GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(g_value_get_object(&item)), "src");
        if (pad) {
            // The probe runs on the streaming thread, so it writes only the atomic timestamp and
            // never touches the Peer.
            gst_pad_add_probe(
                pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                [](GstPad*, GstPadProbeInfo*, gpointer data) {
                    (*static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(data))
                        ->store(now_ns());
                    return GST_PAD_PROBE_OK;
                },
                new std::shared_ptr<std::atomic<std::int64_t>>(heard_),
                [](gpointer data) {
                    delete static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(data);
                });
            gst_object_unref(pad);
        }
        // Drops the element reference before the next item is fetched.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(sources);
}

// The phone's certificate is checked as soon as DTLS is up, so that an impostor is cut off before
// its SCTP association even starts.
void Peer::watch_dtls() {
    GObject* dtls = dtls_transport(webrtc_);
    if (!dtls)
        return;
    // Posts trusted on the loop as soon as the handshake reports connected, with no need to wait
    // for a channel event.
    connect(dtls, "notify::state", [](GObject* dtls, GParamSpec*, gpointer data) {
        GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
        g_object_get(dtls, "state", &state, nullptr);
        if (state == GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED)
            static_cast<Ref*>(data)->post([](Peer& peer) { peer.trusted(); });
    });
    g_object_unref(dtls);
}

// Every channel event asks too: webrtcbin accepts any certificate, and no message may reach the
// handler before this check, whichever of its threads reports first.
bool Peer::trusted() {
    // The result is cached once true; after close it returns the current value without checking
    // again.
    if (trusted_ || closed_)
        return trusted_;
    std::string pem;
    if (GObject* dtls = dtls_transport(webrtc_)) {
        gchar* text = nullptr;
        g_object_get(dtls, "remote-certificate", &text, nullptr);
        pem = text ? text : "";
        g_free(text);
        g_object_unref(dtls);
    }
    // Without an offered certificate, trusted_ stays false; a missing remote certificate is passed
    // to the match as an empty PEM.
    trusted_ = offered_ && offered_->matches(pem);
    // While false, every call checks again and reports again, until the owner closes the peer and
    // closed_ ends the checks.
    if (!trusted_)
        events_.impostor(*this);
    return trusted_;
}

void Peer::adopt(const std::shared_ptr<Channel>& channel) {
    // Channels are kept without duplicates, whichever of on-open, on-data-channel or a message
    // reaches here first.
    if (std::find(channels_.begin(), channels_.end(), channel) == channels_.end())
        channels_.push_back(channel);
    // mark_opened comes last, so a channel that is not yet trusted or not yet open can still be
    // reported on a later call.
    if (channel->open() && trusted() && channel->mark_opened()) {
        if (!liveness_) {
            // Quiet time is counted from the first opened channel, not from the last packet before
            // it.
            heard_->store(now_ns());
            liveness_ =
                std::make_unique<Timer>(*loop_, LIVENESS_TICK, true, [this] { check_liveness(); });
        }
        events_.open(channel);
    }
}

namespace {

// Finger totals on an unreliable channel carry, after the finger time, how many messages the
// phone had sent on the reliable one before them. More than have arrived means they overtook one
// of those, a click say, still being sent again: played now, they would move the pointer from
// under that click. They are left out; a later total, or the gesture's end, carries their motion.
bool overtakes(const Json& message, std::uint64_t reliable_heard) {
    // Index 6 is the seventh element of the array.
    constexpr std::size_t SENT_BEFORE = 6;
    // Anything that is not an array, is too short, or has no unsigned count there never counts as
    // overtaking.
    if (!message.is_array() || message.size() <= SENT_BEFORE ||
        !message[SENT_BEFORE].is_number_unsigned())
        return false;
    // For example, a count of 5 when 4 reliable texts have arrived drops the message; a count of 4
    // keeps it.
    return message[SENT_BEFORE].get<std::uint64_t>() > reliable_heard;
}

} // namespace

void Peer::receive(const std::shared_ptr<Channel>& channel, const std::string& text) {
    // Counted before the trust, size and parse checks, so dropped texts still match the phone's
    // count.
    if (channel && channel->reliable())
        ++reliable_heard_;
    // The size limit is applied before parsing, so oversized text is never parsed.
    if (!channel || channel->closed() || !trusted() || text.size() > MAX_MESSAGE)
        return;
    // A message may arrive before the posted on-open task, so the channel is adopted here too.
    adopt(channel);
    Json message;
    try {
        message = Json::parse(text);
    } catch (const Json::exception&) {
        // Text that is not JSON is dropped without a report.
        return;
    }
    if (!channel->reliable() && overtakes(message, reliable_heard_))
        return;
    events_.message(channel, std::move(message));
}

void Peer::channel_closed(const std::shared_ptr<Channel>& channel) {
    // Reports the close only once, even if close() has already marked the channel.
    if (channel->mark_closed())
        events_.close(channel);
}

void Peer::check_liveness() {
    auto now = now_ns();
    // probe_at_ of zero means no probe is outstanding; any packet since the probe clears it.
    if (probe_at_ && heard_->load() >= probe_at_)
        probe_at_ = 0;
    if (probe_at_) {
        // With a probe sent at t and no packet since, lost is reported on every tick after t + 1.0
        // s until the owner closes the peer.
        if (now - probe_at_ > ns(LIVENESS_TIMEOUT))
            events_.lost(*this);
        return;
    }
    // Under 0.5 s of quiet, no probe is sent.
    if (now - heard_->load() < ns(LIVENESS_QUIET))
        return;
    // The probe goes on the first open channel only; with none open, nothing is sent and no
    // timeout can start.
    for (const auto& channel : channels_)
        if (channel->open()) {
            channel->send(PROBE);
            probe_at_ = now;
            return;
        }
}

// The phone hears of the close only through the stream resets of the channel: its own reset
// request, then its acknowledgement of the phone's, which webrtcbin drops when it stops first.
void Peer::close_channels() {
    // Runs on the loop thread and blocks it for at most CLOSE_LINGER plus CLOSE_FLUSH.
    std::vector<std::shared_ptr<Channel>> closing;
    for (const auto& channel : channels_)
        if (channel->open()) {
            gst_webrtc_data_channel_close(channel->handle());
            closing.push_back(channel);
        }
    auto until = now_ns() + ns(CLOSE_LINGER);
    // Polls every 2 ms until every closing channel reports closed or the linger time runs out.
    while (now_ns() < until && std::any_of(closing.begin(), closing.end(), [](const auto& channel) {
               return channel->state() != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
           }))
        g_usleep(2000);
    // The flush pause is skipped when no channel was open to close.
    if (!closing.empty())
        g_usleep(static_cast<gulong>(CLOSE_FLUSH * 1e6));
}

void Peer::bus_message(GstMessage* message) {
    // A phone that closes its side shows only as an error of the SCTP association.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        events_.lost(*this);
}

void Peer::connection_changed() {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc_, "connection-state", &state, nullptr);
    // Failed and closed are final; other states, disconnected included, are left to the liveness
    // check.
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
        state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
        events_.lost(*this);
}

void Peer::close(bool graceful) {
    if (closed_)
        return;
    // Runs before the channels are marked closed below, since mark_closed would make open() false
    // and no reset would be sent.
    if (graceful)
        close_channels();
    // From here on, posted tasks, the bus watch and trusted() all stop acting on this peer.
    closed_ = true;
    gather_deadline_.reset();
    liveness_.reset();
    answered_ = nullptr;
    failed_ = nullptr;
    // Only channels not already closed get a close event, so none is reported twice.
    for (const auto& channel : channels_)
        if (channel->mark_closed())
            events_.close(channel);
    // webrtcbin is stopped after the events, while the channel handles are still valid.
    release();
    channels_.clear();
}

} // namespace sorvanel::rtc
