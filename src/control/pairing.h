#pragma once

#include "common/clock.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "common/ui_queue.h"
#include "control/control.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace sorvanel::control {

// The one pairing code that may be on screen, and who waits on it. Guarded by STATE_LOCK.
struct PairRecord {
    std::optional<std::string> code; // six digits
    double until = 0;
    double last = 0;
    std::set<std::string> wait;
    std::map<std::string, int> tries;
    int bad = 0;
};

// The typed value as the text to compare: a string unchanged, a whole number as its decimal
// digits; none for any other value, which matches no code.
std::optional<std::string> typed_code_text(const Json& typed);

// Wrong codes that pairing still takes, from every path and requester together. One comes back
// every `refill` seconds, up to `full`; once none is left, pairing stays closed however long it
// waits, until the person at the computer opens it again.
class WrongCodeBudget {
public:
    WrongCodeBudget(double full, double refill, double now);

    bool closed(double now);
    // One wrong code compared; true when it was the last one.
    bool spend(double now);
    // Wrong codes of a requester that then typed the right one: a person who mistyped.
    void give_back(int count);
    void reopen(double now);

private:
    void refill(double now);

    double full_;
    double refill_;
    double left_;
    double at_;
    bool closed_ = false;
};

// Six-digit codes shown on the computer's screen, typed on the phone, that turn into tokens.
// Requester identities: "ip:<address>", "relay:<hex>" or "local".
class Pairing {
public:
    static constexpr double PAIR_TTL = 180;    // life of a new code
    static constexpr double PAIR_JOIN = 60;    // a joining requester gets at least this much
    static constexpr double PAIR_DRAW_GAP = 2; // at most one new code this often
    static constexpr int PAIR_TRIES = 5;       // wrong attempts per requester and code
    static constexpr int PAIR_BAD = 15;        // wrong attempts in all that cancel the code
    static constexpr std::uint32_t CODE_RANGE = 1000000;
    // Any number of requesters together: a code is one in a million, so an attacker compares at
    // most 30 + 24 = 54 codes a day (1 chance in 18,500), and still under 1 in 10,000 on a day
    // when the person at the computer reopens pairing or restarts the program once.
    static constexpr int WRONG_CODES = 30;          // wrong codes before pairing closes
    static constexpr double WRONG_CODE_BACK = 3600; // one of them comes back each hour

    Pairing(Control& control, UiQueue& gui, const Clock& clock, LogFn log);

    Pairing(const Pairing&) = delete;
    Pairing& operator=(const Pairing&) = delete;

    std::mutex& STATE_LOCK; // the Control's
    PairRecord PAIR;        // guarded by STATE_LOCK

    // False while pairing is closed: no code is drawn, and the screen is not told again.
    bool pair_start(const std::string& who = "local");
    bool pair_start(const StateGuard&, const std::string& who = "local");

    // No requester: cancel for everybody.
    void pair_cancel(const std::optional<std::string>& who = std::nullopt);
    void pair_cancel(const StateGuard&, const std::optional<std::string>& who = std::nullopt);

    // The typed value as the phone sent it (a string or a number); a new token on success.
    std::optional<std::string> pair_confirm(const Json& typed, const std::string& who = "local");
    std::optional<std::string> pair_confirm(const StateGuard&, const Json& typed,
                                            const std::string& who = "local");

    // Closed after too many wrong codes, until the person at the computer reopens it.
    bool closed();
    bool closed(const StateGuard&);
    // The person at the computer acted: pairing takes a full budget of wrong codes again.
    void reopen();

    // The window host's periodic step: clears a code whose time is up. Answers whether a code
    // is still on offer, so that the host can close an overlay left without one.
    bool expire_code();

private:
    Control& control_;
    UiQueue& gui_;
    const Clock& clock_;
    LogFn log_;
    WrongCodeBudget budget_; // guarded by STATE_LOCK
};

} // namespace sorvanel::control
