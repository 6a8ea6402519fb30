/*
 * Keeps recent rekeys in a queue ordered by time and a map of each id's latest time; allow expires
 * old entries first, then checks the id's interval and the cap.
 */
#include "relay/rekey_throttle.h"

namespace sorvanel::relay {

RekeyThrottle::RekeyThrottle(double interval, std::size_t cap, double window)
    : interval_(interval), cap_(cap), window_(window) {}

bool RekeyThrottle::allow(const std::string& sid, double now) {
    while (!told_.empty() && now - told_.front().first >= window_) {
        const auto& [at, old] = told_.front();
        // An id told again since keeps its newer time.
        if (auto last = last_.find(old); last != last_.end() && last->second == at)
            last_.erase(last);
        told_.pop_front();
    }
    // Example with interval 10, window 60, cap 3: ids told at 0, 5 and 8 refuse a new id at 20; at
    // 60 the first leaves.
    if (auto last = last_.find(sid); last != last_.end() && now - last->second < interval_)
        return false;
    if (told_.size() >= cap_)
        return false;
    told_.emplace_back(now, sid);
    last_[sid] = now;
    return true;
}

} // namespace sorvanel::relay
