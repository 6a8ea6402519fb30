/*
 * Answers phones' WebRTC offers and feeds what arrives on their data channels to the session
 * handler. Offers are answered on the event loop, where a new Peer replaces the record's earlier
 * one, enters a table bounded by MAX_PEERS and waits for a STUN server before answering; a failure
 * closes it and replies with an empty "sdp". Channel events update the record's dc_send and queue
 * messages, which one worker thread hands to the handler in order. The peer table and the work
 * queue each have their own mutex, since the loop, the worker and callers reach them from
 * different threads.
 */
#include "rtc/direct.h"

#include "rtc/fingerprint.h"
#include "rtc/tunables.h"

#include <gst/gst.h>

namespace sorvanel::rtc {

namespace {

// The sender of one data channel, as the record's dc_send: it knows its channel, so that a
// closing channel removes only its own sender.
struct ChannelSender {
    // Weak, so a stored sender neither keeps a closed channel alive nor posts to it: once the
    // channel is gone, a call does nothing.
    std::weak_ptr<Channel> channel;

    void operator()(const Json& message) const {
        auto open = channel.lock();
        if (!open)
            return;
        std::string text;
        try {
            text = json_text(message, JsonStyle::Compact);
        } catch (const std::exception&) {
            return;
        }
        open->post(std::move(text));
    }

