#pragma once

#include "input/turn_lock.h"

#include <wayland-client-core.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvanel::input::wayland {

// One connection to the compositor for the life of the backend, and the thread that reads
// its events: a client that stops reading is cut off once the socket fills, and window titles
// change all the time. Every use of the connection's objects holds the lock; listeners run
// with it held, on the reading thread.
class Session {
public:
    // An empty name means the WAYLAND_DISPLAY variable. Fails with the reason it cannot connect.
    explicit Session(const std::string& display_name);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    struct Global {
        std::uint32_t name;
        std::string interface;
        std::uint32_t version;
    };
    // The globals the compositor announced at connection.
    const std::vector<Global>& globals() const { return globals_; }
    // Binds the first global of that interface, at most at max_version; nullptr when absent.
    wl_proxy* bind(const wl_interface& interface, std::uint32_t max_version);
    // Every global of that interface.
    std::vector<wl_proxy*> bind_all(const wl_interface& interface, std::uint32_t max_version);
    // Waits for the compositor's answers to everything sent so far, before the reading thread
    // runs; used while setting up.
    void roundtrip();
    // Starts reading events on a thread of its own; before this, roundtrip() reads them.
    void start_reading();

    std::unique_lock<std::mutex> lock() { return turns_.lock(); }
    // Between two parts of a long operation: the threads waiting for the connection go first.
    void let_waiting_in(std::unique_lock<std::mutex>& held) { turns_.let_waiting_in(held); }
    // Sends what was queued; fails once the compositor has gone. Call with the lock held.
    void flush();
    // Waits with the lock held until done() holds, events being read meanwhile; false when the
    // deadline passed first.
    bool wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds deadline,
              const std::function<bool()>& done);
    // Waits until the compositor has answered everything sent before.
    bool sync(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds deadline);

private:
    void read_events();
    void check_alive();

    wl_display* display_;
    wl_proxy* registry_ = nullptr;
    std::vector<Global> globals_;
    TurnLock turns_;
    std::condition_variable dispatched_;
    int wake_[2] = {-1, -1};
    std::thread reader_;
};

} // namespace sorvanel::input::wayland
