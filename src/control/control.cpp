#include "control/control.h"

#include "common/encoding.h"
#include "common/secure.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace sorvanel::control {

namespace {

const Json KICKED = {{"t", "kicked"}};
const Json TAKEN = {{"t", "taken"}};
const Json BUSY = {{"t", "busy"}};
const Json FREE = {{"t", "free"}};

// The registry expects an object of numbers; anything else in the file is not a token.
std::map<std::string, double> tokens_from(const Json& stored) {
    std::map<std::string, double> tokens;
    if (!stored.is_object())
        return tokens;
    for (const auto& [token, last_use] : stored.items())
        if (last_use.is_number())
            tokens[token] = last_use.get<double>();
    return tokens;
}

void after_delay(double seconds, std::function<void()> task) {
    std::thread([seconds, task = std::move(task)] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        task();
    }).detach();
}

// Parts that are only being torn down: nothing they raise matters to the caller.
void quietly(const std::function<void()>& step) {
    if (!step)
        return;
    try {
        step();
    } catch (...) {
    }
}

} // namespace

Control::Control(app::Prefs& prefs, UiQueue& gui, const Clock& clock, LogFn log)
    : prefs_(prefs), gui_(gui), clock_(clock), log_(std::move(log)) {
    Json all = prefs_.prefs();
    if (all.contains("tokens"))
        TOKENS = tokens_from(all["tokens"]);
}

void Control::set_hooks(DisconnectHooks hooks) {
    auto guard = lock();
    hooks_ = std::move(hooks);
}

void Control::save_tokens(bool force) {
    save_tokens(lock(), force);
}

void Control::save_tokens(const StateGuard&, bool force) {
    const double now = clock_.wall();
    if (!force && now - TOKENS_SAVED < SAVE_GAP)
        return;
    TOKENS_SAVED = now;
    Json stored = Json::object();
    for (const auto& [token, last_use] : TOKENS)
        stored[token] = last_use;
    prefs_.set_pref("tokens", stored);
}

bool Control::token_ok(const std::string& token) {
    return token_ok(lock(), token);
}

bool Control::token_ok(const StateGuard& guard, const std::string& token) {
    const double now = clock_.wall();
    _sweep(guard, now);
    auto found = token.empty() ? TOKENS.end() : TOKENS.find(token);
    if (found == TOKENS.end())
        return false;
    found->second = now;
    save_tokens(guard, false);
    return true;
}

bool Control::paired(const StateGuard& guard, const std::string& token) {
    _sweep(guard, clock_.wall());
    return !token.empty() && TOKENS.contains(token);
}

void Control::_sweep(const StateGuard& guard, double now) {
    if (std::erase_if(TOKENS, [now](const auto& entry) { return now - entry.second > TOKEN_TTL; }))
        _drop_orphan_tickets(guard);
}

void Control::_drop_orphan_tickets(const StateGuard&) {
    std::erase_if(DIRECT_TICKETS,
                  [this](const auto& entry) { return !TOKENS.contains(entry.second.owner); });
}

void Control::notify(const std::string& token, const Json& notice) {
    Outbox out;
    notify(lock(), token, notice, out);
    out.deliver();
}

void Control::notify(const StateGuard&, const std::string& token, const Json& notice, Outbox& out) {
    auto route = NOTIFY.find(token);
    if (route != NOTIFY.end())
        out.add(route->second, notice);
}

bool Control::claim(const std::string& token, bool force) {
    Outbox out;
    bool granted;
    {
        auto guard = lock();
        granted = claim(guard, token, force, out);
    }
    out.deliver();
    return granted;
}

bool Control::claim(const StateGuard& guard, const std::string& token, bool force, Outbox& out) {
    const double now = clock_.wall();
    if (token.empty() || !TOKENS.contains(token))
        return false;
    const auto& holder = CONTROL.token;
    const bool holder_known = holder && TOKENS.contains(*holder);
    const bool granted =
        holder == token || !holder_known || force || now - CONTROL.at > CONTROL_IDLE;
    if (!granted)
        return false;
    if (holder_known && *holder != token) {
        notify(guard, *holder, TAKEN, out);
        log_("un autre telephone prend la main");
    }
    if (holder != token && hooks_.release_all_but)
        out.run([release = hooks_.release_all_but, token] { release(token); });
    CONTROL.token = token;
    CONTROL.at = now;
    return true;
}

bool Control::drive(const std::string& token, PhoneSession& record, const ReplyFn& reply) {
    Outbox out;
    bool allowed;
    {
        auto guard = lock();
        allowed = drive(guard, token, record, reply, out);
    }
    out.deliver();
    return allowed;
}

bool Control::drive(const StateGuard& guard, const std::string& token, PhoneSession& record,
                    const ReplyFn& reply, Outbox& out) {
    const double now = clock_.wall();
    if (token.empty() || !TOKENS.contains(token)) {
        if (now - record.kick_at > NOTICE_GAP) {
            record.kick_at = now;
            out.add(reply, KICKED);
        }
        return false;
    }
    if (claim(guard, token, false, out)) {
        if (record.held) {
            record.held = false;
            out.add(reply, FREE);
        }
        return true;
    }
    if (now - record.busy_at > NOTICE_GAP) {
        record.busy_at = now;
        record.held = true;
        out.add(reply, BUSY);
    }
    return false;
}

