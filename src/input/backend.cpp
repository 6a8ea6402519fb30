/*
 * Turns phone actions into calls to the backend's send operations after checking names and holding
 * numbers within bounds. held_ maps each pressed mouse button to the token of the phone that
 * pressed it. held_mutex_ serializes presses, clicks and releases, and held_changed_ wakes a
 * thread waiting for a button to be held. do_action dispatches on the action name and answers
 * {"ok": true}, or activate_window's result.
 */
#include "input/backend.h"

#include "common/stop_wait.h"
#include "input/action_body.h"
#include "input/tunables.h"

#include <algorithm>
#include <cmath>

namespace sorvanel::input {

namespace {

std::int64_t window_id(const Json& body) {
    auto it = body.find("id");
    if (it == body.end())
        throw key_error("id");
    return whole_number(*it, "id");
}

// An array under "keys" wins; otherwise "key" must be present, and a "keys" that is not an array
// is ignored.
std::vector<std::string> key_list(const Json& body) {
    auto keys = body.find("keys");
    if (keys != body.end() && keys->is_array()) {
        std::vector<std::string> names;
        for (const Json& name : *keys)
            names.push_back(printed(name));
        return names;
    }
    auto key = body.find("key");
    if (key == body.end())
        throw key_error("key");
    return {printed(*key)};
}

// Defaults to "left"; mouse_button or mouse_click then checks the name with check_button_name.
std::string button_of(const Json& body) {
    auto it = body.find("button");
    return it == body.end() ? "left" : printed(*it);
}

// A number from outside, held within bound: beyond it no screen or wheel has a use for it, and
// a backend's own arithmetic would overflow.
double held_within(double value, double bound, const char* name) {
    // NaN and infinities are refused; a finite 1e12 becomes bound.
    if (!std::isfinite(value))
        throw Error(ErrorKind::Value, std::string("'") + name + "' doit etre un nombre fini");
    return std::clamp(value, -bound, bound);
}

} // namespace

void check_button_name(const std::string& button) {
    if (button != "left" && button != "right" && button != "middle")
        throw key_error(button);
}

void InputBackend::mouse_move(double dx, double dy) {
    // Computing x in its own statement makes dx be checked before dy, because the order in which
    // arguments are evaluated is unspecified.
    const double x = held_within(dx, MAX_MOVE_PX, "dx");
    send_move(x, held_within(dy, MAX_MOVE_PX, "dy"));
}

void InputBackend::mouse_scroll(double dy, double dx) {
    const double y = held_within(dy, MAX_SCROLL_UNITS, "dy");
    send_scroll(y, held_within(dx, MAX_SCROLL_UNITS, "dx"));
}

void InputBackend::mouse_button(const std::string& button, bool pressed, const ButtonOwner& owner) {
    check_button_name(button);
    std::lock_guard lock(held_mutex_);
    // The permission check runs under held_mutex_, so no release can slip between it and the
    // press. An empty may_press allows the press.
    if (pressed && owner.may_press && !owner.may_press())
        return;
    send_button(button, pressed);
    // A second press of a button already held hands it to the new owner.
    if (pressed)
        held_[button] = owner.token;
    else
        held_.erase(button);
    held_changed_.notify_all();
}

void InputBackend::release_where(const std::function<bool(const std::string&)>& released) {
    std::lock_guard lock(held_mutex_);
    // erase returns the next element, so the loop advances by hand only over entries it keeps.
    for (auto held = held_.begin(); held != held_.end();) {
        if (!released(held->second)) {
            ++held;
            continue;
        }
        send_button(held->first, false);
        held = held_.erase(held);
    }
}

void InputBackend::release_all() {
    release_where([](const std::string&) { return true; });
}

void InputBackend::release_owned_by(const std::string& token) {
    release_where([&token](const std::string& owner) { return owner == token; });
}

void InputBackend::release_all_but(const std::string& token) {
    release_where([&token](const std::string& owner) { return owner != token; });
}

void InputBackend::wake_held_waiters() {
    wake_waiters(held_changed_, held_mutex_);
}

// False when a stop was requested, even if a button became held at the same moment.
bool InputBackend::wait_until_held(std::stop_token stop) {
    std::unique_lock lock(held_mutex_);
    return wait_or_stop(held_changed_, lock, stop, [this] { return !held_.empty(); }) &&
           !stop.stop_requested();
}

void InputBackend::type_text(const std::string& text, const std::function<bool()>& may_go_on) {
    static const std::function<bool()> always = [] { return true; };
    // send_text always gets a callable: an empty may_go_on becomes one that always answers true.
    send_text(text, may_go_on ? may_go_on : always);
}

void InputBackend::mouse_click(const std::string& button, int count, const ButtonOwner& owner) {
    check_button_name(button);
    std::lock_guard lock(held_mutex_);
    // A click asks only drives, not may_press, and holds no button, so held_ stays unchanged.
    if (owner.drives && !owner.drives())
        return;
    send_clicks(button, std::clamp(count, 1, MAX_CLICKS));
}

std::set<std::string> InputBackend::held_buttons() const {
    std::lock_guard lock(held_mutex_);
    std::set<std::string> buttons;
    for (const auto& [button, owner] : held_)
        buttons.insert(button);
    return buttons;
}

Json InputBackend::do_action(const std::string& action, const Json& given,
                             const ButtonOwner& owner) {
    static const Json nothing = Json::object();
    // A null body is read as an empty object; any other value that is not an object is refused.
    if (!given.is_null() && !given.is_object())
        throw Error(ErrorKind::Type, "le corps de l'action doit etre un objet");
    const Json& body = given.is_null() ? nothing : given;
    const Json ok = {{"ok", true}};

    if (action == "key") {
        combo(key_list(body));
    } else if (action == "text") {
        auto text = body.find("text");
        // An absent text does nothing; a long one is cut to MAX_TEXT_CODE_POINTS code points.
        if (text != body.end())
            type_text(first_code_points(printed(*text), MAX_TEXT_CODE_POINTS), owner.drives);
    } else if (action == "move") {
        mouse_move(number_or(body, "dx", 0), number_or(body, "dy", 0));
    } else if (action == "click") {
        std::string button = button_of(body);
        std::int64_t count = whole_number_or(body, "count", 1);
        // Clamped in 64 bits before the cast to int, so a count of 1e12 becomes MAX_CLICKS instead
        // of overflowing.
        mouse_click(button, static_cast<int>(std::clamp<std::int64_t>(count, 1, MAX_CLICKS)),
                    owner);
    } else if (action == "button") {
        auto down = body.find("down");
        // An absent "down" means a release.
        mouse_button(button_of(body), down != body.end() && truthy(*down), owner);
    } else if (action == "scroll") {
        mouse_scroll(number_or(body, "dy", 0), number_or(body, "dx", 0));
    } else if (action == "alttab") {
        alt_tab(static_cast<int>(
            std::clamp<std::int64_t>(whole_number_or(body, "count", 1), 1, MAX_ALT_TABS)));
    } else if (action == "present") {
        auto step = body.find("do");
        if (step == body.end())
            throw key_error("do");
        combo(slide_keys(key_layout(), printed(*step)));
    } else if (action == "activate") {
        // The only action whose answer carries a result other than true.
        return {{"ok", activate_window(window_id(body))}};
    } else if (action == "close") {
        close_window(window_id(body));
    } else if (action == "minimize") {
        minimize_window(window_id(body));
    } else {
        throw Error(ErrorKind::Value, unknown_action_message());
    }
    return ok;
}

} // namespace sorvanel::input
