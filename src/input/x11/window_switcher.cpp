/*
 * Lists the desktop's windows the way a task switcher would and activates, closes or minimizes one
 * of them. It reads the window manager's EWMH properties over the connection it is given. Each
 * public call takes that connection's lock, checks that it is alive, and uses sync_errors to tell
 * a vanished window from a live one. Property reads go through cardinals and text_property, which
 * free every Xlib buffer before returning. Window ids arrive as 64-bit integers and are
 * range-checked before they become a Window.
 */
#include "input/x11/window_switcher.h"

#include "common/errors.h"
#include "input/app_names.h"
#include "input/key_names.h"
#include "input/tunables.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace sorvanel::input::x11 {

namespace {

// Window types that never appear in the list: panels, desktops, menus and other windows that are
// not application windows.
constexpr const char* HIDDEN_TYPES[] = {
    "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_SPLASH",
};

// X window ids are 32-bit values, so a larger incoming id cannot name a window and is refused
// before any request is sent.
constexpr std::int64_t LARGEST_XID = 0xFFFFFFFF;

Error window_gone() {
    return Error(ErrorKind::Value, "fenetre introuvable");
}

// Latin-1 maps each byte to the code point of the same value, so a byte of 0x80 or more becomes
// two UTF-8 bytes. For example, 0xE9 becomes 0xC3 0xA9.
std::string latin1_to_utf8(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string host_name() {
    char name[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even if
    // gethostname fills the rest.
    gethostname(name, sizeof name - 1);
    return name;
}

} // namespace

// Returns empty strings when the pid is not positive or the /proc link cannot be read. That
// happens when the process is gone or belongs to a user whose links are closed to this one.
Program program_of_process(std::int64_t pid) {
    if (pid <= 0)
        return {};
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error)
        return {};
    std::string stem = executable_stem(path.filename().string());
    return {ascii_lower(stem), app_name(stem)};
}

WindowSwitcher::WindowSwitcher(Connection& connection) : connection_(connection) {}

std::vector<unsigned long> WindowSwitcher::cardinals(Window window, const char* property,
                                                     Atom type) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length of 1 << 16 is counted in 32-bit units, so up to 65536 items are read in one
    // request.
    int status =
        XGetWindowProperty(connection_.display(), window, connection_.atom(property), 0, 1 << 16,
                           False, type, &actual_type, &format, &count, &after, &data);
    std::vector<unsigned long> values;
    // A property that is missing, of another type, or not 32-bit yields an empty vector, and
    // callers treat empty as absent.
    if (status == Success && data && format == 32 && actual_type == type) {
        // Xlib hands 32-bit items over as longs.
        auto* items = reinterpret_cast<unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data)
        XFree(data);
    return values;
}

std::optional<std::string> WindowSwitcher::text_property(Window window, const char* property) {
    XTextProperty text{};
    if (!XGetTextProperty(connection_.display(), window, &text, connection_.atom(property)) ||
        !text.value)
        return std::nullopt;
    std::string value(reinterpret_cast<char*>(text.value), text.nitems);
    // STRING is Latin-1 and UTF8_STRING is already UTF-8. Any other encoding goes through Xlib's
    // conversion, and only its first string is kept.
    if (text.encoding == XA_STRING) {
        value = latin1_to_utf8(value);
    } else if (text.encoding != connection_.atom("UTF8_STRING")) {
        char** list = nullptr;
        int count = 0;
        // A negative result is an Xlib failure, in which case the raw bytes stay as the value. A
        // positive result counts characters that could not be converted, and the list is still
        // used.
        if (Xutf8TextPropertyToTextList(connection_.display(), &text, &list, &count) >= Success &&
            count > 0 && list)
            value = list[0];
        if (list)
            XFreeStringList(list);
    }
    XFree(text.value);
    return value;
}

std::string WindowSwitcher::title(Window window) {
    if (auto name = text_property(window, "_NET_WM_NAME"))
        return *name;
    // Prefers the UTF-8 EWMH title and falls back to the older WM_NAME. A window with neither gets
    // an empty title, which list then skips.
    return text_property(window, "WM_NAME").value_or("");
}

bool WindowSwitcher::shown_in_switcher(Window window) {
    for (unsigned long type : cardinals(window, "_NET_WM_WINDOW_TYPE", XA_ATOM))
        for (const char* hidden : HIDDEN_TYPES)
            if (type == connection_.atom(hidden))
                return false;
    auto states = cardinals(window, "_NET_WM_STATE", XA_ATOM);
    if (std::count(states.begin(), states.end(), connection_.atom("_NET_WM_STATE_SKIP_TASKBAR")))
        return false;
    // A window with an owner is a dialog of that owner, reached through it.
    Window owner = None;
    // Shown only when no transient-for hint is set, or when the hint names no window.
    return !XGetTransientForHint(connection_.display(), window, &owner) || owner == None;
}

