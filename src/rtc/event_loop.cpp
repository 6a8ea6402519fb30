/*
 * Runs tasks and timers on a GLib main loop owned by a thread of its own. post queues tasks under
 * a mutex and keeps at most one idle source attached to the loop's context; that source's drain
 * runs the whole batch in order. run waits on a promise set by its posted task, and stop drops
 * what is queued before quitting and joining the thread.
 */
#include "rtc/event_loop.h"

#include <future>

namespace sorvanel::rtc {

namespace {

// A failure must not unwind into GLib's C frames; each task logs its own failures, so what
// reaches here has nowhere to go.
template <typename Task> void run_guarded(Task& task) {
    try {
        task();
    } catch (...) {
    }
}

} // namespace

EventLoop::EventLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

EventLoop::~EventLoop() {
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void EventLoop::post(Task task) {
    std::lock_guard lock(mutex_);
    if (stopped_)
        return;
    tasks_.push_back(std::move(task));
    // An idle source already attached will pick this task up, so one source serves every task
    // posted before it drains.
    if (scheduled_)
        return;
    scheduled_ = true;
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, &EventLoop::drain, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
}

gboolean EventLoop::drain(gpointer self) {
    auto* loop = static_cast<EventLoop*>(self);
    std::deque<Task> batch;
    {
        std::lock_guard lock(loop->mutex_);
        batch.swap(loop->tasks_);
        // Reset before the batch runs, so a task posted by a running task attaches a fresh source
        // and runs after this batch.
        loop->scheduled_ = false;
    }
    for (auto& task : batch)
        run_guarded(task);
    return G_SOURCE_REMOVE;
}

void EventLoop::run(Task task) {
    std::promise<void> done;
    post([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

void EventLoop::stop() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        // The dropped tasks are destroyed when this function returns, after the lock is released.
        dropped.swap(tasks_);
    }
    g_main_loop_quit(loop_);
    thread_.join();
}

Timer::Timer(EventLoop& loop, double seconds, bool repeat, std::function<void()> fire)
    : source_(g_timeout_source_new(static_cast<guint>(seconds * 1000))), repeat_(repeat),
      fire_(std::move(fire)) {
    g_source_set_callback(source_, &Timer::tick, this, nullptr);
    g_source_attach(source_, loop.context());
}

Timer::~Timer() {
    g_source_destroy(source_);
    g_source_unref(source_);
}

gboolean Timer::tick(gpointer self) {
    auto* timer = static_cast<Timer*>(self);
    bool repeat = timer->repeat_;
    // The callback may destroy this timer; nothing of it is read afterwards.
    run_guarded(timer->fire_);
    return repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

} // namespace sorvanel::rtc