void Control::disconnect_all() {
    const std::size_t count = drop_all_phones();
    log_("telephones deconnectes depuis l'ordinateur (" + std::to_string(count) + ")");
    gui_.put("toast", "TÉLÉPHONE DÉCONNECTÉ");
}

std::size_t Control::drop_all_phones(Notices notices) {
    Outbox out;
    std::size_t count;
    DisconnectHooks hooks;
    {
        auto guard = lock();
        count = TOKENS.size();
        for (const auto& [token, last_use] : TOKENS)
            notify(guard, token, KICKED, out);
        TOKENS.clear();
        _drop_orphan_tickets(guard);
        save_tokens(guard, true);
        NOTIFY.clear();
        CONTROL = ControlHolder{};
        hooks = hooks_;
    }
    // The computer is the user's again before any notice leaves: a notice may wait seconds on a
    // slow phone, a held button or a gesture still playing may not.
    quietly(hooks.clear_smoother);
    quietly(hooks.release_all);
    auto run_later = hooks.run_later ? hooks.run_later : after_delay;
    auto tell_and_close = [out = std::make_shared<Outbox>(std::move(out)),
                           forget = hooks.forget_unpaired] {
        out->deliver();
        quietly(forget);
    };
    if (notices == Notices::Background)
        run_later(0, tell_and_close);
    else
        tell_and_close();
    if (hooks.close_direct)
        run_later(DIRECT_CLOSE_DELAY, [close = hooks.close_direct] { quietly(close); });
    return count;
}

void Control::inp_release() {
    std::function<void()> release;
    {
        auto guard = lock();
        release = hooks_.release_all;
    }
    quietly(release);
}

void Control::real_moved() {
    const double now = clock_.wall();
    const double before = REAL.at.exchange(now);
    // While the hand keeps moving, may_press refuses new presses: letting go once is enough.
    if (now - before < RealMouse::REAL_HOLD)
        return;
    std::function<void()> release;
    {
        auto guard = lock();
        release = hooks_.release_all;
    }
    quietly(release);
}

bool Control::drives(const std::string& token) {
    auto guard = lock();
    return paired(guard, token) && CONTROL.token == token;
}

bool Control::may_press(const std::string& token) {
    return drives(token) && !REAL.holds(clock_.wall());
}

std::string Control::issue_ticket(const std::string& owner) {
    return issue_ticket(lock(), owner);
}

std::string Control::issue_ticket(const StateGuard& guard, const std::string& owner) {
    if (!paired(guard, owner))
        return "";
    const double now = clock_.wall();
    std::erase_if(DIRECT_TICKETS,
                  [now](const auto& entry) { return now - entry.second.issued > TICKET_TTL; });
    if (DIRECT_TICKETS.size() >= MAX_TICKETS)
        DIRECT_TICKETS.erase(std::min_element(
            DIRECT_TICKETS.begin(), DIRECT_TICKETS.end(),
            [](const auto& a, const auto& b) { return a.second.issued < b.second.issued; }));
    std::string ticket = base64url_encode(secure_random_bytes(TICKET_BYTES));
    DIRECT_TICKETS[ticket] = DirectTicket{now, owner};
    return ticket;
}

std::optional<std::string> Control::redeem_ticket(const std::string& ticket) {
    return redeem_ticket(lock(), ticket);
}

std::optional<std::string> Control::redeem_ticket(const StateGuard& guard,
                                                  const std::string& ticket) {
    if (ticket.empty())
        return std::nullopt;
    auto found = DIRECT_TICKETS.find(ticket);
    if (found == DIRECT_TICKETS.end())
        return std::nullopt;
    const DirectTicket issued = found->second;
    DIRECT_TICKETS.erase(found);
    if (clock_.wall() - issued.issued > TICKET_TTL || !paired(guard, issued.owner))
        return std::nullopt;
    std::string token = add_new_token(guard);
    save_tokens(guard, true);
    if (CONTROL.token == issued.owner)
        CONTROL.token = token;
    log_("telephone passe en direct (ticket)");
    return token;
}

std::string Control::add_new_token(const StateGuard& guard) {
    // A paired phone may redeem tickets without end: the table must not grow with it. A file
    // from elsewhere may already hold more; it comes back to the bound here.
    while (TOKENS.size() >= MAX_TOKENS) {
        const auto oldest =
            std::min_element(TOKENS.begin(), TOKENS.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        NOTIFY.erase(oldest->first);
        TOKENS.erase(oldest);
        _drop_orphan_tickets(guard);
        log_("trop de telephones appaires : le moins utilise est oublie");
    }
    std::string token = base64url_encode(secure_random_bytes(TOKEN_BYTES));
    TOKENS[token] = clock_.wall();
    return token;
}

} // namespace sorvanel::control
