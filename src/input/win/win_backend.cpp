/*
 * Turns each backend operation into one batch of input records handed to ops_->send_input through
 * send, so a key chord, a click series or a typed text reaches the system in a single call. A move
 * reads the cursor and the virtual-desktop metrics to build an absolute position, and falls back
 * to a relative move when the cursor cannot be read. A scroll passes through wheel_, which keeps
 * what is not yet a whole step for the next call. Window listing, activation, closing and
 * minimizing go to switcher_, which works through the same ops_. watch starts a detached thread
 * that shares ops_ through the shared_ptr and runs run_watch there.
 */
#include "input/win/win_backend.h"

#include "common/encoding.h"
#include "input/win/keys.h"
#include "input/win/pointer.h"
#include "input/win/watch.h"

#include <map>
#include <thread>

namespace sorvanel::input::win {

namespace {

struct ButtonFlags {
    std::uint32_t press;
    std::uint32_t release;
};

// Names are checked by the shared operations before they come here.
ButtonFlags button_flags(const std::string& button) {
    // Each button maps to a press flag and a release flag; at() throws std::out_of_range for any
    // other name.
    static const std::map<std::string, ButtonFlags> BUTTONS = {
        {"left", {0x0002, 0x0004}}, {"right", {0x0008, 0x0010}}, {"middle", {0x0020, 0x0040}}};
    return BUTTONS.at(button);
}

// A wheel amount as mouseData carries it: the 32-bit two's complement.
std::uint32_t wheel_data(long amount) {
    // Narrowing through int32_t first makes a negative amount wrap, so -1 becomes 0xFFFFFFFF.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(amount));
}

} // namespace

// switcher_ is declared after ops_, so *ops_ already holds the moved pointer when switcher_ binds
// to it.
WinBackend::WinBackend(std::shared_ptr<WinOps> ops) : ops_(std::move(ops)), switcher_(*ops_) {}

void WinBackend::send(const std::vector<InputRecord>& records) {
    // An empty batch makes no system call, as when a scroll produced no whole step on either axis.
    if (!records.empty())
        ops_->send_input(records);
}

void WinBackend::send_move(double dx, double dy) {
    std::int32_t x = whole_pixels(dx);
    std::int32_t y = whole_pixels(dy);
    std::optional<Point> cursor = ops_->cursor_pos();
    // Without a readable cursor position, the rounded deltas go out as a relative move.
    if (!cursor) {
        send({mouse_record(MOUSE_MOVE, x, y)});
        return;
    }
    VirtualDesktop desktop{ops_->system_metric(SM_X_VIRTUAL), ops_->system_metric(SM_Y_VIRTUAL),
                           ops_->system_metric(SM_WIDTH_VIRTUAL),
                           ops_->system_metric(SM_HEIGHT_VIRTUAL)};
    send({absolute_move(*cursor, desktop, x, y)});
}

void WinBackend::send_scroll(double dy, double dx) {
    // take returns whole steps for each axis; whatever it keeps waits for the next call.
    WheelCarry::Steps units = wheel_.take(dy, dx);
    std::vector<InputRecord> records;
    if (units.vertical != 0)
        records.push_back(mouse_record(MOUSE_WHEEL, 0, 0, wheel_data(units.vertical)));
    if (units.horizontal != 0)
        records.push_back(mouse_record(MOUSE_HWHEEL, 0, 0, wheel_data(units.horizontal)));
    send(records);
}

void WinBackend::combo(const std::vector<std::string>& keys) {
    // All names are converted before any record is built, so if vk_of throws, nothing has been
    // sent yet.
    std::vector<std::uint16_t> codes;
    for (const std::string& key : keys)
        codes.push_back(vk_of(key));
    std::vector<InputRecord> records;
    for (std::uint16_t code : codes)
        records.push_back(key_record(code, false));
    // Releases run in reverse: for ctrl, shift, t the order is ctrl down, shift down, t down, t
    // up, shift up, ctrl up.
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        records.push_back(key_record(*code, true));
    send(records);
}

void WinBackend::send_text(const std::string& text, const std::function<bool()>& may_go_on) {
    // One batch that the system queues at once: there is no part to stop between.
    if (!may_go_on())
        return;
    std::vector<InputRecord> records;
    for (char32_t character : code_points(text)) {
        // A newline goes out as the Enter key rather than as a Unicode character.
        if (character == U'\n') {
            records.push_back(key_record(ENTER_KEY, false));
            records.push_back(key_record(ENTER_KEY, true));
            continue;
        }
        // A character beyond the BMP gives two UTF-16 units, and each unit is sent as its own
        // down-and-up pair.
        for (char16_t unit : utf16_units(character)) {
            records.push_back(unicode_record(unit, false));
            records.push_back(unicode_record(unit, true));
        }
    }
    send(records);
}

Json WinBackend::list_windows() {
    return switcher_.list_windows();
}

bool WinBackend::watch(std::function<void()> on_real_move, std::function<void()> on_hotkey,
                       LogFn log) {
    // The thread holds its own copies of the shared_ptr and the callbacks, so ops stays alive for
    // as long as the thread runs.
    std::thread([ops = ops_, on_real_move = std::move(on_real_move),
                 on_hotkey = std::move(on_hotkey), log = std::move(log)] {
        try {
            run_watch(*ops, on_real_move, on_hotkey, log);
        } catch (...) {
            // A failing on_hotkey ends the watch; nothing may leave the thread.
        }
    }).detach();
    // This always reports success; whether the hook and the hotkey worked is only logged by
    // run_watch.
    return true;
}

bool WinBackend::accessibility_ok(bool) {
    // No permission is needed on this platform, so the flag is ignored.
    return true;
}

void WinBackend::send_button(const std::string& button, bool pressed) {
    ButtonFlags flags = button_flags(button);
    send({mouse_record(pressed ? flags.press : flags.release)});
}

void WinBackend::send_clicks(const std::string& button, int count) {
    ButtonFlags flags = button_flags(button);
    std::vector<InputRecord> records;
    for (int i = 0; i < count; ++i) {
        records.push_back(mouse_record(flags.press));
        records.push_back(mouse_record(flags.release));
    }
    send(records);
}

void WinBackend::alt_tab(int count) {
    // Alt stays held across all the Tab taps, so count 2 moves two entries along before Alt is
    // released.
    std::vector<InputRecord> records{key_record(ALT_KEY, false)};
    for (int i = 0; i < count; ++i) {
        records.push_back(key_record(TAB_KEY, false));
        records.push_back(key_record(TAB_KEY, true));
    }
    records.push_back(key_record(ALT_KEY, true));
    send(records);
}

bool WinBackend::activate_window(std::int64_t id) {
    return switcher_.activate(id);
}

void WinBackend::close_window(std::int64_t id) {
    switcher_.close(id);
}

void WinBackend::minimize_window(std::int64_t id) {
    switcher_.minimize(id);
}

} // namespace sorvanel::input::win
