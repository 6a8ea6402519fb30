/*
 * Draws six-digit pairing codes, checks the codes phones type and turns a right one into a new
 * token through Control. Pairing binds to the Control's STATE_LOCK, so pairing and token changes
 * form one unit of work. PAIR holds the single code on offer with its waiting requesters and wrong
 * tries, while WrongCodeBudget counts wrong codes across every code and requester; once it is
 * spent, pair_start and pair_confirm refuse until reopen.
 */
#include "control/pairing.h"

#include "common/secure.h"

#include <algorithm>
#include <cstdio>

namespace sorvanel::control {

namespace {

// value stays below CODE_RANGE, so six digits and the terminator fit in the buffer; 42 gives
// "000042".
std::string six_digits(std::uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value));
    return text;
}

// True when the wait set is empty or holds only who.
bool nobody_else_waits(const PairRecord& pair, const std::string& who) {
    return std::all_of(pair.wait.begin(), pair.wait.end(),
                       [&who](const std::string& waiting) { return waiting == who; });
}

} // namespace

// A number loses its leading zeros: 42 gives "42", which never equals a six-digit code such as
// "000042".
std::optional<std::string> typed_code_text(const Json& typed) {
    if (typed.is_string())
        return typed.get<std::string>();
    if (typed.is_number_integer())
        return typed.dump();
    return std::nullopt;
}

WrongCodeBudget::WrongCodeBudget(double full, double refill, double now)
    : full_(full), refill_(refill), left_(full), at_(now) {}

// at_ moves on even while closed, so time spent closed is never counted later. With full 30,
// refill 3600 and 10 left, two hours later 12 are left.
void WrongCodeBudget::refill(double now) {
    // Nothing comes back while closed: waiting must not reopen pairing to a patient attacker.
    if (!closed_)
        left_ = std::min(full_, left_ + std::max(0.0, now - at_) / refill_);
    at_ = now;
}

bool WrongCodeBudget::closed(double now) {
    refill(now);
    return closed_;
}

bool WrongCodeBudget::spend(double now) {
    refill(now);
    left_ -= 1;
    // Closes as soon as less than one whole wrong code is left: 1.5 becomes 0.5 and closes.
    closed_ = left_ < 1;
    return closed_;
}

void WrongCodeBudget::give_back(int count) {
    left_ = std::min(full_, left_ + count);
}

void WrongCodeBudget::reopen(double now) {
    left_ = full_;
    closed_ = false;
    at_ = now;
}

Pairing::Pairing(Control& control, UiQueue& gui, const Clock& clock, LogFn log)
    : STATE_LOCK(control.STATE_LOCK), control_(control), gui_(gui), clock_(clock),
      log_(std::move(log)), budget_(WRONG_CODES, WRONG_CODE_BACK, clock.wall()) {}

bool Pairing::pair_start(const std::string& who) {
    return pair_start(StateGuard(STATE_LOCK), who);
}

bool Pairing::pair_start(const StateGuard&, const std::string& who) {
    const double now = clock_.wall();
    // The screen was told when pairing closed; telling it again at each refusal would let any
    // phone on the network bring the notice back until the user clicks it away.
    if (budget_.closed(now))
        return false;
    // Another requester joins a live code instead of replacing it: a code ending at 100, joined at
    // 90, now ends at 150.
    if (PAIR.code && now < PAIR.until && !nobody_else_waits(PAIR, who)) {
        PAIR.wait.insert(who);
        PAIR.until = std::max(PAIR.until, now + PAIR_JOIN);
        gui_.put("code", *PAIR.code);
        return true;
    }
    // Within PAIR_DRAW_GAP of the last draw, this answers true and keeps whatever code is there,
    // or none.
    if (now - PAIR.last < PAIR_DRAW_GAP)
        return true;
    // A fresh code resets the per-code tries and the total, but the budget keeps its count.
    PAIR.code = six_digits(secure_random_below(CODE_RANGE));
    PAIR.until = now + PAIR_TTL;
    PAIR.last = now;
    PAIR.wait = {who};
    PAIR.tries.clear();
    PAIR.bad = 0;
    gui_.put("code", *PAIR.code);
    gui_.put("scanned");
    return true;
}

void Pairing::pair_cancel(const std::optional<std::string>& who) {
    pair_cancel(StateGuard(STATE_LOCK), who);
}

void Pairing::pair_cancel(const StateGuard&, const std::optional<std::string>& who) {
    if (who) {
        PAIR.wait.erase(*who);
        // While others still wait, the code stays on screen for them.
        if (!PAIR.wait.empty())
            return;
    }
    PAIR.code.reset();
    PAIR.wait.clear();
    gui_.put("hide_code");
}

std::optional<std::string> Pairing::pair_confirm(const Json& typed, const std::string& who) {
    return pair_confirm(StateGuard(STATE_LOCK), typed, who);
}

std::optional<std::string> Pairing::pair_confirm(const StateGuard& guard, const Json& typed,
                                                 const std::string& who) {
    const double now = clock_.wall();
    if (budget_.closed(now))
        return std::nullopt;
    // An expired or absent code is cleared for everybody and the overlay is hidden.
    if (!PAIR.code || now > PAIR.until) {
        pair_cancel(guard);
        return std::nullopt;
    }
    auto tried = PAIR.tries.find(who);
    // A requester out of tries is refused without spending the budget, while others may still try
    // the same code.
    if (tried != PAIR.tries.end() && tried->second >= PAIR_TRIES)
        return std::nullopt;
    const std::optional<std::string> text = typed_code_text(typed);
    if (text && equal_constant_time(*text, *PAIR.code)) {
        // This requester's wrong tries go back to the budget before its count is erased.
        budget_.give_back(tried == PAIR.tries.end() ? 0 : tried->second);
        PAIR.tries.erase(who);
        pair_cancel(guard);
        std::string token = control_.add_new_token(guard);
        control_.save_tokens(guard, true);
        log_("telephone appaire");
        gui_.put("paired");
        return token;
    }
    // A value that is neither a string nor a whole number also lands here and counts as wrong.
    const int mine = ++PAIR.tries[who];
    ++PAIR.bad;
    if (budget_.spend(now)) {
        log_("trop de codes faux : appairage bloque jusqu'a une action sur l'ordinateur");
        pair_cancel(guard);
        gui_.put("pair_closed");
        return std::nullopt;
    }
    // The code stays for others unless all requesters together reached PAIR_BAD; a lone requester
    // reaching PAIR_TRIES ends it.
    if (PAIR.bad >= PAIR_BAD || (mine >= PAIR_TRIES && nobody_else_waits(PAIR, who)))
        pair_cancel(guard);
    return std::nullopt;
}

bool Pairing::closed() {
    return closed(StateGuard(STATE_LOCK));
}

bool Pairing::closed(const StateGuard&) {
    return budget_.closed(clock_.wall());
}

void Pairing::reopen() {
    StateGuard guard(STATE_LOCK);
    const double now = clock_.wall();
    if (!budget_.closed(now))
        return;
    budget_.reopen(now);
    log_("appairage rouvert depuis l'ordinateur");
}

bool Pairing::expire_code() {
    StateGuard guard(STATE_LOCK);
    // Clears the code without sending hide_code; the host uses the answer to close the overlay.
    if (PAIR.code && clock_.wall() > PAIR.until)
        PAIR.code.reset();
    return PAIR.code.has_value();
}

} // namespace sorvanel::control
