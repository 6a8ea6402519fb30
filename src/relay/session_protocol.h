#pragma once

#include "common/clock.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "common/ui_queue.h"
#include "control/control.h"
#include "control/pairing.h"
#include "control/phone_session.h"
#include "playback/playback.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace sorvanel::relay {

// Hands a phone's WebRTC offer to the direct link, which answers later through reply. False
// when the program has no direct link (none built, switched off, or not available).
using OfferFn =
    std::function<bool(const std::string& sdp, const std::shared_ptr<control::PhoneSession>& record,
                       const control::ReplyFn& reply)>;

struct SessionServices {
    control::Control& control;
    control::Pairing& pairing;
    playback::Playback& playback;
    UiQueue& gui;
    const Clock& clock;
    LogFn log;
    std::string name; // the computer's display name
    OfferFn offer;    // empty: no direct link in this program
};

// The messages of a phone that reaches the computer through the relay or the direct link,
// after the transport has opened them and dropped replays. Pairing travels inside the phone's
// encrypted session, and wrong codes sent from the internet have a lockout of their own.
class SessionProtocol {
public:
    static constexpr int RELAY_MAX_FAILS = 10;     // wrong codes from the internet ...
    static constexpr double RELAY_FAIL_SPAN = 900; // ... within this many seconds lock it
    static constexpr double NACK_GAP = 2;          // {"auth": false} at most this often
    static constexpr double CODE_REPLAY = 30;      // a repeated good code gets its token again
    static constexpr std::size_t MAX_SDP = 20000;  // characters of an offer

    explicit SessionProtocol(SessionServices services);

    SessionProtocol(const SessionProtocol&) = delete;
    SessionProtocol& operator=(const SessionProtocol&) = delete;

    // Errors from malformed commands are thrown to the transport, which logs them.
    void relay_message(const Json& message, const std::shared_ptr<control::PhoneSession>& record,
                       const control::ReplyFn& reply);

    // The notice route of a phone authenticated here: its data channel while one is open,
    // else the path it spoke on. The record is read at every notice.
    static control::ReplyFn best_route(std::shared_ptr<control::PhoneSession> record,
                                       control::ReplyFn reply);

    bool relay_locked();
    void unlock_relay();
    // A new QR key lifts the lockout together with the tokens it made worthless.
    void clear_fails(const control::StateGuard&);

    // Pairing attempts are counted by this: stable for the record's life, distinct between
    // records that exist at the same time.
    static std::string requester(const control::PhoneSession& record);

    // Guarded by STATE_LOCK: times of wrong codes that were really compared.
    std::deque<double> RELAY_FAILS;

private:
    void _array(const Json& message, const std::shared_ptr<control::PhoneSession>& record,
                const control::ReplyFn& reply);
    void _cumulative(const Json& message, double x, double y, const std::string& token,
                     control::PhoneSession& record, const control::ReplyFn& reply);
    void _nack(control::PhoneSession& record, const control::ReplyFn& reply);
    void _object(const Json& message, const std::shared_ptr<control::PhoneSession>& record,
                 const control::ReplyFn& reply);
    void _take(control::PhoneSession& record, const control::ReplyFn& reply);
    void _pair_confirm(const Json& message, const std::shared_ptr<control::PhoneSession>& record,
                       const control::ReplyFn& reply);
    void _token(const Json& token, const std::shared_ptr<control::PhoneSession>& record,
                const control::ReplyFn& reply);
    void _rtc(const Json& message, const std::shared_ptr<control::PhoneSession>& record,
              const control::ReplyFn& reply);
    void _direct(control::PhoneSession& record, const control::ReplyFn& reply);
    bool _locked(const control::StateGuard&, double now);
    // An authenticated session acts only while its token still exists: a phone disconnected
    // from the computer keeps its session open, but not what its pairing gave it.
    bool _paired(const control::StateGuard&, control::PhoneSession& record);

    SessionServices services_;
};

} // namespace sorvanel::relay
