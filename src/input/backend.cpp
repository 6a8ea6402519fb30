#include "input/backend.h"

#include "input/action_body.h"
#include "input/tunables.h"

#include <algorithm>

namespace sorvanel::input {

namespace {

std::int64_t window_id(const Json& body) {
    auto it = body.find("id");
    if (it == body.end())
        throw key_error("id");
    return whole_number(*it, "id");
}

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

std::string button_of(const Json& body) {
    auto it = body.find("button");
    return it == body.end() ? "left" : printed(*it);
}

} // namespace

void check_button_name(const std::string& button) {
    if (button != "left" && button != "right" && button != "middle")
        throw key_error(button);
}

void InputBackend::mouse_button(const std::string& button, bool pressed) {
    check_button_name(button);
    {
        std::lock_guard lock(held_mutex_);
        if (pressed)
            held_.insert(button);
        else
            held_.erase(button);
    }
    send_button(button, pressed);
}

void InputBackend::release_all() {
    for (const std::string& button : held_buttons())
        mouse_button(button, false);
}

void InputBackend::mouse_click(const std::string& button, int count) {
    check_button_name(button);
    send_clicks(button, std::clamp(count, 1, MAX_CLICKS));
}

std::set<std::string> InputBackend::held_buttons() const {
    std::lock_guard lock(held_mutex_);
    return held_;
}

Json InputBackend::do_action(const std::string& action, const Json& given) {
    static const Json nothing = Json::object();
    if (!given.is_null() && !given.is_object())
        throw Error(ErrorKind::Type, "le corps de l'action doit etre un objet");
    const Json& body = given.is_null() ? nothing : given;
    const Json ok = {{"ok", true}};

    if (action == "key") {
        combo(key_list(body));
    } else if (action == "text") {
        auto text = body.find("text");
        if (text != body.end())
            type_text(first_code_points(printed(*text), MAX_TEXT_CODE_POINTS));
    } else if (action == "move") {
        mouse_move(number_or(body, "dx", 0), number_or(body, "dy", 0));
    } else if (action == "click") {
        std::string button = button_of(body);
        std::int64_t count = whole_number_or(body, "count", 1);
        mouse_click(button, static_cast<int>(std::clamp<std::int64_t>(count, 1, MAX_CLICKS)));
    } else if (action == "button") {
        auto down = body.find("down");
        mouse_button(button_of(body), down != body.end() && truthy(*down));
    } else if (action == "scroll") {
        mouse_scroll(number_or(body, "dy", 0), number_or(body, "dx", 0));
    } else if (action == "alttab") {
        alt_tab(static_cast<int>(
            std::clamp<std::int64_t>(whole_number_or(body, "count", 1), 1, MAX_ALT_TABS)));
    } else if (action == "activate") {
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
