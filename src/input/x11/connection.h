#pragma once

#include "input/turn_lock.h"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sorvanel::input::x11 {

// One connection to the X server. Xlib must not be used from two threads at once on one
// Display, so every user holds lock() for the whole of an operation; a thread that needs to
// block (the watch) opens a connection of its own.
//
// Protocol errors on our connections are collected instead of ending the process (Xlib's
// default), and a server that goes away marks the connection lost instead of exiting.
class Connection {
public:
    // An empty name means the DISPLAY variable. Fails with the reason the server is out of reach.
    explicit Connection(const std::string& name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::unique_lock<std::mutex> lock() { return turns_.lock(); }
    // Between two parts of a long operation: the threads waiting for the connection go first.
    void let_waiting_in(std::unique_lock<std::mutex>& held) { turns_.let_waiting_in(held); }
    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    // The name it connected to, for a second connection to the same server.
    std::string name() const { return DisplayString(display_); }

    // Fails once the server has gone away. Call with the lock held.
    void check_alive() const;
    // Cached: the atoms of one connection never change. Call with the lock held.
    Atom atom(const char* name);

    // Sends what is queued, waits for the server, and returns the first protocol error code
    // since the previous call (0 when none). Call with the lock held.
    int sync_errors();

private:
    static void on_lost(Display* display, void* lost);

    Display* display_ = nullptr;
    TurnLock turns_;
    std::atomic<bool> lost_{false};
    std::unordered_map<std::string, Atom> atoms_;
};

} // namespace sorvanel::input::x11
