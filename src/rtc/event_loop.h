#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace sorvanel::rtc {

// A GLib main loop on a thread of its own. Every WebRTC operation and event of the direct link
// runs here, so webrtcbin's own threads only ever post and never wait.
class EventLoop {
public:
    using Task = std::function<void()>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Runs the task on the loop thread after every task posted before it. Any thread; never
    // blocks. Tasks posted after stop are dropped.
    void post(Task task);
    // Runs the task on the loop thread and waits for it. Never from the loop thread itself.
    void run(Task task);
    // Ends the loop thread; tasks still waiting are dropped. Never from the loop thread.
    void stop();

    bool on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // The context that the loop thread runs, its thread-default: GLib operations started there
    // call back there.
    GMainContext* context() const { return context_; }

private:
    static gboolean drain(gpointer self);

    GMainContext* context_;
    GMainLoop* loop_;
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool scheduled_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

// A callback of the loop thread after a delay, once or repeatedly; gone with this object.
// Made, fired and destroyed on the loop thread only.
class Timer {
public:
    Timer(EventLoop& loop, double seconds, bool repeat, std::function<void()> fire);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    static gboolean tick(gpointer self);

    GSource* source_;
    bool repeat_;
    std::function<void()> fire_;
};

} // namespace sorvanel::rtc
