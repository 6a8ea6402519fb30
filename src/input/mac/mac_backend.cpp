/*
 * Turns the backend's input requests into Quartz events that are made and posted through MacOps.
 * Ordinary events go through post, which marks, posts and releases them. Media keys are built as
 * NSEvents inside an autorelease pool, then marked and posted without a release. Combos fold
 * modifier names into flags on the other keys' events, window calls refuse with an Error, and
 * watch starts a single TapWatch.
 */
#include "input/mac/mac_backend.h"

#include "common/encoding.h"
#include "input/key_names.h"
#include "input/mac/tables.h"

#include <algorithm>

namespace sorvanel::input::mac {

namespace {

// The tap location passed to post and the scroll unit; a wheel count of 2 means wheel1 carries the
// vertical amount and wheel2 the horizontal one.
constexpr std::uint32_t HID_TAP = 0;
constexpr std::uint32_t SCROLL_UNIT_PIXEL = 0;
constexpr std::uint32_t SCROLL_WHEEL_COUNT = 2;

// NSEvent's system-defined type, its subtype for auxiliary control buttons, and the key states
// carried in data1 and the modifier flags.
constexpr std::uint64_t SYSTEM_DEFINED = 14;
constexpr std::int16_t AUX_CONTROL_BUTTONS = 8;
constexpr std::int64_t MEDIA_KEY_DOWN = 10;
constexpr std::int64_t MEDIA_KEY_UP = 11;

const std::string WINDOW_ACTIONS_REFUSED = "action non disponible sur Mac";

// Closes the pool also when a step inside it fails.
class AutoreleasePool {
public:
    explicit AutoreleasePool(MacOps& ops) : ops_(ops), pool_(ops.autorelease_pool_push()) {}
    ~AutoreleasePool() { ops_.autorelease_pool_pop(pool_); }
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    MacOps& ops_;
    void* pool_;
};

} // namespace

MacBackend::MacBackend(std::shared_ptr<MacOps> ops) : ops_(std::move(ops)) {}

// An event the system could not make is skipped; the release follows the post, so callers never
// release an event they passed here.
void MacBackend::post(EventRef event) {
    if (!event)
        return;
    ops_->set_integer_field(event, FIELD_USER_DATA, MARK);
    ops_->post(HID_TAP, event);
    ops_->release(event);
}

void MacBackend::send_move(double dx, double dy) {
    std::optional<Point> at = ops_->pointer_location();
    if (!at)
        return;
    // Clamped at 0 on each axis: at x 10 with dx -15 the target x is 0.
    Point target{std::max(0.0, at->x + dx), std::max(0.0, at->y + dy)};
    std::set<std::string> held = held_buttons();
    // The first held button in BUTTON_ORDER decides the drag; only that one drag event is sent,
    // with no plain move.
    for (std::string_view name : BUTTON_ORDER) {
        if (held.count(std::string(name))) {
            const Button& dragged = button(name);
            post(ops_->create_mouse_event(dragged.drag, target, dragged.number));
            return;
        }
    }
    post(ops_->create_mouse_event(MOUSE_MOVED, target, 0));
}

void MacBackend::send_button(const std::string& name, bool pressed) {
    const Button& pressed_button = button(name);
    std::optional<Point> at = ops_->pointer_location();
    // Without a pointer position nothing is sent.
    if (!at)
        return;
    post(ops_->create_mouse_event(pressed ? pressed_button.press : pressed_button.release, *at,
                                  pressed_button.number));
}

void MacBackend::send_clicks(const std::string& name, int count) {
    const Button& clicked = button(name);
    std::optional<Point> at = ops_->pointer_location();
    if (!at)
        return;
    // A count of 2 sends press and release with click state 1, then again with state 2; a count of
    // 0 or less sends nothing.
    for (int state = 1; state <= count; ++state) {
        for (EventType type : {clicked.press, clicked.release}) {
            EventRef event = ops_->create_mouse_event(type, *at, clicked.number);
            if (event)
                ops_->set_integer_field(event, FIELD_CLICK_STATE, state);
            post(event);
        }
    }
}

void MacBackend::send_scroll(double dy, double dx) {
    // Amounts too small to make a whole pixel on either axis send no event.
    WheelCarry::Steps pixels = wheel_.take(dy, dx);
    if (pixels.vertical == 0 && pixels.horizontal == 0)
        return;
    post(ops_->create_scroll_wheel_event(SCROLL_UNIT_PIXEL, SCROLL_WHEEL_COUNT,
                                         static_cast<std::int32_t>(pixels.vertical),
                                         static_cast<std::int32_t>(pixels.horizontal), 0));
}

void MacBackend::press_key(std::uint16_t key_code, EventFlags flags) {
    for (bool down : {true, false}) {
        EventRef event = ops_->create_keyboard_event(key_code, down);
        // Flags are set only when some modifier was given.
        if (event && flags)
            ops_->set_flags(event, flags);
        post(event);
    }
}

void MacBackend::combo(const std::vector<std::string>& keys) {
    if (keys.size() == 1) {
        // Checked first, so a lone media key name never becomes an ordinary key press.
        if (auto media = media_key(ascii_lower(keys[0]))) {
            send_media_key(*media);
            return;
        }
    }
    if (keys.empty())
        return;
    EventFlags flags = 0;
    std::vector<std::string> main_keys;
    for (const std::string& key : keys) {
        std::string lowered = ascii_lower(key);
        // With {"Ctrl", "shift", "t"}, the ctrl and shift flags are collected and "t" is the one
        // main key; several main keys are pressed one after another with the same flags.
        if (auto flag = modifier_flag(lowered))
            flags |= *flag;
        else
            main_keys.push_back(lowered);
    }
    // Modifiers alone: the last one is pressed as a key, so that "shift" still does something.
    if (main_keys.empty())
        main_keys.push_back(ascii_lower(keys.back()));
    for (const std::string& key : main_keys)
        press_key(key_code(key), flags);
}

void MacBackend::send_media_key(std::int64_t key_type) {
    // The pool pops when the function returns, after both events have been posted.
    AutoreleasePool pool(*ops_);
    // With key_type 3, the down event gets data1 = 3 << 16 | 10 << 8 = 196608 + 2560 = 199168 and
    // modifier flags 2560; the up event uses 11 and gets 199424 and 2816.
    for (std::int64_t state : {MEDIA_KEY_DOWN, MEDIA_KEY_UP}) {
        EventRef event = ops_->system_defined_event({
            .type = SYSTEM_DEFINED,
            .location = {0, 0},
            .modifier_flags = static_cast<std::uint64_t>(state << 8),
            .timestamp = 0,
            .window_number = 0,
            .subtype = AUX_CONTROL_BUTTONS,
            .data1 = key_type << 16 | state << 8,
            .data2 = -1,
        });
        // The NSEvent owns its CGEvent: marked and posted, never released here.
        if (!event)
            continue;
        ops_->set_integer_field(event, FIELD_USER_DATA, MARK);
        ops_->post(HID_TAP, event);
    }
}

void MacBackend::send_text(const std::string& text, const std::function<bool()>& may_go_on) {
    for (char32_t character : code_points(text)) {
        // Checked before each character, so a stop request ends the text between two characters.
        if (!may_go_on())
            return;
        if (character == U'\n') {
            combo({"enter"});
            continue;
        }
        // A character outside the Basic Multilingual Plane gives two units, still sent on a single
        // press.
        std::u16string units = utf16_units(character);
        for (bool down : {true, false}) {
            EventRef event = ops_->create_keyboard_event(0, down);
            if (event)
                ops_->set_unicode_string(event, units);
            post(event);
        }
    }
}

void MacBackend::alt_tab(int count) {
    // Each round is a full combo, so the modifier flag is on that round's tab events only.
    for (int i = 0; i < count; ++i)
        combo({"ctrl", "tab"});
}

Json MacBackend::list_windows() {
    return Json::array();
}

void MacBackend::refuse_window_action() const {
    throw Error(ErrorKind::Value, WINDOW_ACTIONS_REFUSED);
}

bool MacBackend::activate_window(std::int64_t) {
    // No return is needed because refuse_window_action always throws.
    refuse_window_action();
}

void MacBackend::close_window(std::int64_t) {
    refuse_window_action();
}

void MacBackend::minimize_window(std::int64_t) {
    refuse_window_action();
}

std::string MacBackend::unknown_action_message() const {
    return WINDOW_ACTIONS_REFUSED;
}

bool MacBackend::watch(std::function<void()> on_real_move, std::function<void()> on_hotkey,
                       LogFn log) {
    std::lock_guard lock(watch_mutex_);
    // Only the first call starts a TapWatch; the callbacks and log of later calls are dropped, and
    // the result is true either way.
    if (!watch_)
        watch_ =
            TapWatch::start(ops_, std::move(on_real_move), std::move(on_hotkey), std::move(log));
    return true;
}

bool MacBackend::accessibility_ok(bool ask) {
    // The result is the state at the moment of the call; granting the permission afterwards does
    // not change it.
    bool trusted = ops_->process_trusted();
    if (!trusted && ask)
        ops_->open("x-apple.systempreferences:com.apple.preference.security?"
                   "Privacy_Accessibility");
    return trusted;
}

} // namespace sorvanel::input::mac