    // Compares owners, not addresses: true when both refer to the same channel, even after the
    // weak pointer has expired, so a closing channel can still recognise its own sender.
    bool sends_on(const std::shared_ptr<Channel>& other) const {
        return !channel.owner_before(other) && !other.owner_before(channel);
    }
};

// Delivery failures are the phone's path's business; the link goes on.
void deliver(const control::ReplyFn& reply, const Json& message) {
    // Any exception from the reply path is swallowed, so a failed send never unwinds into the
    // loop.
    try {
        reply(message);
    } catch (...) {
    }
}

Json rtc_refusal() {
    return Json{{"t", "rtc"}, {"sdp", ""}};
}

// "for" names the offer answered, so that the phone never applies an answer to an older offer.
Json rtc_answer(const std::string& sdp, const std::string& offer) {
    return Json{{"t", "rtc"}, {"sdp", sdp}, {"for", offer_digest(offer)}};
}

} // namespace

Direct::Direct(control::SessionHandler handler, LogFn log, std::vector<std::string> stun)
    : handler_(std::move(handler)), log_(std::move(log)), stun_(std::move(stun)),
      loop_(std::make_shared<EventLoop>()), worker_([this] { _worker(); }) {}

// Peers are taken from the table and closed on the loop, waiting for that; then the worker is told
// to stop and joined, leaving queued work unhandled; the loop stops last, because the closes need
// it.
Direct::~Direct() {
    std::vector<Entry> all;
    {
        std::lock_guard lock(peers_mutex_);
        all.swap(peers_);
    }
    loop_->run([&all] {
        for (auto& entry : all)
            entry.peer->close();
    });
    {
        std::lock_guard lock(work_mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    worker_.join();
    loop_->stop();
}

void Direct::offer(const std::string& sdp, const Record& record, control::ReplyFn reply) {
    loop_->post([this, sdp, record, reply = std::move(reply)] { _answer(sdp, record, reply); });
}

void Direct::close(const Record& record) {
    // The entry leaves the table at once, but the close itself is posted to the loop thread.
    if (auto peer = take(record.get()))
        loop_->post([peer] { peer->close(); });
}

void Direct::close_all() {
    std::vector<Entry> all;
    {
        std::lock_guard lock(peers_mutex_);
        all.swap(peers_);
    }
    for (auto& entry : all)
        loop_->post([peer = entry.peer] { peer->close(); });
}

void Direct::_answer(const std::string& sdp, const Record& record, const control::ReplyFn& reply) {
    // Runs on the loop thread. A record has one peer at most, so a new offer closes the previous
    // one; then the oldest peers are closed until fewer than MAX_PEERS remain, leaving at most
    // MAX_PEERS after the push.
    if (auto previous = take(record.get()))
        previous->close();
    while (auto oldest = take_oldest_if_full())
        oldest->close();
    auto peer = std::make_shared<Peer>(loop_, events_for(record));
    {
        std::lock_guard lock(peers_mutex_);
        peers_.push_back({record.get(), peer});
    }
    // Only a weak pointer waits on the lookup: if the peer was closed or replaced meanwhile,
    // nothing is answered and this offer gets no reply.
    std::weak_ptr<Peer> weak = peer;
    StunLookup::start(*loop_, stun_, STUN_RESOLVE_TIMEOUT,
                      [this, sdp, reply, weak](const StunUri& stun) {
                          if (auto alive = weak.lock(); alive && !alive->closed())
                              answer_with(sdp, reply, alive, stun);
                      });
}

void Direct::answer_with(const std::string& sdp, const control::ReplyFn& reply,
                         const std::shared_ptr<Peer>& peer, const StunUri& stun) {
    std::weak_ptr<Peer> weak = peer;
    peer->answer(
        sdp, stun,
        [reply, sdp](const std::string& answer) { deliver(reply, rtc_answer(answer, sdp)); },
        [this, weak, reply](const std::exception& error) {
            if (auto alive = weak.lock())
                refuse(error, alive, reply);
        });
}

void Direct::refuse(const std::exception& error, const std::shared_ptr<Peer>& peer,
                    const control::ReplyFn& reply) {
    log_("direct : invitation refusee (" + describe(error) + ")");
    forget(peer);
    peer->close();
    deliver(reply, rtc_refusal());
}

PeerEvents Direct::events_for(const Record& record) {
    PeerEvents events;
    // A phone may add a channel that drops what it loses, for motion that the next message makes
    // good: what it sends there drives like the rest, but notices go only where they arrive.
    events.open = [this, record](const std::shared_ptr<Channel>& channel) {
        // Only a reliable channel becomes the record's dc_send.
        if (!channel->reliable())
            return;
        record->set_dc_send(ChannelSender{channel});
        log_("liaison directe ouverte");
    };
    events.message = [this, record](const std::shared_ptr<Channel>& channel, Json message) {
        // Each message marks the record as reached directly. Replies to a reliable channel go back
        // on it, and it becomes dc_send; replies to a lossy one go to whatever dc_send holds when
        // the reply is sent, and to the lossy channel only when it holds none.
        control::ReplyFn sender = ChannelSender{channel};
        record->set_via("direct");
        if (channel->reliable())
            record->set_dc_send(sender);
        else
            sender = [record, lossy = std::move(sender)](const Json& reply) {
                const control::ReplyFn notices = record->dc_send();
                (notices ? notices : lossy)(reply);
            };
        {
            std::lock_guard lock(work_mutex_);
            // With MAX_WORK messages queued, further ones are dropped silently.
            if (work_.size() >= MAX_WORK)
                return;
            work_.push_back({std::move(message), record, std::move(sender)});
        }
        work_ready_.notify_one();
    };
    events.close = [this, record](const std::shared_ptr<Channel>& channel) {
        if (!channel->reliable())
            return;
        // Clears dc_send only if it still sends on this channel; the sender of a newer reliable
        // channel stays.
        auto current = record->dc_send();
        auto* sender = current.target<ChannelSender>();
        if (sender && sender->sends_on(channel))
            record->set_dc_send(nullptr);
        log_("liaison directe fermee (le relais prend le relais)");
    };
    auto drop = [this](Peer& peer) {
        auto lost = peer.shared_from_this();
        forget(lost);
        lost->close(false);
    };
    events.lost = drop;
    events.impostor = [this, drop](Peer& peer) {
        log_("direct : liaison refusee (certificat du telephone autre que celui de l'offre)");
        drop(peer);
    };
    return events;
}

void Direct::forget(const std::shared_ptr<Peer>& peer) {
    std::lock_guard lock(peers_mutex_);
    // Matches by peer, so an entry that now holds a newer peer for the same record is kept.
    std::erase_if(peers_, [&](const Entry& entry) { return entry.peer == peer; });
}

// Found by the record's address and removed under the lock; the caller closes the returned peer
// outside it.
std::shared_ptr<Peer> Direct::take(const control::PhoneSession* key) {
    std::lock_guard lock(peers_mutex_);
    auto found = std::find_if(peers_.begin(), peers_.end(),
                              [&](const Entry& entry) { return entry.key == key; });
    if (found == peers_.end())
        return nullptr;
    auto peer = found->peer;
    peers_.erase(found);
    return peer;
}

std::shared_ptr<Peer> Direct::take_oldest_if_full() {
    std::lock_guard lock(peers_mutex_);
    if (peers_.size() < static_cast<std::size_t>(MAX_PEERS))
        return nullptr;
    auto peer = peers_.front().peer;
    peers_.erase(peers_.begin());
    return peer;
}

void Direct::_worker() {
    for (;;) {
        Work work;
        {
            std::unique_lock lock(work_mutex_);
            // Stopping wins even over queued work, which is then never handled.
            work_ready_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (stopping_)
                return;
            work = std::move(work_.front());
            work_.pop_front();
        }
        // Messages of every phone pass through this one thread in queue order; a failing handler
        // is logged and the next message goes on.
        try {
            handler_(work.message, work.record, work.reply);
        } catch (...) {
            log_("direct : erreur " + describe(std::current_exception()));
        }
    }
}

namespace {

// The elements a peer connection is built from, by the Debian package that brings them.
struct Needed {
    const char* package;
    std::vector<const char*> elements;
};

const std::vector<Needed> NEEDED = {
    {"gstreamer1.0-plugins-bad", {"webrtcbin", "dtlsenc", "dtlsdec", "sctpenc", "sctpdec"}},
    {"gstreamer1.0-nice", {"nicesrc", "nicesink"}},
    // What webrtcbin makes for itself, without which no channel ever opens.
    {"gstreamer1.0-plugins-good", {"rtpbin"}},
    {"gstreamer1.0-plugins-base", {"appsrc", "appsink"}},
};

// The package that is missing and why, or nothing when WebRTC can run here.
std::optional<std::pair<std::string, std::string>> missing_webrtc() {
    GError* error = nullptr;
    // GStreamer must start before elements can be looked up; if it cannot, the core library is
    // reported missing.
    if (!gst_init_check(nullptr, nullptr, &error)) {
        std::string text = error ? error->message : "GStreamer would not start";
        g_clear_error(&error);
        return std::pair{"libgstreamer1.0-0", describe(Error(ErrorKind::OS, text))};
    }
    for (const auto& need : NEEDED)
        for (const char* element : need.elements) {
            GstElementFactory* factory = gst_element_factory_find(element);
            // The first element not found, in the table's order, names the package reported.
            if (!factory)
                return std::pair{
                    need.package,
                    describe(Error(ErrorKind::OS, "no element \"" + std::string(element) + "\""))};
            gst_object_unref(factory);
        }
    return std::nullopt;
}

} // namespace

std::unique_ptr<Direct> make(control::SessionHandler handler, LogFn log,
                             std::vector<std::string> stun) {
    if (auto missing = missing_webrtc()) {
        log("liaison directe indisponible (paquet " + missing->first +
            " absent : " + missing->second.substr(0, 300) + ") : relais seulement");
        return nullptr;
    }
    return std::make_unique<Direct>(std::move(handler), std::move(log), std::move(stun));
}

} // namespace sorvanel::rtc
