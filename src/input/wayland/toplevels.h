#pragma once

#include "common/json_text.h"
#include "input/wayland/session.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace sorvanel::input::wayland {

// The windows the compositor announces through its foreign-toplevel protocol, kept up to date
// by the session's reading thread, and the three things a phone can do to one.
class Toplevels {
public:
    Toplevels(Session& session, wl_proxy* manager, wl_proxy* seat);
    ~Toplevels();
    Toplevels(const Toplevels&) = delete;
    Toplevels& operator=(const Toplevels&) = delete;

    // The active window first, then the newest first: the protocol tells no stacking order.
    Json list();
    // True when the window is active afterwards; fails with "fenetre introuvable".
    bool activate(std::int64_t id);
    void close(std::int64_t id);
    // Fails with the reason when the window is not minimised afterwards: some compositors
    // accept the request but have no such state.
    void minimize(std::int64_t id);

    // What the protocol tells of one window; public for the listeners.
    struct Window {
        Toplevels* owner;
        std::int64_t id;
        wl_proxy* handle;
        std::string title;
        std::string app_id;
        bool active = false;
        bool minimized = false;
        // Whether a first "done" came: the window's details are complete.
        bool described = false;
    };
    void add(wl_proxy* handle);
    void remove(Window& window);

private:
    Window* find(std::int64_t id);

    Session& session_;
    wl_proxy* manager_;
    wl_proxy* seat_;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, std::unique_ptr<Window>> windows_;
};

} // namespace sorvanel::input::wayland
