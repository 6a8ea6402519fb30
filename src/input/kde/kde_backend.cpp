/*
 * Drives a KDE Plasma session through a Wayland connection. The constructor requires KWin's fake
 * input global and a seat. It binds the seat, outputs, fake input device and keyboard layout, plus
 * the data-control clipboard and Plasma window management when the compositor offers them. Each
 * input method takes the session lock, sends requests through `FakeInput` and flushes. Text goes
 * as key presses where the layout has the character; other characters are pasted through the
 * clipboard with Ctrl+V. The global shortcut is created lazily by the first `watch` call. The
 * destructor frees the shortcut outside the lock, then the Wayland objects inside it.
 */
#include "input/kde/kde_backend.h"

#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"

#include "common/encoding.h"
#include "input/kde/data_control.h"
#include "input/key_names.h"
#include "input/wayland/keymap.h"
#include "input/wayland/tunables.h"

#include <wayland-client-protocol.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace sorvanel::input::kde {

namespace {

// Any other name, unknown ones included, gives the right button.
std::uint32_t button_code(const std::string& button) {
    return button == "left"     ? FakeInput::LEFT
           : button == "middle" ? FakeInput::MIDDLE
                                : FakeInput::RIGHT;
}

// The seat's first version has everything asked of it: a keyboard to read the layout from.
constexpr std::uint32_t SEAT_VERSION = 1;
constexpr std::uint32_t DATA_CONTROL_VERSION = 1;

// The evdev codes of the keys the backend presses on its own.
constexpr std::uint32_t KEY_LEFTCTRL = 29, KEY_LEFTALT = 56, KEY_TAB = 15, KEY_V = 47;

// Looks the interface name up among the globals the session has announced.
bool offered(const wayland::Session& session, const char* interface) {
    return std::any_of(session.globals().begin(), session.globals().end(),
                       [&](const auto& global) { return global.interface == interface; });
}

} // namespace

KdeBackend::KdeBackend(const std::string& display_name) : session_(display_name) {
    // Checked before binding, so a program without KWin's grant gets this message rather than a
    // failed bind.
    if (!offered(session_, FAKE_INPUT))
        throw Error(ErrorKind::OS, std::string("le compositeur n'offre pas ") + FAKE_INPUT);
    if (!offered(session_, wl_seat_interface.name))
        throw Error(ErrorKind::OS, "le compositeur n'offre pas de siege");
    seat_ = session_.bind(wl_seat_interface, SEAT_VERSION);
    outputs_.emplace(session_);
    input_.emplace(session_, session_.bind(org_kde_kwin_fake_input_interface,
                                           static_cast<std::uint32_t>(
                                               org_kde_kwin_fake_input_interface.version)));
    // Reads the keyboard from the seat, so it must come after the seat is bound.
    layout_.emplace(seat_);
    // A null bind leaves `clipboard_` empty. `send_text` fails only if some character actually
    // needs pasting.
    if (wl_proxy* manager =
            session_.bind(sorvanel_data_control_manager_interface, DATA_CONTROL_VERSION))
        clipboard_ = std::make_unique<Clipboard>(session_, manager, seat_);
    // Optional as well: without it, `list_windows` returns an empty array and `close_window` and
    // `minimize_window` do nothing.
    if (wl_proxy* manager = session_.bind(
            org_kde_plasma_window_management_interface,
            static_cast<std::uint32_t>(org_kde_plasma_window_management_interface.version)))
        windows_ = std::make_unique<PlasmaWindows>(session_, manager);
    // Twice: the seat's capabilities first, then the keyboard's layout.
    session_.roundtrip();
    session_.roundtrip();
    session_.start_reading();
    // KWin may drop what reaches a device it is still setting up.
    std::this_thread::sleep_for(wayland::DEVICE_SETTLE);
}

