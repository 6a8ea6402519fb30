#pragma once

#include "input/wayland/keymap.h"
#include "input/wayland/session.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sorvanel::input::wayland {

// The compositor's virtual keyboard with a keymap of its own, uploaded again whenever text
// needs a symbol the uploaded one lacks.
class VirtualKeyboard {
public:
    VirtualKeyboard(Session& session, wl_proxy* manager, wl_proxy* seat);
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    // Names of the key table (lower case), all resolved before any key goes down; down in
    // order, up in reverse order. Call with the session's lock held, as type().
    void press_together(const std::vector<std::string>& lowered_names);
    // lock is the session's, held: waiting for the compositor lets its events be read, and a
    // long text lets the other users of the session in between its runs. may_go_on is asked
    // before each run; the rest of the text is dropped once it refuses. One text at a time: the
    // caller keeps other texts out.
    void type(std::unique_lock<std::mutex>& lock, const std::vector<char32_t>& text,
              const std::function<bool()>& may_go_on);
    void tap(std::uint32_t key, bool pressed);

private:
    void upload();
    // Uploads the keymap when it changed, then presses and releases each key, in runs that
    // may_go_on lets out; false once it has refused.
    bool type_keys(std::unique_lock<std::mutex>& lock, std::vector<std::uint32_t>& keys,
                   const std::function<bool()>& may_go_on);

    Session& session_;
    wl_proxy* keyboard_;
    Keymap keymap_;
    std::uint32_t held_modifiers_ = 0;
};

} // namespace sorvanel::input::wayland
