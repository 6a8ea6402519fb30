/*
 * Injects input through the desktop's remote-desktop portal session: each pointer, wheel and key
 * event becomes one portal_.notify call. Text is typed key by key for symbols found on the first
 * two levels of the keymap, and the other characters are pasted through an X selection clipboard
 * with Ctrl+V. Window actions are refused. Nothing flows until the first watch call asks the
 * portal. answered logs the user's reply and counts it under answer_mutex_, and wait_granted waits
 * on that count.
 */
#include "input/gnome/gnome_backend.h"

#include "common/encoding.h"
#include "input/key_names.h"
#include "input/wayland/keymap.h"
#include "input/wayland/tunables.h"
#include "input/wayland/x_selection.h"

#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace sorvanel::input::gnome {

namespace {

const std::string WINDOW_ACTIONS_REFUSED = "action non disponible sur GNOME";
// Linux button codes.
constexpr std::int32_t LEFT = 0x110, RIGHT = 0x111, MIDDLE = 0x112;
constexpr std::uint32_t VERTICAL = 0, HORIZONTAL = 1;
constexpr double WINDOWS_UNITS_PER_NOTCH = 120.0;

// Any name but "left" and "middle" maps to RIGHT, because names are already checked by the base
// class.
std::int32_t button_code(const std::string& button) {
    return button == "left" ? LEFT : button == "middle" ? MIDDLE : RIGHT;
}

// The symbols of the first two levels (plain and shifted) of every key of the desktop's
// keymap, as XWayland carries it: the portal types a symbol only when a key has it.
std::set<xkb_keysym_t> keymap_symbols() {
    std::set<xkb_keysym_t> symbols;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        // Without XWayland there is no keymap to read; printable ASCII is on every Latin one.
        for (xkb_keysym_t symbol = 0x20; symbol < 0x7F; ++symbol)
            symbols.insert(symbol);
    } else {
        // map holds per_code symbols for each keycode from first to last, with level 0 plain and
        // level 1 shifted. The loop does not run when map is null.
        int first = 0, last = 0, per_code = 0;
        XDisplayKeycodes(display, &first, &last);
        KeySym* map =
            XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &per_code);
        for (int code = 0; map && code <= last - first; ++code)
            for (int level = 0; level < std::min(per_code, 2); ++level)
                if (KeySym symbol = map[code * per_code + level]; symbol != NoSymbol)
                    symbols.insert(static_cast<xkb_keysym_t>(symbol));
        if (map)
            XFree(map);
        XCloseDisplay(display);
    }
    // Enter and Tab are always typed as keys, even when the mapping did not list them.
    symbols.insert({XKB_KEY_Return, XKB_KEY_Tab});
    return symbols;
}

} // namespace

const std::string GnomeBackend::QUESTION_NOTICE =
    "entrees GNOME : le bureau demande une fois par lancement d'autoriser le controle a distance "
    "et le partage de l'ecran ; accepter dans sa fenetre (case de l'interaction a distance, "
    "ecran, puis Partager)";

// XDG_CURRENT_DESKTOP is a colon-separated list. With "ubuntu:GNOME", "ubuntu" and its colon are
// removed, and then "GNOME" matches.
bool GnomeBackend::desktop_is_gnome() {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    for (std::string_view rest = desktops ? desktops : ""; !rest.empty();) {
        std::string_view name = rest.substr(0, rest.find(':'));
        if (name == "GNOME")
            return true;
        // The min covers the last name, which has no colon after it.
        rest.remove_prefix(std::min(rest.size(), name.size() + 1));
    }
    // When the variable does not name GNOME, the session bus is asked whether Mutter's
    // remote-desktop service has an owner. No bus or a failed call gives false.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.gnome.Mutter.RemoteDesktop"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean mutter = FALSE;
    if (owned) {
        g_variant_get(owned, "(b)", &mutter);
        g_variant_unref(owned);
    }
    g_object_unref(bus);
    return mutter;
}

// typable_ is filled before the body runs. When the clipboard cannot be made, paste_ stays null,
// and only text that needs a paste fails later, in send_text.
GnomeBackend::GnomeBackend() : typable_(keymap_symbols()) {
    try {
        clipboard_ = std::make_unique<wayland::XSelectionClipboard>();
        paste_ = std::make_unique<wayland::PasteTyping>(*clipboard_, [this] {
            keysym(XKB_KEY_Control_L, true);
            keysym(XKB_KEY_v, true);
            keysym(XKB_KEY_v, false);
            keysym(XKB_KEY_Control_L, false);
        });
    } catch (const Error&) {
        // Text the keymap types still goes through; the rest fails with the reason below.
    }
}

