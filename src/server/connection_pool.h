#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvanel::server {

class ConnectionPool;

// A connection's place among those that hold no token. The place is given up when the
// connection leaves the pool or goes, whichever comes first.
class Seat {
public:
    Seat() = default;
    Seat(Seat&& other) noexcept = default;
    Seat& operator=(Seat&& other) = delete;
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    ~Seat() { leave(); }

    // The connection is in use now: a request arrived.
    void touch();
    // The connection proved it belongs to a paired phone; nothing can push it out any more.
    void leave();

private:
    friend class ConnectionPool;
    struct Entry {
        int fd;
        std::string address;
        std::atomic<std::uint64_t> last_use;
    };
    Seat(ConnectionPool& pool, std::unique_ptr<Entry> entry)
        : pool_(&pool), entry_(std::move(entry)) {}

    ConnectionPool* pool_ = nullptr;
    std::unique_ptr<Entry> entry_;
};

// The connections that hold no token, capped in total and per address. A newcomer that would
// pass a cap first closes the connection of that address, or of all, that has gone unused the
// longest: a flood of silent sockets pushes out its own oldest ones and never bars the door to a
// phone, and the phone that drives is out of reach once its WebSocket authenticated.
class ConnectionPool {
public:
    ConnectionPool(std::size_t max_total, std::size_t max_per_address)
        : max_total_(max_total), max_per_address_(max_per_address) {}

    // fd must stay open until the seat is given up.
    Seat admit(int fd, const std::string& address);

private:
    friend class Seat;
    void release(Seat::Entry* entry);
    // Shuts the least recently used of the entries that match; its own thread then ends it.
    template <class Matches> void push_out_idlest(Matches matches);
    std::uint64_t next_use() { return uses_.fetch_add(1, std::memory_order_relaxed); }

    const std::size_t max_total_;
    const std::size_t max_per_address_;
    std::atomic<std::uint64_t> uses_{0};
    std::mutex mutex_;
    std::vector<Seat::Entry*> seated_; // guarded by mutex_
};

} // namespace sorvanel::server
