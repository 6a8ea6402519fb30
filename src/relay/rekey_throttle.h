#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

namespace sorvanel::relay {

// Decides whether a session id that no box opens is sent a "rekey": each id at most once per
// interval, and all ids together at most `cap` times per window. Anyone on the broker can
// invent session ids, so neither bound may depend on how many there are: only the ids told
// within the window are remembered, and they leave in the order they were told.
class RekeyThrottle {
public:
    // The interval must not exceed the window, which is how long an id is remembered.
    RekeyThrottle(double interval, std::size_t cap, double window);

    // True when a "rekey" may go to this id now; it is then counted.
    bool allow(const std::string& sid, double now);

private:
    const double interval_;
    const std::size_t cap_;
    const double window_;
    std::unordered_map<std::string, double> last_;    // id -> when it was last told
    std::deque<std::pair<double, std::string>> told_; // the window's rekeys, oldest first
};

} // namespace sorvanel::relay