GnomeBackend::~GnomeBackend() = default;

// log_ is copied under the lock and called outside it, so a slow log does not hold answer_mutex_
// against wait_granted.
void GnomeBackend::answered(PortalSession::State state, const std::string& reason) {
    std::string line = state == PortalSession::State::Granted
                           ? "controle a distance accepte par l'utilisateur"
                           : "controle a distance refuse : " + reason;
    LogFn log;
    {
        std::lock_guard lock(answer_mutex_);
        log = log_;
    }
    log(line);
    std::lock_guard lock(answer_mutex_);
    answers_ += 1;
    answer_changed_.notify_all();
}

// Returns the portal's state whether or not an answer came before the deadline: a timeout with no
// answer gives false unless the state is already Granted.
bool GnomeBackend::wait_granted(std::chrono::milliseconds deadline) {
    std::unique_lock lock(answer_mutex_);
    answer_changed_.wait_for(lock, deadline, [&] { return answers_ > 0; });
    return portal_.state() == PortalSession::State::Granted;
}

void GnomeBackend::send_move(double dx, double dy) {
    portal_.notify("NotifyPointerMotion", g_variant_new("(dd)", dx, dy));
}

// An absolute move needs the stream of the shared screen, so it fails until the user has shared
// one.
void GnomeBackend::move_to(double x, double y) {
    auto stream = portal_.stream();
    if (!stream)
        throw Error(ErrorKind::OS, "le bureau n'a pas partage d'ecran");
    portal_.notify("NotifyPointerMotionAbsolute", g_variant_new("(udd)", *stream, x, y));
}

void GnomeBackend::send_button(const std::string& button, bool pressed) {
    portal_.notify("NotifyPointerButton",
                   g_variant_new("(iu)", button_code(button), pressed ? 1u : 0u));
}

void GnomeBackend::send_clicks(const std::string& button, int count) {
    for (int i = 0; i < count; ++i) {
        send_button(button, true);
        send_button(button, false);
    }
}

// dy=120 gives -1 notch, sent as one discrete click. dy=60 gives -0.5, which is not whole, so it
// is sent as smooth motion of -0.5 times wayland::AXIS_UNITS_PER_NOTCH.
void GnomeBackend::send_scroll(double dy, double dx) {
    // Whole notches are a wheel's clicks, anything finer a smooth scroll; away from the user
    // is up, which the desktop counts as negative, and right is positive on both.
    auto scroll = [&](double windows_units, std::uint32_t axis) {
        // An axis at zero sends nothing, so a vertical-only scroll makes one call.
        if (windows_units == 0)
            return;
        double notches =
            (axis == VERTICAL ? -windows_units : windows_units) / WINDOWS_UNITS_PER_NOTCH;
        if (notches == std::trunc(notches)) {
            portal_.notify("NotifyPointerAxisDiscrete",
                           g_variant_new("(ui)", axis, static_cast<std::int32_t>(notches)));
        } else {
            double amount = notches * wayland::AXIS_UNITS_PER_NOTCH;
            portal_.notify("NotifyPointerAxis", axis == VERTICAL
                                                    ? g_variant_new("(dd)", 0.0, amount)
                                                    : g_variant_new("(dd)", amount, 0.0));
        }
    };
    scroll(dy, VERTICAL);
    scroll(dx, HORIZONTAL);
}

void GnomeBackend::key(std::uint32_t evdev_code, bool pressed) {
    portal_.notify("NotifyKeyboardKeycode",
                   g_variant_new("(iu)", static_cast<std::int32_t>(evdev_code), pressed ? 1u : 0u));
}

void GnomeBackend::keysym(xkb_keysym_t symbol, bool pressed) {
    portal_.notify("NotifyKeyboardKeysym",
                   g_variant_new("(iu)", static_cast<std::int32_t>(symbol), pressed ? 1u : 0u));
}

