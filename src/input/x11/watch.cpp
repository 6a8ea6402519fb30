/*
 * Runs a thread with its own X connection that watches for pointer motion from devices other than
 * XTest and for the Ctrl+Alt+X grab, calling on_real_move_ and on_hotkey_. run selects raw motion
 * and hierarchy events on the root window, grabs the hotkey, and logs which of the two worked. It
 * then alternates between draining queued events and polling both the connection's socket and a
 * wake pipe. The destructor writes to the pipe and joins the thread, so the loop must be able to
 * return to poll. Any exception during setup, or from a lost connection, ends the loop with a log
 * line.
 */
#include "input/x11/watch.h"

#include "input/x11/connection.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <optional>

namespace sorvanel::input::x11 {

namespace {

// Which input devices are XTest's, asked once per device and forgotten when devices change.
class XTestDevices {
public:
    // The property atom is interned once, through the connection's cache.
    explicit XTestDevices(Connection& connection)
        : connection_(connection), property_(connection.atom("XTEST Device")) {}

    bool contains(int device) {
        auto known = known_.find(device);
        if (known != known_.end())
            return known->second;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool xtest = false;
        // Reads one 8-bit item of the device's property; a device whose first byte is 1 counts as
        // XTest's.
        if (XIGetProperty(connection_.display(), device, property_, 0, 1, False, AnyPropertyType,
                          &type, &format, &count, &after, &data) == Success) {
            xtest = data && count > 0 && format == 8 && data[0] == 1;
            if (data)
                XFree(data);
        }
        // Any error from the request is collected and discarded here, and the device then counts
        // as not XTest's.
        connection_.sync_errors();
        // The answer is cached until forget, so each device costs one round trip.
        known_[device] = xtest;
        return xtest;
    }

