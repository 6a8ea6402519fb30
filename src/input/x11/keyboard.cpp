/*
 * Finds keycodes for key names and Unicode characters on an X server and presses them through
 * XTest. KeyMap holds a flat copy of the server's keysym table, read once per KeyPresser; find
 * searches the first two levels and find_any searches every level. When no keycode carries a
 * symbol, SpareKeys lends an unused keycode: it remaps that keycode on the server, waits, then
 * records the change in the caller's map and in a remap counter. Other pressers compare that
 * counter to learn that their copy is stale. Every tap touches the loan so that a key in use is
 * not reassigned too early.
 */
#include "input/x11/keyboard.h"

#include "common/errors.h"
#include "input/key_names.h"
#include "input/tunables.h"

#include <X11/XF86keysym.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace sorvanel::input::x11 {

namespace {

// The key names that are accepted; letters and digits are not listed here but computed below.
constexpr std::pair<std::string_view, KeySym> NAMED_KEYSYMS[] = {
    {"backspace", XK_BackSpace},
    {"tab", XK_Tab},
    {"enter", XK_Return},
    {"shift", XK_Shift_L},
    {"ctrl", XK_Control_L},
    {"alt", XK_Alt_L},
    {"esc", XK_Escape},
    {"space", XK_space},
    {"pageup", XK_Page_Up},
    {"pagedown", XK_Page_Down},
    {"end", XK_End},
    {"home", XK_Home},
    {"left", XK_Left},
    {"up", XK_Up},
    {"right", XK_Right},
    {"down", XK_Down},
    {"delete", XK_Delete},
    {"win", XK_Super_L},
    {"f5", XK_F5},
    {"f11", XK_F11},
    {"volume_mute", XF86XK_AudioMute},
    {"volume_down", XF86XK_AudioLowerVolume},
    {"volume_up", XF86XK_AudioRaiseVolume},
    {"next", XF86XK_AudioNext},
    {"prev", XF86XK_AudioPrev},
    {"stop", XF86XK_AudioStop},
    {"playpause", XF86XK_AudioPlay},
};

} // namespace

std::optional<KeySym> keysym_of_key_name(std::string_view lowered) {
    for (const auto& [name, keysym] : NAMED_KEYSYMS)
        if (name == lowered)
            return keysym;
    if (is_ascii_letter_or_digit(lowered))
        return lowered[0] >= 'a' ? XK_a + (lowered[0] - 'a') : XK_0 + (lowered[0] - '0');
    return std::nullopt;
}

KeySym keysym_of_code_point(char32_t code_point) {
    bool latin1 =
        (code_point >= 0x20 && code_point <= 0x7E) || (code_point >= 0xA0 && code_point <= 0xFF);
    // Outside Latin-1 the keysym is 0x01000000 plus the code point, so U+20AC gives 0x010020AC;
    // control characters below 0x20 and the range 0x7F to 0x9F also take the offset.
    return latin1 ? code_point : 0x01000000 + code_point;
}

KeyMap KeyMap::read(Display* display) {
    KeyMap map;
    XDisplayKeycodes(display, &map.min_, &map.max_);
    // per_code_ receives the number of keysyms per keycode, so the table holds max - min + 1 rows
    // of that width.
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(map.min_),
                                          map.max_ - map.min_ + 1, &map.per_code_);
    if (!symbols)
        throw Error(ErrorKind::OS, "carte du clavier illisible");
    // The symbols are copied into symbols_ so the Xlib buffer can be freed at once.
    map.symbols_.assign(symbols, symbols + (map.max_ - map.min_ + 1) * map.per_code_);
    XFree(symbols);
    return map;
}

KeySym KeyMap::symbol(KeyCode code, int level) const {
    // Keycodes or levels out of range read as NoSymbol instead of indexing outside the table.
    if (code < min_ || code > max_ || level >= per_code_)
        return NoSymbol;
    return symbols_[(code - min_) * per_code_ + level];
}

bool KeyMap::unused(KeyCode code) const {
    for (int level = 0; level < per_code_; ++level)
        if (symbol(code, level) != NoSymbol)
            return false;
    return true;
}

void KeyMap::assign(KeyCode code, KeySym keysym) {
    if (code < min_ || code > max_)
        return;
    for (int level = 0; level < per_code_; ++level)
        symbols_[(code - min_) * per_code_ + level] = level < 2 ? keysym : NoSymbol;
}

std::optional<KeyMap::Stroke> KeyMap::find(KeySym keysym) const {
    std::optional<Stroke> shifted;
    for (int code = min_; code <= max_; ++code) {
        auto key = static_cast<KeyCode>(code);
        KeySym plain = symbol(key, 0);
        // A match on the unshifted level returns at once; a match on the shifted level is kept
        // only as a fallback, and the first one found wins.
        if (plain == keysym)
            return Stroke{key, false};
        KeySym upper = symbol(key, 1);
        if (upper == NoSymbol && plain != NoSymbol) {
            // A lone lower-case letter implies its capital on the shifted level.
            KeySym lower_case = NoSymbol;
            // XConvertCase supplies the upper-case form, so "a" alone on level 0 makes the shifted
            // level count as "A"; a symbol without case gives upper equal to plain, and it is
            // dropped.
            XConvertCase(plain, &lower_case, &upper);
            if (upper == plain)
                upper = NoSymbol;
        }
        if (!shifted && upper == keysym)
            shifted = Stroke{key, true};
    }
    return shifted;
}

std::optional<KeyCode> KeyMap::find_any(KeySym keysym) const {
    if (auto stroke = find(keysym))
        return stroke->code;
    // Levels 2 and above are searched only after the first two levels have failed.
    for (int code = min_; code <= max_; ++code)
        for (int level = 2; level < per_code_; ++level)
            if (symbol(static_cast<KeyCode>(code), level) == keysym)
                return static_cast<KeyCode>(code);
    return std::nullopt;
}

