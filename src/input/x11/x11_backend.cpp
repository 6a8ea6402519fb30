/*
 * Injects pointer, wheel and key input through XTest and passes window requests to a
 * WindowSwitcher that has its own connection. Every injecting method takes the injection
 * connection's lock and checks that it is alive before sending. Most of them flush at the end, so
 * the input reaches the server at once. The screen size comes from ConfigureNotify events on the
 * root, which are read from the queue before a move or a key press. The watch thread is created on
 * the first watch call and lives as long as the backend.
 */
#include "input/x11/x11_backend.h"

#include "common/encoding.h"
#include "input/key_names.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace sorvanel::input::x11 {

namespace {

// X numbers the wheel as buttons: 4 up, 5 down, 6 left, 7 right.
constexpr unsigned int WHEEL_UP = 4, WHEEL_DOWN = 5, WHEEL_LEFT = 6, WHEEL_RIGHT = 7;

unsigned int x_button(const std::string& button) {
    // Any name other than "left" or "middle" gives the right button.
    return button == "left" ? Button1 : button == "middle" ? Button2 : Button3;
}

} // namespace

X11Backend::X11Backend(const std::string& display_name)
    : injection_(display_name), windows_connection_(injection_.name()),
      switcher_(windows_connection_) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(injection_.display(), &event_base, &error_base, &major, &minor))
        throw Error(ErrorKind::OS, "le serveur X n'offre pas l'extension XTEST");
    Display* display = injection_.display();
    // Root ConfigureNotify events carry the new size after a screen resize. Selecting them here
    // lets take_queued_events keep the size current.
    XSelectInput(display, injection_.root(), StructureNotifyMask);
    Window root = None;
    int x = 0, y = 0;
    unsigned int border = 0, depth = 0;
    XGetGeometry(display, injection_.root(), &root, &x, &y, &screen_width_, &screen_height_,
                 &border, &depth);
}

void X11Backend::take_queued_events() {
    Display* display = injection_.display();
    // XQLength counts only events already read in with earlier replies, so this loop never blocks
    // or asks the server for more. Events other than the root's resize are discarded.
    while (XQLength(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ConfigureNotify && event.xconfigure.window == injection_.root()) {
            screen_width_ = static_cast<unsigned int>(event.xconfigure.width);
            screen_height_ = static_cast<unsigned int>(event.xconfigure.height);
        }
    }
}

X11Backend::~X11Backend() = default;

void X11Backend::send_move(double dx, double dy) {
    // Fractions are dropped and not carried over: dx = 2.7 moves by 2, and dx = -0.9 moves by
    // nothing. With both steps at zero the call returns before any round trip.
    double step_x = std::trunc(dx), step_y = std::trunc(dy);
    if (step_x == 0 && step_y == 0)
        return;
    auto lock = injection_.lock();
    injection_.check_alive();
    Display* display = injection_.display();
    Window root = injection_.root(), child = None, pointer_root = None;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, root, &pointer_root, &child, &x, &y, &window_x, &window_y, &mask);
    // The pointer query's reply has just brought in any pending resize, so the clamp below uses
    // the current size.
    take_queued_events();
    // The max with 1 keeps the bound at 0 or more. With a width of 1920, x = 1915 and a step of
    // 10, the target becomes 1919.
    double max_x = std::max(screen_width_, 1u) - 1.0, max_y = std::max(screen_height_, 1u) - 1.0;
    int target_x = static_cast<int>(std::clamp(x + step_x, 0.0, max_x));
    int target_y = static_cast<int>(std::clamp(y + step_y, 0.0, max_y));
    XTestFakeMotionEvent(display, DefaultScreen(display), target_x, target_y, CurrentTime);
    XFlush(display);
}

void X11Backend::send_button(const std::string& button, bool pressed) {
    auto lock = injection_.lock();
    injection_.check_alive();
    XTestFakeButtonEvent(injection_.display(), x_button(button), pressed ? True : False,
                         CurrentTime);
    XFlush(injection_.display());
}

