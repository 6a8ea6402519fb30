#pragma once

#include "common/errors.h"
#include "common/json_text.h"
#include "input/slide_keys.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace sorvanel::input {

// Who presses a button or types on behalf of a phone. The token owns the held button, so that
// the end of that phone's session or its loss of control lets go of it. may_press is asked under
// the lock that every release takes: a press that was let through before a release took its
// permission away never lands after that release. drives (paired and in control, whatever the
// real mouse does) is asked before a click, under that same lock, and before each part of a text
// (a character, or a short run of keys): a long paste that was let through before its phone lost
// control stops there instead of typing on for minutes. An empty one never refuses.
struct ButtonOwner {
    std::string token; // empty: no phone in particular
    std::function<bool()> may_press;
    std::function<bool()> drives;
};

// The operations through which the program produces pointer, wheel and keyboard input, lists
// and switches windows, and hears of the real mouse and the disconnect hotkey. One backend is
// active per process; every operation may be called from any thread.
//
// The parts every system shares live here: the held-buttons set, the checks of button names,
// click counts and amounts, and the action table of `do_action`. A backend supplies the
// primitives.
class InputBackend {
public:
    virtual ~InputBackend() = default;

    // Relative move in the system's pointer units; fractions allowed. Each axis is held within
    // MAX_MOVE_PX; a value that is no finite number fails and moves nothing.
    void mouse_move(double dx, double dy);
    // Presses or releases a button ("left", "right", "middle") where the pointer is. An unknown
    // name fails with that name in quotes before the held buttons change. The held buttons and
    // the system change together, under one lock; a press that owner.may_press refuses sends
    // nothing. A release is never refused.
    void mouse_button(const std::string& button, bool pressed, const ButtonOwner& owner = {});
    // Releases every held button, one release each.
    void release_all();
    // Releases the buttons that token pressed: its session has ended.
    void release_owned_by(const std::string& token);
    // Releases the buttons that anyone but token pressed: token has taken control.
    void release_all_but(const std::string& token);
    // Blocks until a button is held, or stop is asked (then false): whoever asks it then calls
    // wake_held_waiters.
    bool wait_until_held(std::stop_token stop);
    void wake_held_waiters();
    // count pairs of press and release, count clamped to 1..3; the held buttons stay as they are.
    void mouse_click(const std::string& button = "left", int count = 1,
                     const ButtonOwner& owner = {});
    // Windows wheel units: 120 a notch, positive dy away from the user, positive dx right. Each
    // axis is held within MAX_SCROLL_UNITS; a value that is no finite number fails.
    void mouse_scroll(double dy = 0, double dx = 0);
    // Key names of the key table in any case; every name is resolved before any event is sent.
    virtual void combo(const std::vector<std::string>& keys) = 0;
    // Types text part by part, asking may_go_on before each part (the first too); the rest of the
    // text is dropped once it refuses. An empty may_go_on never refuses.
    void type_text(const std::string& text, const std::function<bool()>& may_go_on = {});
    virtual Json list_windows() = 0;
    // The action table shared by every backend; "button" presses and "text" types on behalf of
    // owner.
    Json do_action(const std::string& action, const Json& body, const ButtonOwner& owner = {});

    // Starts the watch thread when the backend offers one; returns whether it does.
    virtual bool watch(std::function<void()> on_real_move, std::function<void()> on_hotkey,
                       LogFn log) = 0;
    // Whether the system lets the program inject input (meaningful on macOS only).
    virtual bool accessibility_ok(bool ask = true) = 0;
    // What the user must accept on this computer before input can flow, for the welcome
    // window; empty when nothing.
    virtual std::string input_notice() const { return {}; }

    std::set<std::string> held_buttons() const;

protected:
    // The primitives behind the shared operations; names, counts and amounts are already
    // checked.
    virtual void send_move(double dx, double dy) = 0;
    virtual void send_scroll(double dy, double dx) = 0;
    virtual void send_button(const std::string& button, bool pressed) = 0;
    virtual void send_clicks(const std::string& button, int count) = 0;
    // may_go_on is never empty.
    virtual void send_text(const std::string& text, const std::function<bool()>& may_go_on) = 0;
    // Alt held down over count presses of Tab (count already clamped to 1..9).
    virtual void alt_tab(int count) = 0;
    // True when the window is in front afterwards; fails with "fenetre introuvable".
    virtual bool activate_window(std::int64_t id) = 0;
    virtual void close_window(std::int64_t id) = 0;
    virtual void minimize_window(std::int64_t id) = 0;
    // What an action outside the table fails with.
    virtual std::string unknown_action_message() const { return "action inconnue"; }
    // Whose conventions "present" follows for the keys of a slide show.
    virtual KeyLayout key_layout() const { return KeyLayout::Pc; }

private:
    // Releases, under the lock, each held button whose owner's token released(token) picks.
    void release_where(const std::function<bool(const std::string&)>& released);

    mutable std::mutex held_mutex_;
    std::condition_variable held_changed_;
    std::map<std::string, std::string> held_; // button -> the token of who pressed it
};

// Fails with the name in quotes unless it is one of the three button names.
void check_button_name(const std::string& button);

} // namespace sorvanel::input