std::int64_t WindowSwitcher::process_id(Window window) {
    // _NET_WM_PID names a process on the client's machine, which may not be this one.
    auto machine = text_property(window, "WM_CLIENT_MACHINE");
    auto pid = cardinals(window, "_NET_WM_PID", XA_CARDINAL);
    // The EWMH pid is used when no client machine is named, or when the named machine is this
    // host. Otherwise the X server is asked which local process owns the window's client, and -1
    // results when it cannot say.
    if (!pid.empty() && (!machine || *machine == host_name()))
        return static_cast<std::int64_t>(pid[0]);
    XResClientIdSpec pid_query{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    std::int64_t found = -1;
    if (XResQueryClientIds(connection_.display(), 1, &pid_query, &count, &ids) == Success) {
        // Stops at the first id that carries a pid; XResGetClientPid gives -1 for the others.
        for (long i = 0; i < count && found < 0; ++i)
            found = XResGetClientPid(&ids[i]);
        XResClientIdsDestroy(count, ids);
    }
    return found;
}

Window WindowSwitcher::active_window() {
    auto active = cardinals(connection_.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? None : active[0];
}

Json WindowSwitcher::list() {
    auto lock = connection_.lock();
    connection_.check_alive();
    Window root = connection_.root();
    // The stacking list runs bottom to top, so it is reversed to put the top-most window first.
    // The plain client list is only a fallback and keeps the window manager's own order.
    auto clients = cardinals(root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (clients.empty())
        clients = cardinals(root, "_NET_CLIENT_LIST", XA_WINDOW);
    else
        std::reverse(clients.begin(), clients.end());
    Window active = active_window();
    // Clears errors left by the reads above, so that the count taken inside the loop only covers
    // the current window.
    connection_.sync_errors();

    Json windows = Json::array();
    for (Window window : clients) {
        if (!shown_in_switcher(window))
            continue;
        std::string name = title(window);
        auto states = cardinals(window, "_NET_WM_STATE", XA_ATOM);
        std::int64_t pid = process_id(window);
        // A window that closed while we read it gives errors: it is no longer there to list.
        if (connection_.sync_errors() != 0 || name.empty())
            continue;
        // A pid of -1 gives empty exe and app strings, and the window is still listed.
        Program program = program_of_process(pid);
        windows.push_back({
            {"id", static_cast<std::int64_t>(window)},
            {"title", name},
            {"app", program.app},
            {"exe", program.exe},
            {"active", window == active},
            {"minimized", std::count(states.begin(), states.end(),
                                     connection_.atom("_NET_WM_STATE_HIDDEN")) > 0},
        });
    }
    return windows;
}

// EWMH requests go to the root window with both substructure masks, where the window manager
// listens for them. The target window travels in the event itself.
void WindowSwitcher::send_to_root(Window window, const char* message, long first, long second) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = connection_.atom(message);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    XSendEvent(connection_.display(), connection_.root(), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

bool WindowSwitcher::activate(std::int64_t id) {
    // Unlike close and minimize, an impossible id here throws the same error as a window that no
    // longer exists.
    if (id <= 0 || id > LARGEST_XID)
        throw window_gone();
    auto window = static_cast<Window>(id);
    auto lock = connection_.lock();
    connection_.check_alive();
    XWindowAttributes attributes;
    // Drops errors queued earlier, so that a non-zero count after XGetWindowAttributes can only
    // mean that this window is gone.
    connection_.sync_errors();
    if (!XGetWindowAttributes(connection_.display(), window, &attributes) ||
        connection_.sync_errors() != 0)
        throw window_gone();
    // Source 2: a request on the user's behalf, which window managers obey without the focus
    // stealing checks they apply to applications.
    send_to_root(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    XFlush(connection_.display());
    auto until = std::chrono::steady_clock::now() + ACTIVATE_WAIT;
    // Polls the active-window property until it names the window or ACTIVATE_WAIT runs out. The
    // result is read once more, so a change that lands after the deadline still counts.
    while (active_window() != window && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(ACTIVATE_POLL);
    return active_window() == window;
}

void WindowSwitcher::close(std::int64_t id) {
    if (id <= 0 || id > LARGEST_XID)
        return;
    auto lock = connection_.lock();
    connection_.check_alive();
    // In _NET_CLOSE_WINDOW the timestamp comes first and the source indication second, the reverse
    // of _NET_ACTIVE_WINDOW.
    send_to_root(static_cast<Window>(id), "_NET_CLOSE_WINDOW", CurrentTime, 2);
    // The error count is read and dropped, so closing a window that is already gone ends quietly.
    connection_.sync_errors();
}

void WindowSwitcher::minimize(std::int64_t id) {
    if (id <= 0 || id > LARGEST_XID)
        return;
    auto lock = connection_.lock();
    connection_.check_alive();
    // XIconifyWindow asks the window manager to iconify the window through a WM_CHANGE_STATE
    // message on the root.
    XIconifyWindow(connection_.display(), static_cast<Window>(id),
                   DefaultScreen(connection_.display()));
    connection_.sync_errors();
}

} // namespace sorvanel::input::x11
