#include "server/connection_pool.h"

#include "server/net.h"

#include <algorithm>

namespace sorvanel::server {

void Seat::touch() {
    if (entry_)
        entry_->last_use.store(pool_->next_use(), std::memory_order_relaxed);
}

void Seat::leave() {
    if (entry_)
        pool_->release(entry_.get());
    entry_.reset();
}

Seat ConnectionPool::admit(int fd, const std::string& address) {
    auto entry = std::unique_ptr<Seat::Entry>(new Seat::Entry{fd, address, {next_use()}});
    std::lock_guard lock(mutex_);
    const auto same_address = [&](const Seat::Entry* seated) { return seated->address == address; };
    if (static_cast<std::size_t>(std::count_if(seated_.begin(), seated_.end(), same_address)) >=
        max_per_address_)
        push_out_idlest(same_address);
    if (seated_.size() >= max_total_)
        push_out_idlest([](const Seat::Entry*) { return true; });
    seated_.push_back(entry.get());
    return Seat(*this, std::move(entry));
}

template <class Matches> void ConnectionPool::push_out_idlest(Matches matches) {
    auto idlest = seated_.end();
    for (auto it = seated_.begin(); it != seated_.end(); ++it)
        if (matches(*it) &&
            (idlest == seated_.end() || (*it)->last_use.load(std::memory_order_relaxed) <
                                            (*idlest)->last_use.load(std::memory_order_relaxed)))
            idlest = it;
    if (idlest == seated_.end())
        return;
    // Its socket stays open until its own thread gives the seat up, so the number is still
    // this connection's: the thread wakes to the end of the stream and closes it.
    net::shutdown_both((*idlest)->fd);
    seated_.erase(idlest);
}

void ConnectionPool::release(Seat::Entry* entry) {
    std::lock_guard lock(mutex_);
    std::erase(seated_, entry);
}

} // namespace sorvanel::server
