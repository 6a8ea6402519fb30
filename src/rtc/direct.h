#pragma once

#include "common/errors.h"
#include "control/phone_session.h"
#include "rtc/event_loop.h"
#include "rtc/peer.h"
#include "rtc/stun.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace sorvanel::rtc {

// The direct link: answers the WebRTC offers of phones already authenticated through the relay
// and hands what arrives on their data channels to the relay's session handler, on the same
// session record. One peer connection per session record, MAX_PEERS at most.
class Direct {
public:
    // stun: "host:port" texts; the first that resolves in time serves every peer connection.
    Direct(control::SessionHandler handler, LogFn log,
           std::vector<std::string> stun = DEFAULT_STUN);
    // Closes every peer connection and ends both threads. The program's link lives as long as
    // the process and is never destroyed.
    ~Direct();
    Direct(const Direct&) = delete;
    Direct& operator=(const Direct&) = delete;

    // Answers the phone's offer later, through reply: {"t":"rtc","sdp":answer}, or an empty
    // "sdp" when the offer cannot be answered. Returns at once.
    void offer(const std::string& sdp, const std::shared_ptr<control::PhoneSession>& record,
               control::ReplyFn reply);
    // Closes the record's peer connection, if any; the closing itself happens on the loop.
    void close(const std::shared_ptr<control::PhoneSession>& record);
    void close_all();

private:
    using Record = std::shared_ptr<control::PhoneSession>;
    struct Entry {
        control::PhoneSession* key;
        std::shared_ptr<Peer> peer;
    };
    struct Work {
        Json message;
        Record record;
        control::ReplyFn reply;
    };

    void _answer(const std::string& sdp, const Record& record, const control::ReplyFn& reply);
    void answer_with(const std::string& sdp, const control::ReplyFn& reply,
                     const std::shared_ptr<Peer>& peer, const StunUri& stun);
    void refuse(const std::exception& error, const std::shared_ptr<Peer>& peer,
                const control::ReplyFn& reply);
    PeerEvents events_for(const Record& record);
    // Removes the entry if it still maps its record to this peer; the caller closes the peer.
    void forget(const std::shared_ptr<Peer>& peer);
    std::shared_ptr<Peer> take(const control::PhoneSession* key);
    std::shared_ptr<Peer> take_oldest_if_full();
    void _worker();

    control::SessionHandler handler_;
    LogFn log_;
    std::vector<std::string> stun_;
    std::shared_ptr<EventLoop> loop_;

    std::mutex peers_mutex_;   // the peer-table lock
    std::vector<Entry> peers_; // oldest first

    std::mutex work_mutex_;
    std::condition_variable work_ready_;
    std::deque<Work> work_;
    bool stopping_ = false;
    std::thread worker_;
};

// The direct link, or null after logging why when this system lacks the WebRTC elements: the
// program then goes on with the relay alone.
std::unique_ptr<Direct> make(control::SessionHandler handler, LogFn log,
                             std::vector<std::string> stun = DEFAULT_STUN);

} // namespace sorvanel::rtc