// Every name is resolved before any key is sent. Keys go down in order and come up in reverse:
// ctrl, shift, t down, then t, shift, ctrl up.
void GnomeBackend::combo(const std::vector<std::string>& keys) {
    std::vector<std::uint32_t> codes;
    for (const std::string& name : keys) {
        auto code = wayland::Keymap::key_of_name(ascii_lower(name));
        if (!code)
            throw Error(ErrorKind::Value, unknown_key_message(ascii_lower(name)));
        codes.push_back(*code);
    }
    for (std::uint32_t code : codes)
        key(code, true);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        key(*code, false);
}

void GnomeBackend::send_text(const std::string& text, const std::function<bool()>& may_go_on) {
    // Texts are typed one at a time, so the keys and pastes of two texts never interleave on the
    // shared clipboard.
    std::lock_guard lock(typing_mutex_);
    // Each key and each paste is asked for, so that the text ends with its sender's control.
    std::string pasted;
    // Sends the characters collected since the last typed key as one paste. It asks may_go_on once
    // for the whole run, and an empty run asks nothing.
    auto paste = [&] {
        if (pasted.empty())
            return true;
        if (!may_go_on())
            return false;
        if (!paste_)
            throw Error(ErrorKind::OS, "pas de presse-papiers X pour taper hors du clavier");
        paste_->type(pasted);
        pasted.clear();
        return true;
    };
    for (char32_t character : code_points(text)) {
        xkb_keysym_t symbol = wayland::Keymap::keysym_of(character);
        // A character with no keysym is dropped without a word.
        if (symbol == XKB_KEY_NoSymbol)
            continue;
        if (typable_.contains(symbol)) {
            // The pending paste goes first, to keep the text's order, and then the key itself is
            // asked for. With "a→b", 'a' is typed, '→' is collected, and at 'b' the paste is sent
            // before 'b' is typed.
            if (!paste() || !may_go_on())
                return;
            keysym(symbol, true);
            keysym(symbol, false);
        } else {
            pasted += utf8_units(character);
        }
    }
    // The final run; a refusal here drops it.
    paste();
}

void GnomeBackend::alt_tab(int count) {
    std::uint32_t alt = *wayland::Keymap::key_of_name("alt");
    std::uint32_t tab = *wayland::Keymap::key_of_name("tab");
    key(alt, true);
    for (int i = 0; i < count; ++i) {
        key(tab, true);
        key(tab, false);
    }
    key(alt, false);
}

// An empty list leaves no window id to act on, and each window action below fails anyway.
Json GnomeBackend::list_windows() {
    return Json::array();
}

bool GnomeBackend::activate_window(std::int64_t) {
    throw Error(ErrorKind::Value, WINDOW_ACTIONS_REFUSED);
}

void GnomeBackend::close_window(std::int64_t) {
    throw Error(ErrorKind::Value, WINDOW_ACTIONS_REFUSED);
}

void GnomeBackend::minimize_window(std::int64_t) {
    throw Error(ErrorKind::Value, WINDOW_ACTIONS_REFUSED);
}

std::string GnomeBackend::unknown_action_message() const {
    return WINDOW_ACTIONS_REFUSED;
}

bool GnomeBackend::watch(std::function<void()>, std::function<void()>, LogFn log) {
    {
        std::lock_guard lock(answer_mutex_);
        // Only the first call goes on: later ones neither log nor ask the portal again. A set log_
        // also means answered has a log to call.
        if (log_)
            return false;
        log_ = log;
    }
    log("vraie souris prioritaire : NON (GNOME ne distingue pas la vraie souris) ; "
        "raccourci Ctrl+Alt+X : NON (GNOME ne prete pas de raccourci global a un programme)");
    // Asked only now, by the copy of the program that serves phones: a copy that hands over
    // to a running one, or stops at a usage error, must not show the desktop's dialog.
    portal_.ask(true, [this](PortalSession::State state, const std::string& reason) {
        answered(state, reason);
    });
    // The callbacks are ignored, and false says there is no watch thread.
    return false;
}

std::string GnomeBackend::input_notice() const {
    return "GNOME va demander l'autorisation de contrôle à distance : dans sa fenêtre, coche "
           "l'interaction à distance, choisis l'écran puis clique « Partager ».";
}

// ask is ignored: the answer is whatever the portal last reported.
bool GnomeBackend::accessibility_ok(bool) {
    return portal_.state() == PortalSession::State::Granted;
}

} // namespace sorvanel::input::gnome
