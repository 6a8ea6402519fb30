#pragma once

#include "app/prefs.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/ui_queue.h"
#include "control/phone_session.h"
#include "control/reply.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvanel::control {

// The parts that `disconnect_all` reaches but that are built later, or only sometimes (the
// direct link, the smoother). An empty member means that part does not exist.
struct DisconnectHooks {
    std::function<void()> close_direct;   // closes every direct peer connection
    std::function<void()> clear_smoother; // abandons the rest of the gesture being played
    std::function<void()> release_all;    // lets go of the mouse buttons held by a drag
    // Runs a task on its own thread after a delay in seconds; empty = a detached sleeping thread.
    std::function<void(double, std::function<void()>)> run_later;
    // Lets go of the mouse buttons that phones other than this token's hold: it took control.
    std::function<void(const std::string& token)> release_all_but;
    // Closes or un-authenticates every session whose token is no longer paired: a disconnected
    // phone keeps no open door, whether or not it heeds "kicked". Called without STATE_LOCK.
    std::function<void()> forget_unpaired;
};

// The phone that controls the computer, and since when it last claimed.
struct ControlHolder {
    std::optional<std::string> token;
    double at = 0;
};

// The last movement of the real mouse. Written by the watch thread, read by the command
// threads and the smoother without STATE_LOCK, so it is one atomic value.
struct RealMouse {
    static constexpr double REAL_HOLD = 0.8; // phone motion is dropped this long after

    std::atomic<double> at{0.0};

    bool holds(double wall_now) const { return wall_now - at.load() < REAL_HOLD; }
};

struct DirectTicket {
    double issued = 0;
    std::string owner; // the token of the session that asked; the ticket lives no longer
};

// Paired phones' tokens, the phone in control, the routes of notices, the real mouse and the
// short-lived tickets that move a relay phone onto the local network.
//
// Every operation exists twice: one takes STATE_LOCK itself and sends its notices after
// releasing it; the other runs inside a caller's unit of work (it takes the caller's
// StateGuard) and leaves its notices in an Outbox that the caller delivers once it has let go
// of the lock.
class Control {
public:
    static constexpr double TOKEN_TTL = 7776000; // 90 days without use
    static constexpr double CONTROL_IDLE = 60;   // a silent holder loses control after this
    static constexpr double SAVE_GAP = 3600;     // refreshed last-use times reach the file hourly
    static constexpr double NOTICE_GAP = 1.5;    // "kicked" and "busy" per record
    static constexpr double TICKET_TTL = 60;     // a direct ticket's life
    static constexpr double DIRECT_CLOSE_DELAY = 0.8; // lets the "kicked" notice leave first
    static constexpr std::size_t MAX_TOKENS = 200;    // far beyond any household's phones
    static constexpr std::size_t MAX_TICKETS = 100;   // tickets live a minute; phones need one
    static constexpr std::size_t TOKEN_BYTES = 24;
    static constexpr std::size_t TICKET_BYTES = 18;

    // Reads the "tokens" member of the preferences.
    Control(app::Prefs& prefs, UiQueue& gui, const Clock& clock, LogFn log);

    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    std::mutex STATE_LOCK;
    StateGuard lock() { return StateGuard(STATE_LOCK); }

    // Guarded by STATE_LOCK.
    std::map<std::string, double> TOKENS; // token -> last use, wall clock
    double TOKENS_SAVED = 0;
    ControlHolder CONTROL;
    std::map<std::string, ReplyFn> NOTIFY;
    std::map<std::string, DirectTicket> DIRECT_TICKETS;

    // Outside STATE_LOCK.
    RealMouse REAL;

    // Set once main has built the parts they reach; safe to call at any time.
    void set_hooks(DisconnectHooks hooks);

    void save_tokens(bool force = false);
    void save_tokens(const StateGuard&, bool force = false);

    bool token_ok(const std::string& token);
    bool token_ok(const StateGuard&, const std::string& token);

    // Whether the token is paired at this moment: known and not expired. Unlike token_ok it
    // refreshes nothing; it is the check before every action that needs a paired phone.
    bool paired(const StateGuard&, const std::string& token);

    void notify(const std::string& token, const Json& notice);
    void notify(const StateGuard&, const std::string& token, const Json& notice, Outbox& out);

    bool claim(const std::string& token, bool force = false);
    bool claim(const StateGuard&, const std::string& token, bool force, Outbox& out);

    // An empty token stands for none.
    bool drive(const std::string& token, PhoneSession& record, const ReplyFn& reply);
    bool drive(const StateGuard&, const std::string& token, PhoneSession& record,
               const ReplyFn& reply, Outbox& out);

    // Takes STATE_LOCK itself; never call it while holding it.
    void disconnect_all();
    // What disconnecting does without telling the user: every phone is told "kicked" and
    // forgotten with its tickets, control and its sessions, and the mouse is freed first.
    // Returns how many phones were paired. Takes STATE_LOCK itself. In the background, the
    // notices (each may wait seconds on a slow phone) and the closing of the sessions go on
    // after it returns: the window thread asks for that.
    enum class Notices { Now, Background };
    std::size_t drop_all_phones(Notices notices = Notices::Now);
    void inp_release();
    // When the real mouse takes over from resting, the buttons phones hold go up.
    void real_moved();
    // Whether the phone holding token is still paired and in control: what a text or a click
    // needs. The real mouse does not stop them, unlike a press: keys go to the focused window
    // wherever the pointer is, and a hand moving the mouse aside is no sign of taking the
    // computer back. Takes STATE_LOCK itself.
    bool drives(const std::string& token);
    // Whether the phone holding token may press a mouse button now: it drives, and the real
    // mouse is at rest. Takes STATE_LOCK itself.
    bool may_press(const std::string& token);

    // The owner is the asking session's token. Empty when it is not paired: a ticket is worth
    // a token, so only a paired phone gets one.
    std::string issue_ticket(const std::string& owner);
    std::string issue_ticket(const StateGuard&, const std::string& owner);

    std::optional<std::string> redeem_ticket(const std::string& ticket);
    std::optional<std::string> redeem_ticket(const StateGuard&, const std::string& ticket);

    // A fresh token with last use now, added to TOKENS (not saved: the caller saves it).
    std::string add_new_token(const StateGuard&);

private:
    // Drops the tokens unused for TOKEN_TTL, and with every token that goes, its tickets.
    void _sweep(const StateGuard&, double now);
    void _drop_orphan_tickets(const StateGuard&);

    app::Prefs& prefs_;
    UiQueue& gui_;
    const Clock& clock_;
    LogFn log_;
    DisconnectHooks hooks_; // guarded by STATE_LOCK
};

} // namespace sorvanel::control
