/*
 * Mirrors the windows Plasma's window-management protocol announces, and acts on them. Listener
 * callbacks on the session's reading thread create a Window for each proxy, fill in its title, app
 * id and state bits, mark it described when its initial state arrives, and free it when it is
 * unmapped. The public calls take the session lock and sync first, and find hides undescribed
 * windows. Activating and minimising request a state bit, then wait until the window reports that
 * bit.
 */
#include "input/kde/plasma_windows.h"

#include "plasma-window-management-client-protocol.h"

#include "common/errors.h"
#include "input/app_names.h"
#include "input/key_names.h"
#include "input/tunables.h"
#include "input/wayland/tunables.h"

#include <algorithm>
#include <vector>

namespace sorvanel::input::kde {

namespace {

constexpr std::uint32_t ACTIVE = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE;
constexpr std::uint32_t MINIMIZED = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED;

using PlasmaWindow = org_kde_plasma_window;
using Manager = org_kde_plasma_window_management;

PlasmaWindows::Window& window_of(void* data) {
    return *static_cast<PlasmaWindows::Window*>(data);
}

// Every slot gets a function, even for ignored events, because the dispatcher calls the entry of
// whichever event arrives.
const org_kde_plasma_window_listener WINDOW_LISTENER = {
    .title_changed = [](void* data, PlasmaWindow*,
                        const char* title) { window_of(data).title = title; },
    .app_id_changed = [](void* data, PlasmaWindow*,
                         const char* app_id) { window_of(data).app_id = app_id; },
    .state_changed = [](void* data, PlasmaWindow*,
                        std::uint32_t flags) { window_of(data).state = flags; },
    .virtual_desktop_changed = [](void*, PlasmaWindow*, std::int32_t) {},
    .themed_icon_name_changed = [](void*, PlasmaWindow*, const char*) {},
    .unmapped =
        [](void* data, PlasmaWindow*) {
            PlasmaWindows::Window& window = window_of(data);
            // remove destroys the proxy and frees the Window, so window is dangling after this
            // line.
            window.owner->remove(window);
        },
    .initial_state = [](void* data, PlasmaWindow*) { window_of(data).described = true; },
    .parent_window = [](void*, PlasmaWindow*, PlasmaWindow*) {},
    .geometry = [](void*, PlasmaWindow*, std::int32_t, std::int32_t, std::uint32_t,
                   std::uint32_t) {},
    .icon_changed = [](void*, PlasmaWindow*) {},
    .pid_changed = [](void*, PlasmaWindow*, std::uint32_t) {},
    .virtual_desktop_entered = [](void*, PlasmaWindow*, const char*) {},
    .virtual_desktop_left = [](void*, PlasmaWindow*, const char*) {},
    .application_menu = [](void*, PlasmaWindow*, const char*, const char*) {},
    .activity_entered = [](void*, PlasmaWindow*, const char*) {},
    .activity_left = [](void*, PlasmaWindow*, const char*) {},
    .resource_name_changed = [](void*, PlasmaWindow*, const char*) {},
};

PlasmaWindows& windows_of(void* data) {
    return *static_cast<PlasmaWindows*>(data);
}

// The bound version decides whether uuid announcements exist, and so which of the two manager
// events adds windows.
bool has_uuids(Manager* manager) {
    return wl_proxy_get_version(reinterpret_cast<wl_proxy*>(manager)) >=
           ORG_KDE_PLASMA_WINDOW_MANAGEMENT_WINDOW_WITH_UUID_SINCE_VERSION;
}

// KWin announces each window both ways to clients that know uuids; one is enough.
const org_kde_plasma_window_management_listener MANAGER_LISTENER = {
    .show_desktop_changed = [](void*, Manager*, std::uint32_t) {},
    .window =
        [](void* data, Manager* manager, std::uint32_t id) {
            // With uuids every window also comes through window_with_uuid, so adding it here as
            // well would list it twice.
            if (!has_uuids(manager))
                windows_of(data).add(reinterpret_cast<wl_proxy*>(
                    org_kde_plasma_window_management_get_window(manager, id)));
        },
    .stacking_order_changed = [](void*, Manager*, wl_array*) {},
    .stacking_order_uuid_changed = [](void*, Manager*, const char*) {},
    .window_with_uuid =
        [](void* data, Manager* manager, std::uint32_t, const char* uuid) {
            windows_of(data).add(reinterpret_cast<wl_proxy*>(
                org_kde_plasma_window_management_get_window_by_uuid(manager, uuid)));
        },
};

PlasmaWindow* typed(wl_proxy* proxy) {
    return reinterpret_cast<PlasmaWindow*>(proxy);
}

Error window_gone() {
    return Error(ErrorKind::Value, "fenetre introuvable");
}

} // namespace

// The listener keeps this pointer, so the object can be neither copied nor assigned.
PlasmaWindows::PlasmaWindows(wayland::Session& session, wl_proxy* manager)
    : session_(session), manager_(manager) {
    org_kde_plasma_window_management_add_listener(reinterpret_cast<Manager*>(manager_),
                                                  &MANAGER_LISTENER, this);
}

PlasmaWindows::~PlasmaWindows() {
    for (auto& [id, window] : windows_)
        org_kde_plasma_window_destroy(typed(window->proxy));
    org_kde_plasma_window_management_destroy(reinterpret_cast<Manager*>(manager_));
}

void PlasmaWindows::add(wl_proxy* proxy) {
    // Ids start at 1, only grow and are never reused, so a larger id means a window announced
    // later; list relies on this for its newest-first order.
    auto window = std::make_unique<Window>(Window{this, next_id_++, proxy, "", ""});
    // The unique_ptr keeps the Window at one address while the map changes, so the listener's
    // pointer stays valid until remove.
    org_kde_plasma_window_add_listener(typed(proxy), &WINDOW_LISTENER, window.get());
    windows_[window->id] = std::move(window);
}

void PlasmaWindows::remove(Window& window) {
    org_kde_plasma_window_destroy(typed(window.proxy));
    windows_.erase(window.id);
}

// Undescribed windows count as missing, so no caller acts on a window whose details are
// incomplete.
PlasmaWindows::Window* PlasmaWindows::find(std::int64_t id) {
    auto window = windows_.find(id);
    return window == windows_.end() || !window->second->described ? nullptr : window->second.get();
}

Json PlasmaWindows::list() {
    auto lock = session_.lock();
    session_.sync(lock, wayland::ANSWER_WAIT);
    std::vector<const Window*> shown;
    for (auto& [id, window] : windows_)
        if (window->described && !window->title.empty())
            shown.push_back(window.get());
    std::stable_sort(shown.begin(), shown.end(), [](const Window* a, const Window* b) {
        bool a_active = a->state & ACTIVE, b_active = b->state & ACTIVE;
        // Active first, then larger id first: ids 1 (active), 2 and 3 come out as 1, 3, 2.
        return a_active != b_active ? a_active : a->id > b->id;
    });
    Json windows = Json::array();
    for (const Window* window : shown) {
        std::string stem = executable_stem(window->app_id);
        windows.push_back({
            {"id", window->id},
            {"title", window->title},
            {"app", app_name(stem)},
            {"exe", ascii_lower(stem)},
            {"active", (window->state & ACTIVE) != 0},
            {"minimized", (window->state & MINIMIZED) != 0},
        });
    }
    return windows;
}

bool PlasmaWindows::change_state(std::unique_lock<std::mutex>& lock, std::int64_t id,
                                 std::uint32_t flag) {
    // find runs after the sync, so an id that vanished in the meantime throws window_gone.
    session_.sync(lock, wayland::ANSWER_WAIT);
    Window* window = find(id);
    if (!window)
        throw window_gone();
    // Mask and value are both flag, so only that bit is set and the other bits stay as they are.
    org_kde_plasma_window_set_state(typed(window->proxy), flag, flag);
    session_.flush();
    // The predicate becomes true once the window reports the flag; a window that disappeared never
    // satisfies it.
    return session_.wait(lock, ACTIVATE_WAIT, [&] {
        Window* now = find(id);
        return now && (now->state & flag);
    });
}

bool PlasmaWindows::activate(std::int64_t id) {
    auto lock = session_.lock();
    return change_state(lock, id, ACTIVE);
}

void PlasmaWindows::close(std::int64_t id) {
    auto lock = session_.lock();
    // An unknown or undescribed id is ignored, and nothing waits for the window to close.
    if (Window* window = find(id)) {
        org_kde_plasma_window_close(typed(window->proxy));
        session_.flush();
    }
}

void PlasmaWindows::minimize(std::int64_t id) {
    auto lock = session_.lock();
    // Unlike activate, an unknown id returns quietly here; a window that goes away during
    // change_state's sync still throws window_gone.
    if (!find(id))
        return;
    if (!change_state(lock, id, MINIMIZED))
        throw Error(ErrorKind::OS, "le compositeur ne reduit pas les fenetres");
}

} // namespace sorvanel::input::kde