// The shortcut goes first, without the session lock: its destructor joins its own thread and talks
// only to the bus. Then, under the lock, the objects that use the seat are freed before the seat
// is destroyed. The final flush sends the destroy requests.
KdeBackend::~KdeBackend() {
    hotkey_.reset();
    auto lock = session_.lock();
    windows_.reset();
    clipboard_.reset();
    layout_.reset();
    input_.reset();
    outputs_.reset();
    wl_proxy_destroy(seat_);
    session_.flush();
}

// Fractions of a pixel are kept by `FakeInput` until they add up to whole pixels.
void KdeBackend::send_move(double dx, double dy) {
    auto lock = session_.lock();
    input_->move(dx, dy);
    session_.flush();
}

// Rounds the point and clamps it into the outputs' bounding box. For a box at x 0 and width 1920,
// x 1919.6 rounds to 1920 and becomes 1919, and x -5 becomes 0.
void KdeBackend::move_to(double x, double y) {
    auto lock = session_.lock();
    wayland::Outputs::Box box = outputs_->bounds();
    if (box.width <= 0 || box.height <= 0)
        throw Error(ErrorKind::OS, "aucun ecran connu du compositeur");
    double within_x = std::clamp(std::round(x), double(box.x), double(box.x + box.width - 1));
    double within_y = std::clamp(std::round(y), double(box.y), double(box.y + box.height - 1));
    if (!input_->move_to(within_x, within_y))
        throw Error(ErrorKind::OS, "KWin trop ancien pour placer le pointeur");
    session_.flush();
}

void KdeBackend::send_button(const std::string& button, bool pressed) {
    auto lock = session_.lock();
    input_->button(button_code(button), pressed);
    session_.flush();
}

// Sends `count` press/release pairs in one flush; a count of zero or less sends nothing.
void KdeBackend::send_clicks(const std::string& button, int count) {
    auto lock = session_.lock();
    for (int i = 0; i < count; ++i) {
        input_->button(button_code(button), true);
        input_->button(button_code(button), false);
    }
    session_.flush();
}

void KdeBackend::send_scroll(double dy, double dx) {
    auto lock = session_.lock();
    input_->scroll(dy, dx);
    session_.flush();
}

// Resolves every name before pressing anything, so an unknown name throws with no key held down.
// Keys go down in order and up in reverse: ["ctrl", "z"] presses ctrl, then z, then releases z,
// then ctrl.
void KdeBackend::combo(const std::vector<std::string>& keys) {
    auto lock = session_.lock();
    std::vector<std::uint32_t> codes;
    for (const std::string& key : keys) {
        std::string lowered = ascii_lower(key);
        // Letters and digits where the layout has them, so that Ctrl+Z is Ctrl+Z on every
        // layout; the named keys sit on the same codes everywhere.
        std::optional<std::uint32_t> code;
        // Only keys the layout types without modifiers are taken from it (see `plain_key`);
        // otherwise the fixed named code is used.
        if (is_ascii_letter_or_digit(lowered))
            code = layout_->keys().plain_key(static_cast<char32_t>(lowered[0]));
        if (!code)
            code = wayland::Keymap::key_of_name(lowered);
        if (!code)
            throw Error(ErrorKind::Value, unknown_key_message(lowered));
        codes.push_back(*code);
    }
    for (std::uint32_t code : codes)
        input_->key(code, true);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        input_->key(*code, false);
    session_.flush();
}

// With n = KEYS_PER_FLUSH, asks `may_go_on` before presses 1, n+1, 2n+1 and so on, and flushes
// after every n presses and at the end. An empty list asks nothing and returns true.
bool KdeBackend::type_keys(const std::vector<LayoutKeys::Press>& presses,
                           const std::function<bool()>& may_go_on) {
    int sent = 0;
    for (const LayoutKeys::Press& press : presses) {
        if (sent % wayland::KEYS_PER_FLUSH == 0 && !may_go_on())
            return false;
        for (std::uint32_t modifier : press.modifiers)
            input_->key(modifier, true);
        input_->key(press.key, true);
        input_->key(press.key, false);
        for (auto modifier = press.modifiers.rbegin(); modifier != press.modifiers.rend();
             ++modifier)
            input_->key(*modifier, false);
        if (++sent % wayland::KEYS_PER_FLUSH == 0)
            session_.flush();
    }
    session_.flush();
    return true;
}

