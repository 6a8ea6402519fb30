#include "input/wayland/wayland_backend.h"

#include "common/encoding.h"
#include "input/key_names.h"
#include "input/wayland/protocols.h"
#include "input/wayland/tunables.h"

#include <wayland-client-protocol.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace sorvanel::input::wayland {

namespace {

std::uint32_t button_code(const std::string& button) {
    return button == "left"     ? VirtualPointer::LEFT
           : button == "middle" ? VirtualPointer::MIDDLE
                                : VirtualPointer::RIGHT;
}

// The seat needs nothing beyond the first version: it only names where devices go.
constexpr std::uint32_t SEAT_VERSION = 1;

} // namespace

WaylandBackend::WaylandBackend(const std::string& display_name) : session_(display_name) {
    const wl_interface* needed[] = {&sorvanel_virtual_pointer_manager_interface,
                                    &sorvanel_virtual_keyboard_manager_interface,
                                    &wl_seat_interface};
    for (const wl_interface* interface : needed)
        if (std::none_of(session_.globals().begin(), session_.globals().end(),
                         [&](const auto& global) { return global.interface == interface->name; }))
            throw Error(ErrorKind::OS,
                        std::string("le compositeur n'offre pas ") + interface->name);
    seat_ = session_.bind(wl_seat_interface, SEAT_VERSION);
    outputs_.emplace(session_);
    wl_proxy* pointer_manager = session_.bind(sorvanel_virtual_pointer_manager_interface, 2);
    wl_proxy* keyboard_manager = session_.bind(sorvanel_virtual_keyboard_manager_interface, 1);
    if (wl_proxy* toplevel_manager = session_.bind(sorvanel_toplevel_manager_interface, 3))
        toplevels_ = std::make_unique<Toplevels>(session_, toplevel_manager, seat_);
    pointer_.emplace(session_, pointer_manager);
    keyboard_.emplace(session_, keyboard_manager, seat_);
    // Neither manager is needed again; they have no other use.
    wl_proxy_destroy(pointer_manager);
    wl_proxy_destroy(keyboard_manager);
    session_.roundtrip();
    session_.start_reading();
    // The compositor may drop what reaches a device it is still setting up.
    std::this_thread::sleep_for(DEVICE_SETTLE);
}

WaylandBackend::~WaylandBackend() {
    hotkey_.reset();
    auto lock = session_.lock();
    toplevels_.reset();
    keyboard_.reset();
    pointer_.reset();
    outputs_.reset();
    wl_proxy_destroy(seat_);
    session_.flush();
}

void WaylandBackend::send_move(double dx, double dy) {
    auto lock = session_.lock();
    pointer_->move(dx, dy);
    session_.flush();
}

void WaylandBackend::move_to(double x, double y) {
    auto lock = session_.lock();
    Outputs::Box box = outputs_->bounds();
    if (box.width <= 0 || box.height <= 0)
        throw Error(ErrorKind::OS, "aucun ecran connu du compositeur");
    auto within = [](double value, std::int32_t start, std::int32_t size) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(value) - start, 0L, size - 1L));
    };
    pointer_->move_to(within(x, box.x, box.width), within(y, box.y, box.height),
                      static_cast<std::uint32_t>(box.width),
                      static_cast<std::uint32_t>(box.height));
    session_.flush();
}

void WaylandBackend::send_button(const std::string& button, bool pressed) {
    auto lock = session_.lock();
    pointer_->button(button_code(button), pressed);
    session_.flush();
}

void WaylandBackend::send_clicks(const std::string& button, int count) {
    auto lock = session_.lock();
    for (int i = 0; i < count; ++i) {
        pointer_->button(button_code(button), true);
        pointer_->button(button_code(button), false);
    }
    session_.flush();
}

void WaylandBackend::send_scroll(double dy, double dx) {
    auto lock = session_.lock();
    pointer_->scroll(dy, dx);
    session_.flush();
}

void WaylandBackend::combo(const std::vector<std::string>& keys) {
    std::vector<std::string> lowered;
    for (const std::string& key : keys)
        lowered.push_back(ascii_lower(key));
    auto lock = session_.lock();
    keyboard_->press_together(lowered);
}

void WaylandBackend::send_text(const std::string& text, const std::function<bool()>& may_go_on) {
    std::vector<char32_t> characters = code_points(text);
    if (characters.empty())
        return;
    std::lock_guard typing(typing_mutex_);
    auto lock = session_.lock();
    keyboard_->type(lock, characters, may_go_on);
}

void WaylandBackend::alt_tab(int count) {
    std::uint32_t alt = *Keymap::key_of_name("alt"), tab = *Keymap::key_of_name("tab");
    auto lock = session_.lock();
    keyboard_->tap(alt, true);
    for (int i = 0; i < count; ++i) {
        keyboard_->tap(tab, true);
        keyboard_->tap(tab, false);
    }
    keyboard_->tap(alt, false);
    session_.flush();
}

Json WaylandBackend::list_windows() {
    return toplevels_ ? toplevels_->list() : Json::array();
}

bool WaylandBackend::activate_window(std::int64_t id) {
    if (!toplevels_)
        throw Error(ErrorKind::Value, "fenetre introuvable");
    return toplevels_->activate(id);
}

void WaylandBackend::close_window(std::int64_t id) {
    if (toplevels_)
        toplevels_->close(id);
}

void WaylandBackend::minimize_window(std::int64_t id) {
    if (toplevels_)
        toplevels_->minimize(id);
}

bool WaylandBackend::watch(std::function<void()>, std::function<void()> on_hotkey, LogFn log) {
    std::lock_guard lock(watch_mutex_);
    if (watch_started_)
        return hotkey_ != nullptr;
    watch_started_ = true;
    std::string hotkey = "oui";
    const char* sway_socket = std::getenv("SWAYSOCK");
    if (!sway_socket || !*sway_socket) {
        hotkey = "NON (seul sway prend un raccourci d'un programme)";
    } else {
        try {
            hotkey_ = std::make_unique<SwayHotkey>(sway_socket, std::move(on_hotkey), log);
        } catch (const std::exception& error) {
            hotkey = std::string("NON (") + error.what() + ")";
        }
    }
    log("vraie souris prioritaire : NON (Wayland ne distingue pas la vraie souris) ; "
        "raccourci Ctrl+Alt+X : " +
        hotkey);
    return hotkey_ != nullptr;
}

bool WaylandBackend::accessibility_ok(bool) {
    return true;
}

} // namespace sorvanel::input::wayland
