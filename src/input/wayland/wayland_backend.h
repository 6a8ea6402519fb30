#pragma once

#include "input/backend.h"
#include "input/wayland/keyboard.h"
#include "input/wayland/outputs.h"
#include "input/wayland/pointer.h"
#include "input/wayland/session.h"
#include "input/wayland/sway_hotkey.h"
#include "input/wayland/toplevels.h"

#include <memory>
#include <optional>

namespace sorvanel::input::wayland {

// The backend of a Wayland session whose compositor offers virtual pointers and keyboards
// (sway and the other wlroots desktops): it reaches every application, XWayland's included.
// The window switcher needs the foreign-toplevel protocol and the hotkey sway's IPC; without
// them the backend still injects.
class WaylandBackend final : public InputBackend {
public:
    // An empty name means the WAYLAND_DISPLAY variable. Fails with the reason the compositor
    // cannot serve.
    explicit WaylandBackend(const std::string& display_name = "");
    ~WaylandBackend() override;

    // To the pixel (x, y) of the space spanning every output.
    void move_to(double x, double y);
    void combo(const std::vector<std::string>& keys) override;
    Json list_windows() override;
    bool watch(std::function<void()> on_real_move, std::function<void()> on_hotkey,
               LogFn log) override;
    bool accessibility_ok(bool ask = true) override;

protected:
    // Unaccelerated relative motion: the compositor applies no pointer acceleration to a
    // virtual pointer, so no detour through an absolute position is needed.
    void send_move(double dx, double dy) override;
    void send_scroll(double dy, double dx) override;
    void send_button(const std::string& button, bool pressed) override;
    void send_clicks(const std::string& button, int count) override;
    void send_text(const std::string& text, const std::function<bool()>& may_go_on) override;
    void alt_tab(int count) override;
    bool activate_window(std::int64_t id) override;
    void close_window(std::int64_t id) override;
    void minimize_window(std::int64_t id) override;

private:
    Session session_;
    wl_proxy* seat_ = nullptr;
    std::optional<Outputs> outputs_;
    std::optional<VirtualPointer> pointer_;
    std::optional<VirtualKeyboard> keyboard_;
    std::unique_ptr<Toplevels> toplevels_;
    // Taken before the session's lock: a text lets go of that lock while it waits, and the
    // spare keys of the keymap belong to one text until it is typed.
    std::mutex typing_mutex_;
    std::mutex watch_mutex_;
    std::unique_ptr<SwayHotkey> hotkey_;
    bool watch_started_ = false;
};

} // namespace sorvanel::input::wayland