// Characters the layout has are queued as presses; any other character with a keysym joins the
// paste buffer, after the queued presses are typed. Characters with neither are dropped. For "aé"
// on a layout without é, "a" is typed, then é is pasted. The switch between the two modes keeps
// the text in order.
void KdeBackend::send_text(const std::string& text, const std::function<bool()>& may_go_on) {
    std::vector<char32_t> characters = code_points(text);
    auto lock = session_.lock();
    // Runs of characters the layout has go as keys, the others as one paste each; each run and
    // each paste is asked for, so that the text ends with its sender's control.
    std::vector<LayoutKeys::Press> presses;
    std::string pasted;
    // Returns true when nothing is pending. The clipboard gets the held lock and a callback that
    // presses Left Ctrl+V.
    auto paste = [&] {
        if (pasted.empty())
            return true;
        if (!may_go_on())
            return false;
        if (!clipboard_)
            throw Error(ErrorKind::OS, "le compositeur n'offre pas de presse-papiers aux "
                                       "programmes sans fenetre");
        clipboard_->paste(lock, pasted, [&] {
            input_->key(KEY_LEFTCTRL, true);
            input_->key(KEY_V, true);
            input_->key(KEY_V, false);
            input_->key(KEY_LEFTCTRL, false);
        });
        pasted.clear();
        return true;
    };
    for (char32_t character : characters) {
        if (auto press = layout_->keys().find(character)) {
            if (!paste())
                return;
            presses.push_back(*press);
        } else if (wayland::Keymap::keysym_of(character) != XKB_KEY_NoSymbol) {
            if (!type_keys(presses, may_go_on))
                return;
            presses.clear();
            pasted += utf8_units(character);
        }
    }
    // The last run is typed first and the last paste comes after it, unless `may_go_on` refused.
    if (type_keys(presses, may_go_on))
        paste();
}

// Alt stays held across all the Tabs, so the switcher moves `count` steps before Alt is released.
void KdeBackend::alt_tab(int count) {
    auto lock = session_.lock();
    input_->key(KEY_LEFTALT, true);
    for (int i = 0; i < count; ++i) {
        input_->key(KEY_TAB, true);
        input_->key(KEY_TAB, false);
    }
    input_->key(KEY_LEFTALT, false);
    session_.flush();
}

Json KdeBackend::list_windows() {
    return windows_ ? windows_->list() : Json::array();
}

// Unlike close and minimize, which quietly do nothing without window management, this throws.
bool KdeBackend::activate_window(std::int64_t id) {
    if (!windows_)
        throw Error(ErrorKind::Value, "fenetre introuvable");
    return windows_->activate(id);
}

void KdeBackend::close_window(std::int64_t id) {
    if (windows_)
        windows_->close(id);
}

void KdeBackend::minimize_window(std::int64_t id) {
    if (windows_)
        windows_->minimize(id);
}

// Only the first call does any work; later calls report whether it got the shortcut.
// `on_real_move` is unused. A shortcut failure is logged rather than thrown.
bool KdeBackend::watch(std::function<void()>, std::function<void()> on_hotkey, LogFn log) {
    std::lock_guard lock(watch_mutex_);
    if (watch_started_)
        return hotkey_ != nullptr;
    watch_started_ = true;
    std::string hotkey = "oui";
    try {
        hotkey_ = std::make_unique<GlobalShortcut>(std::move(on_hotkey));
    } catch (const std::exception& error) {
        hotkey = std::string("NON (") + error.what() + ")";
    }
    log("vraie souris prioritaire : NON (Wayland ne distingue pas la vraie souris) ; "
        "raccourci Ctrl+Alt+X : " +
        hotkey);
    return hotkey_ != nullptr;
}

// Always true: there is nothing to check or ask for here.
bool KdeBackend::accessibility_ok(bool) {
    return true;
}

} // namespace sorvanel::input::kde