KeyCode SpareKeys::lend(Display* display, KeyMap& map, KeySym keysym) {
    // A loan whose keycode the map no longer gives our symbol was taken back (new layout).
    std::erase_if(
        loans_, [&](const auto& loan) { return map.symbol(loan.first, 0) != loan.second.keysym; });
    auto now = std::chrono::steady_clock::now();
    // A loan that already carries this keysym is reused without a remap; only its time is
    // refreshed.
    for (auto& [code, loan] : loans_)
        if (loan.keysym == keysym) {
            loan.used = now;
            return code;
        }

    KeyCode chosen = 0;
    // A new keycode is taken only while there are fewer than MAX_SPARE_KEYCODES loans, searching
    // down from the highest keycode for one with no symbol on any level.
    if (loans_.size() < MAX_SPARE_KEYCODES)
        for (int code = map.max_code(); code >= map.min_code() && !chosen; --code)
            if (map.unused(static_cast<KeyCode>(code)))
                chosen = static_cast<KeyCode>(code);
    if (!chosen) {
        // With no free keycode and no loan to take back, the character cannot be typed.
        if (loans_.empty())
            throw Error(ErrorKind::OS, "aucune touche libre pour taper ce caractere");
        auto oldest =
            std::min_element(loans_.begin(), loans_.end(), [](const auto& a, const auto& b) {
                return a.second.used < b.second.used;
            });
        // The least recently used loan is taken back, but not before REMAP_SETTLE has passed since
        // its last press.
        std::this_thread::sleep_until(oldest->second.used + REMAP_SETTLE);
        chosen = oldest->first;
    }
    KeySym both_levels[2] = {keysym, keysym};
    // One keycode with two keysyms per keycode: the keysym sits on both levels, so the state of
    // Shift does not matter.
    XChangeKeyboardMapping(display, chosen, 2, both_levels, 1);
    XSync(display, False);
    // The counter lets every KeyPresser that shares this SpareKeys tell that its map is now out of
    // date.
    ++remaps_;
    // Receivers learn of the new map through an event of their own; a key pressed at once can
    // reach one before it has fetched the map, and read as no symbol.
    std::this_thread::sleep_for(REMAP_NOTICE);
    // The caller's map is updated so that later lookups in the same operation see the new symbol.
    map.assign(chosen, keysym);
    loans_[chosen] = Loan{keysym, std::chrono::steady_clock::now()};
    return chosen;
}

void SpareKeys::touch(KeyCode code) {
    auto loan = loans_.find(code);
    // Keycodes that are not on loan are ignored.
    if (loan != loans_.end())
        loan->second.used = std::chrono::steady_clock::now();
}

KeyPresser::KeyPresser(Display* display, SpareKeys& spares)
    : display_(display), spares_(spares), map_(KeyMap::read(display)),
      remaps_seen_(spares.remaps()) {}

KeyCode KeyPresser::code_of(KeySym keysym) {
    if (auto code = map_.find_any(keysym))
        return *code;
    return lend(keysym);
}

KeyCode KeyPresser::lend(KeySym keysym) {
    KeyCode code = spares_.lend(display_, map_, keysym);
    // This presser's own remap is already in map_, so it does not make the presser stale.
    remaps_seen_ = spares_.remaps();
    return code;
}

std::vector<KeyCode> KeyPresser::resolve(const std::vector<std::string>& lowered_names) {
    std::vector<KeySym> keysyms;
    // Every name is checked before any keycode is lent, so an unknown name fails without changing
    // the server's map.
    for (const std::string& name : lowered_names) {
        auto keysym = keysym_of_key_name(name);
        if (!keysym)
            throw Error(ErrorKind::Value, unknown_key_message(name));
        keysyms.push_back(*keysym);
    }
    std::vector<KeyCode> codes;
    for (KeySym keysym : keysyms)
        codes.push_back(code_of(keysym));
    return codes;
}

void KeyPresser::press_together(const std::vector<KeyCode>& codes) {
    for (KeyCode code : codes)
        tap(code, true);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        tap(*code, false);
    XFlush(display_);
}

void KeyPresser::type(const std::vector<char32_t>& text) {
    std::optional<KeyCode> shift;
    for (char32_t character : text) {
        KeySym keysym = character == U'\n' || character == U'\r' ? XK_Return
                        : character == U'\t'                     ? XK_Tab
                                                                 : keysym_of_code_point(character);
        auto stroke = map_.find(keysym);
        // Shift's keycode is looked up once per text, at the first shifted character.
        if (stroke && stroke->shift && !shift)
            shift = map_.find_any(XK_Shift_L);
        // The shifted level is used only when a Shift keycode exists; otherwise, or when the
        // symbol is on neither of the first two levels, a spare keycode is lent.
        if (stroke && (!stroke->shift || shift)) {
            if (stroke->shift)
                tap(*shift, true);
            tap(stroke->code, true);
            tap(stroke->code, false);
            if (stroke->shift)
                tap(*shift, false);
        } else {
            KeyCode code = lend(keysym);
            tap(code, true);
            tap(code, false);
        }
    }
    // The events are flushed once, at the end; until then the XTest requests wait in Xlib's output
    // buffer.
    XFlush(display_);
}

void KeyPresser::tap(KeyCode code, bool pressed) {
    // The touch comes first, so a lent keycode does not count as idle while it is being pressed.
    spares_.touch(code);
    XTestFakeKeyEvent(display_, code, pressed ? True : False, CurrentTime);
}

} // namespace sorvanel::input::x11
