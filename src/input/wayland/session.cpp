#include "input/wayland/session.h"

#include "common/errors.h"
#include "input/wayland/tunables.h"

#include <wayland-client-protocol.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sorvanel::input::wayland {

namespace {

void announce_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    static_cast<std::vector<Session::Global>*>(data)->push_back({name, interface, version});
}

void remove_global(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener REGISTRY_LISTENER = {announce_global, remove_global};

void callback_done(void* data, wl_callback* callback, std::uint32_t) {
    // No data: the waiter gave up and left.
    if (data)
        *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

const wl_callback_listener CALLBACK_LISTENER = {callback_done};

Error gone() {
    return Error(ErrorKind::Connection, "le compositeur Wayland a ferme la connexion");
}

} // namespace

Session::Session(const std::string& display_name)
    : display_(wl_display_connect(display_name.empty() ? nullptr : display_name.c_str())) {
    if (!display_)
        throw Error(ErrorKind::Connection, "connexion au compositeur Wayland impossible");
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wl_display_disconnect(display_);
        throw Error(ErrorKind::OS, "pipe impossible");
    }
    auto* registry = wl_display_get_registry(display_);
    registry_ = reinterpret_cast<wl_proxy*>(registry);
    wl_registry_add_listener(registry, &REGISTRY_LISTENER, &globals_);
    roundtrip();
}

Session::~Session() {
    if (reader_.joinable()) {
        char wake = 1;
        (void)!::write(wake_[1], &wake, 1);
        reader_.join();
    }
    ::close(wake_[0]);
    ::close(wake_[1]);
    wl_display_disconnect(display_);
}

wl_proxy* Session::bind(const wl_interface& interface, std::uint32_t max_version) {
    for (const Global& global : globals_)
        if (global.interface == interface.name) {
            std::uint32_t version = std::min(global.version, max_version);
            return static_cast<wl_proxy*>(wl_registry_bind(
                reinterpret_cast<wl_registry*>(registry_), global.name, &interface, version));
        }
    return nullptr;
}

std::vector<wl_proxy*> Session::bind_all(const wl_interface& interface, std::uint32_t max_version) {
    std::vector<wl_proxy*> bound;
    for (const Global& global : globals_)
        if (global.interface == interface.name)
            bound.push_back(static_cast<wl_proxy*>(
                wl_registry_bind(reinterpret_cast<wl_registry*>(registry_), global.name, &interface,
                                 std::min(global.version, max_version))));
    return bound;
}

void Session::roundtrip() {
    if (wl_display_roundtrip(display_) < 0)
        throw gone();
}

void Session::start_reading() {
    reader_ = std::thread([this] { read_events(); });
}

void Session::check_alive() {
    if (wl_display_get_error(display_) != 0)
        throw gone();
}

void Session::flush() {
    check_alive();
    // A compositor that falls behind fills the socket; what is left waits until it reads.
    auto until = std::chrono::steady_clock::now() + FLUSH_WAIT;
    while (wl_display_flush(display_) < 0 && errno == EAGAIN &&
           std::chrono::steady_clock::now() < until) {
        pollfd writable{wl_display_get_fd(display_), POLLOUT, 0};
        ::poll(&writable, 1, static_cast<int>(FLUSH_WAIT.count()));
    }
}

void Session::read_events() {
    int fd = wl_display_get_fd(display_);
    while (true) {
        {
            std::lock_guard guard(turns_.mutex());
            while (wl_display_prepare_read(display_) != 0)
                wl_display_dispatch_pending(display_);
            wl_display_flush(display_);
        }
        pollfd waits[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 || waits[1].revents) {
            wl_display_cancel_read(display_);
            if (waits[1].revents)
                return;
            continue;
        }
        bool failed = wl_display_read_events(display_) < 0;
        {
            std::lock_guard guard(turns_.mutex());
            wl_display_dispatch_pending(display_);
        }
        dispatched_.notify_all();
        if (failed)
            return;
    }
}

bool Session::wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds deadline,
                   const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        check_alive();
        if (dispatched_.wait_until(lock, until) == std::cv_status::timeout)
            return done();
    }
    return true;
}

bool Session::sync(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds deadline) {
    bool answered = false;
    auto* callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &CALLBACK_LISTENER, &answered);
    flush();
    bool done = wait(lock, deadline, [&] { return answered; });
    if (!done)
        wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(callback), nullptr);
    return done;
}

} // namespace sorvanel::input::wayland
