#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sorvanel::input::gnome {

// A remote-desktop session of the desktop's portal, asked for once and kept for the life of
// the process: the portal ends a session with the D-Bus connection that made it, and asks the
// user again for each new one. The question is asked on a thread of its own, since the user
// may take any time to answer; input sent before the answer is refused.
class PortalSession {
public:
    enum class State { Asking, Granted, Refused };
    // Called once, from the portal's thread, when the user has answered or the session ended.
    using AnswerFn = std::function<void(State, const std::string& reason)>;

    // Connects to the session bus; fails when the portal's remote-desktop interface is absent.
    PortalSession();
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // Starts asking; with_stream also asks for the screen, which absolute motion is relative to.
    void ask(bool with_stream, AnswerFn on_answer);
    State state() const;

    // Calls a Notify method of the portal's interface with the session and empty options put
    // before args (a tuple of the method's remaining arguments, floating or not). Fails unless
    // the session was granted.
    void notify(const char* method, GVariant* args);
    // The screen's stream, when the session has one.
    std::optional<std::uint32_t> stream() const;

private:
    void run(bool with_stream);
    // Calls a method that answers through a Request object and waits for that answer.
    GVariant* request(const char* interface, const char* method, GVariant* args,
                      const std::string& token);
    void call_notify(const std::string& session, const char* method, GVariant* args);
    std::string request_path(const std::string& token) const;
    void finish(State state, const std::string& reason);

    GDBusConnection* bus_ = nullptr;
    GMainContext* context_ = nullptr;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
    AnswerFn on_answer_;
    mutable std::mutex mutex_;
    State state_ = State::Asking;
    std::string session_;
    std::optional<std::uint32_t> stream_;
};

} // namespace sorvanel::input::gnome