    void forget() { known_.clear(); }

private:
    Connection& connection_;
    Atom property_;
    std::map<int, bool> known_;
};

// Whether a raw event moved the pointer: x and y are the first two valuators; a wheel on a
// smooth-scrolling device sends motion on other valuators only.
bool moves_pointer(const XIRawEvent& event) {
    int index = 0;
    // raw_values packs only the set valuators, and index counts the set ones seen so far: with
    // valuators 0 and 1 both set, valuator 1 is raw_values[1], but with only valuator 1 set it is
    // raw_values[0].
    for (int valuator = 0; valuator < event.valuators.mask_len * 8; ++valuator) {
        if (!XIMaskIsSet(event.valuators.mask, valuator))
            continue;
        if (valuator < 2 && event.raw_values[index] != 0)
            return true;
        ++index;
    }
    return false;
}

bool select_real_motion(Connection& connection, int& xi_opcode) {
    int event_base = 0, error_base = 0;
    if (!XQueryExtension(connection.display(), "XInputExtension", &xi_opcode, &event_base,
                         &error_base))
        return false;
    // Asks for XInput 2.2; if the query fails, the watch goes without real-mouse detection.
    int major = 2, minor = 2;
    if (XIQueryVersion(connection.display(), &major, &minor) != Success)
        return false;
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> motion{}, hierarchy{};
    XISetMask(motion.data(), XI_RawMotion);
    XISetMask(hierarchy.data(), XI_HierarchyChanged);
    // One call for both masks: a second call on the same window would replace the first.
    XIEventMask masks[2] = {{XIAllMasterDevices, static_cast<int>(motion.size()), motion.data()},
                            {XIAllDevices, static_cast<int>(hierarchy.size()), hierarchy.data()}};
    XISelectEvents(connection.display(), connection.root(), masks, 2);
    // Any error from these requests makes the selection count as failed.
    return connection.sync_errors() == 0;
}

unsigned int modifier_of(Display* display, KeySym keysym) {
    KeyCode code = XKeysymToKeycode(display, keysym);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned int mask = 0;
    // Scans the eight modifier rows for the keycode; a keycode of 0 gives mask 0, and if the key
    // sits in several rows the last one found is kept.
    for (int modifier = 0; modifier < 8 && code; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[modifier * map->max_keypermod + k] == code)
                mask = 1u << modifier;
    XFreeModifiermap(map);
    return mask;
}

struct Hotkey {
    KeyCode code = 0;
    unsigned int modifiers = 0;
};

// Grabs Ctrl+Alt+X with every combination of Caps Lock and Num Lock; all or nothing, so that a
// combination another program holds does not leave us with a hotkey that works only sometimes.
std::optional<Hotkey> grab_hotkey(Connection& connection) {
    Display* display = connection.display();
    Hotkey hotkey;
    hotkey.code = XKeysymToKeycode(display, XK_x);
    unsigned int alt = modifier_of(display, XK_Alt_L);
    // Without a keycode for x or an Alt modifier, no hotkey is grabbed.
    if (!hotkey.code || !alt)
        return std::nullopt;
    hotkey.modifiers = ControlMask | alt;
    unsigned int num_lock = modifier_of(display, XK_Num_Lock);
    // Four grabs: plain, with Caps Lock, with Num Lock, and with both; when num_lock is 0, the
    // last two repeat the first two.
    const unsigned int extras[] = {0, LockMask, num_lock, LockMask | num_lock};
    // Clears errors left by earlier requests, so the check below sees only the errors from the
    // grabs.
    connection.sync_errors();
    for (unsigned int extra : extras)
        XGrabKey(display, hotkey.code, hotkey.modifiers | extra, connection.root(), False,
                 GrabModeAsync, GrabModeAsync);
    if (connection.sync_errors() == 0)
        return hotkey;
    // Any failure undoes all four grabs.
    for (unsigned int extra : extras)
        XUngrabKey(display, hotkey.code, hotkey.modifiers | extra, connection.root());
    connection.sync_errors();
    return std::nullopt;
}

} // namespace

Watch::Watch(std::string display_name, std::function<void()> on_real_move,
             std::function<void()> on_hotkey, LogFn log)
    : display_name_(std::move(display_name)), on_real_move_(std::move(on_real_move)),
      on_hotkey_(std::move(on_hotkey)), log_(std::move(log)) {
    // The pipe is non-blocking so the destructor's write cannot block, and close-on-exec keeps it
    // out of child processes.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error(ErrorKind::OS, "surveillance impossible");
    // The thread starts last, once the pipe it polls exists.
    thread_ = std::thread([this] { run(); });
}

Watch::~Watch() {
    char stop = 1;
    // One byte on the pipe wakes poll, and run then leaves its loop.
    [[maybe_unused]] auto written = ::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void Watch::run() {
    try {
        // The connection is opened on this thread so that the blocking loop never holds a
        // connection other threads use.
        Connection connection(display_name_);
        Display* display = connection.display();
        int xi_opcode = 0;
        bool real_mouse = select_real_motion(connection, xi_opcode);
        std::optional<Hotkey> hotkey = grab_hotkey(connection);
        log_(std::string("vraie souris prioritaire : ") + (real_mouse ? "oui" : "NON") +
             " ; raccourci Ctrl+Alt+X : " + (hotkey ? "oui" : "NON (deja pris)"));
        // Without this, a held key repeats as release and press pairs: one press, one call.
        XkbSetDetectableAutoRepeat(display, True, nullptr);
        XFlush(display);

        XTestDevices xtest(connection);
        bool hotkey_down = false;
        // Polls the X socket and the read end of the pipe, waiting on both with no timeout.
        pollfd waits[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (true) {
            // XPending drains events that Xlib has already read, which poll on the socket would
            // not report.
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                XGenericEventCookie& cookie = event.xcookie;
                // XInput events arrive as generic events whose data must be fetched and then
                // freed.
                if (cookie.type == GenericEvent && cookie.extension == xi_opcode &&
                    XGetEventData(display, &cookie)) {
                    if (cookie.evtype == XI_HierarchyChanged) {
                        // Device ids can change meaning after a hierarchy change, so the cache is
                        // dropped.
                        xtest.forget();
                    } else if (cookie.evtype == XI_RawMotion) {
                        auto* raw = static_cast<XIRawEvent*>(cookie.data);
                        // Injected motion, including this program's own XTest moves, is ignored.
                        if (moves_pointer(*raw) && !xtest.contains(raw->sourceid)) {
                            try {
                                on_real_move_();
                            } catch (...) {
                                // A failed callback must not cost the person their priority.
                            }
                        }
                    }
                    XFreeEventData(display, &cookie);
                } else if (hotkey && event.type == KeyPress && event.xkey.keycode == hotkey->code) {
                    // hotkey_down turns a held key into a single call; it is cleared on the
                    // matching release.
                    if (!hotkey_down) {
                        hotkey_down = true;
                        log_("raccourci Ctrl+Alt+X");
                        try {
                            on_hotkey_();
                        } catch (const std::exception& error) {
                            log_("raccourci Ctrl+Alt+X : " + describe(error));
                        }
                    }
                } else if (hotkey && event.type == KeyRelease &&
                           event.xkey.keycode == hotkey->code) {
                    hotkey_down = false;
                } else if (event.type == MappingNotify) {
                    // Keeps Xlib's keycode lookups in step with layout changes.
                    XRefreshKeyboardMapping(&event.xmapping);
                }
            }
            // Throws once the I/O handler has marked the server lost, which ends the thread
            // through the catch below.
            connection.check_alive();
            // An interrupted poll simply retries; any other failure stops the watch.
            if (::poll(waits, 2, -1) < 0 && errno != EINTR)
                break;
            // Any activity on the pipe means the destructor has asked the thread to stop.
            if (waits[1].revents)
                break;
        }
    } catch (const std::exception& error) {
        log_("surveillance arretee : " + describe(error));
    }
}

} // namespace sorvanel::input::x11