// Sends no flush and takes no lock; callers hold the lock and flush afterwards. A count of zero or
// less sends nothing.
void X11Backend::click_button(unsigned int button, long times) {
    for (long i = 0; i < times; ++i) {
        XTestFakeButtonEvent(injection_.display(), button, True, CurrentTime);
        XTestFakeButtonEvent(injection_.display(), button, False, CurrentTime);
    }
}

void X11Backend::send_clicks(const std::string& button, int count) {
    auto lock = injection_.lock();
    injection_.check_alive();
    click_button(x_button(button), count);
    XFlush(injection_.display());
}

void X11Backend::send_scroll(double dy, double dx) {
    auto lock = injection_.lock();
    injection_.check_alive();
    WheelCarry::Steps notches = wheel_.take(dy, dx);
    // A zero count picks a direction but sends no clicks.
    click_button(notches.vertical > 0 ? WHEEL_UP : WHEEL_DOWN, std::abs(notches.vertical));
    click_button(notches.horizontal > 0 ? WHEEL_RIGHT : WHEEL_LEFT, std::abs(notches.horizontal));
    XFlush(injection_.display());
}

void X11Backend::combo(const std::vector<std::string>& keys) {
    std::vector<std::string> lowered;
    for (const std::string& key : keys)
        lowered.push_back(ascii_lower(key));
    auto lock = injection_.lock();
    injection_.check_alive();
    take_queued_events();
    KeyPresser presser(injection_.display(), spares_);
    // Key names are lowercased before the lock is taken, so only resolving and pressing hold the
    // connection.
    presser.press_together(presser.resolve(lowered));
}

void X11Backend::send_text(const std::string& text, const std::function<bool()>& may_go_on) {
    std::vector<char32_t> characters = code_points(text);
    if (characters.empty())
        return;
    // A character missing from the keyboard map costs a remap and a pause: a long paste holds
    // the connection one character at a time, so the pointer never waits for all of it, and
    // asks before each one, so that it ends with its sender's control and not minutes later.
    auto lock = injection_.lock();
    std::optional<KeyPresser> presser;
    for (char32_t character : characters) {
        // Each character first lets waiting callers take the connection, then checks may_go_on. A
        // false answer drops the rest of the text.
        injection_.let_waiting_in(lock);
        if (!may_go_on())
            return;
        injection_.check_alive();
        take_queued_events();
        // One presser serves the whole text until it reports itself stale; then a new one is built
        // on the same spare keys.
        if (!presser || presser->stale())
            presser.emplace(injection_.display(), spares_);
        presser->type({character});
    }
}

void X11Backend::alt_tab(int count) {
    auto lock = injection_.lock();
    injection_.check_alive();
    take_queued_events();
    KeyPresser presser(injection_.display(), spares_);
    // The codes come back in the order asked, so codes[0] is Alt and codes[1] is Tab. Alt stays
    // down while Tab is tapped count times, and a count of zero only taps Alt.
    auto codes = presser.resolve({"alt", "tab"});
    presser.tap(codes[0], true);
    for (int i = 0; i < count; ++i) {
        presser.tap(codes[1], true);
        presser.tap(codes[1], false);
    }
    presser.tap(codes[0], false);
    XFlush(injection_.display());
}

Json X11Backend::list_windows() {
    return switcher_.list();
}

bool X11Backend::activate_window(std::int64_t id) {
    return switcher_.activate(id);
}

void X11Backend::close_window(std::int64_t id) {
    switcher_.close(id);
}

void X11Backend::minimize_window(std::int64_t id) {
    switcher_.minimize(id);
}

bool X11Backend::watch(std::function<void()> on_real_move, std::function<void()> on_hotkey,
                       LogFn log) {
    std::lock_guard lock(watch_mutex_);
    // Only the first call builds the watch; the callbacks of any later call are dropped, and every
    // call returns true.
    if (!watch_)
        watch_ = std::make_unique<Watch>(injection_.name(), std::move(on_real_move),
                                         std::move(on_hotkey), std::move(log));
    return true;
}

bool X11Backend::accessibility_ok(bool) {
    // X11 needs no separate permission to inject input, so the answer is true whatever is asked.
    return true;
}

} // namespace sorvanel::input::x11
