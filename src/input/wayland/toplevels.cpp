#include "input/wayland/toplevels.h"

#include "common/errors.h"
#include "input/app_names.h"
#include "input/key_names.h"
#include "input/tunables.h"
#include "input/wayland/protocols.h"
#include "input/wayland/tunables.h"

#include <algorithm>
#include <vector>

namespace sorvanel::input::wayland {

namespace {

Toplevels::Window& window_of(void* data) {
    return *static_cast<Toplevels::Window*>(data);
}

void on_title(void* data, wl_proxy*, const char* title) {
    window_of(data).title = title;
}

void on_app_id(void* data, wl_proxy*, const char* app_id) {
    window_of(data).app_id = app_id;
}

void on_output(void*, wl_proxy*, wl_proxy*) {}

void on_state(void* data, wl_proxy*, wl_array* states) {
    Toplevels::Window& window = window_of(data);
    window.active = window.minimized = false;
    const auto* values = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
        window.active |= values[i] == STATE_ACTIVATED;
        window.minimized |= values[i] == STATE_MINIMIZED;
    }
}

void on_done(void* data, wl_proxy*) {
    window_of(data).described = true;
}

void on_closed(void* data, wl_proxy*) {
    Toplevels::Window& window = window_of(data);
    window.owner->remove(window);
}

void on_parent(void*, wl_proxy*, wl_proxy*) {}

const ToplevelHandleListener HANDLE_LISTENER = {on_title, on_app_id, on_output, on_output,
                                                on_state, on_done,   on_closed, on_parent};

void on_toplevel(void* data, wl_proxy*, wl_proxy* handle) {
    static_cast<Toplevels*>(data)->add(handle);
}

void on_finished(void*, wl_proxy*) {}

const ToplevelManagerListener MANAGER_LISTENER = {on_toplevel, on_finished};

Error window_gone() {
    return Error(ErrorKind::Value, "fenetre introuvable");
}

} // namespace

Toplevels::Toplevels(Session& session, wl_proxy* manager, wl_proxy* seat)
    : session_(session), manager_(manager), seat_(seat) {
    wl_proxy_add_listener(
        manager_,
        reinterpret_cast<void (**)(void)>(const_cast<ToplevelManagerListener*>(&MANAGER_LISTENER)),
        this);
}

Toplevels::~Toplevels() {
    for (auto& [id, window] : windows_)
        wl_proxy_marshal_flags(window->handle, TOPLEVEL_DESTROY, nullptr,
                               wl_proxy_get_version(window->handle), WL_MARSHAL_FLAG_DESTROY);
    wl_proxy_destroy(manager_);
}

void Toplevels::add(wl_proxy* handle) {
    auto window = std::make_unique<Window>(Window{this, next_id_++, handle, "", ""});
    wl_proxy_add_listener(
        handle,
        reinterpret_cast<void (**)(void)>(const_cast<ToplevelHandleListener*>(&HANDLE_LISTENER)),
        window.get());
    windows_[window->id] = std::move(window);
}

void Toplevels::remove(Window& window) {
    wl_proxy_marshal_flags(window.handle, TOPLEVEL_DESTROY, nullptr,
                           wl_proxy_get_version(window.handle), WL_MARSHAL_FLAG_DESTROY);
    windows_.erase(window.id);
}

Toplevels::Window* Toplevels::find(std::int64_t id) {
    auto window = windows_.find(id);
    return window == windows_.end() || !window->second->described ? nullptr : window->second.get();
}

Json Toplevels::list() {
    auto lock = session_.lock();
    session_.sync(lock, ANSWER_WAIT);
    std::vector<const Window*> shown;
    for (auto& [id, window] : windows_)
        if (window->described && !window->title.empty())
            shown.push_back(window.get());
    std::stable_sort(shown.begin(), shown.end(), [](const Window* a, const Window* b) {
        return a->active != b->active ? a->active : a->id > b->id;
    });
    Json windows = Json::array();
    for (const Window* window : shown) {
        std::string stem = executable_stem(window->app_id);
        windows.push_back({
            {"id", window->id},
            {"title", window->title},
            {"app", app_name(stem)},
            {"exe", ascii_lower(stem)},
            {"active", window->active},
            {"minimized", window->minimized},
        });
    }
    return windows;
}

bool Toplevels::activate(std::int64_t id) {
    auto lock = session_.lock();
    session_.sync(lock, ANSWER_WAIT);
    if (!find(id))
        throw window_gone();
    wl_proxy_marshal_flags(find(id)->handle, TOPLEVEL_ACTIVATE, nullptr,
                           wl_proxy_get_version(find(id)->handle), 0, seat_);
    session_.flush();
    return session_.wait(lock, ACTIVATE_WAIT, [&] {
        Window* window = find(id);
        return window && window->active;
    });
}

void Toplevels::close(std::int64_t id) {
    auto lock = session_.lock();
    if (Window* window = find(id)) {
        wl_proxy_marshal_flags(window->handle, TOPLEVEL_CLOSE, nullptr,
                               wl_proxy_get_version(window->handle), 0);
        session_.flush();
    }
}

void Toplevels::minimize(std::int64_t id) {
    auto lock = session_.lock();
    Window* window = find(id);
    if (!window)
        return;
    wl_proxy_marshal_flags(window->handle, TOPLEVEL_SET_MINIMIZED, nullptr,
                           wl_proxy_get_version(window->handle), 0);
    session_.flush();
    bool minimized = session_.wait(lock, ACTIVATE_WAIT, [&] {
        Window* now = find(id);
        return !now || now->minimized;
    });
    if (!minimized)
        throw Error(ErrorKind::OS, "le compositeur ne reduit pas les fenetres");
}

} // namespace sorvanel::input::wayland
