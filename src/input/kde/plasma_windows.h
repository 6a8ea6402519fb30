#pragma once

#include "common/json_text.h"
#include "input/wayland/session.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace sorvanel::input::kde {

// The windows Plasma's window-management protocol announces, kept up to date by the session's
// reading thread, and the three things a phone can do to one.
class PlasmaWindows {
public:
    // manager is the bound window-management global; the windows take it over.
    PlasmaWindows(wayland::Session& session, wl_proxy* manager);
    ~PlasmaWindows();
    PlasmaWindows(const PlasmaWindows&) = delete;
    PlasmaWindows& operator=(const PlasmaWindows&) = delete;

    // The active window first, then the newest first.
    Json list();
    // True when the window is active afterwards; fails with "fenetre introuvable".
    bool activate(std::int64_t id);
    void close(std::int64_t id);
    // Fails with the reason when the window is not minimised afterwards.
    void minimize(std::int64_t id);

    // What the protocol tells of one window; public for the listeners.
    struct Window {
        PlasmaWindows* owner;
        std::int64_t id;
        wl_proxy* proxy;
        std::string title;
        std::string app_id;
        std::uint32_t state = 0;
        // Whether the initial state came: the window's details are complete.
        bool described = false;
    };
    void add(wl_proxy* proxy);
    void remove(Window& window);

private:
    Window* find(std::int64_t id);
    // Sets or clears a state flag and waits until KWin reports it so.
    bool change_state(std::unique_lock<std::mutex>& lock, std::int64_t id, std::uint32_t flag);

    wayland::Session& session_;
    wl_proxy* manager_;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, std::unique_ptr<Window>> windows_;
};

} // namespace sorvanel::input::kde
