/*
 * Registers Ctrl+Alt+X with KDE's shortcut service over a private session-bus connection, then
 * runs a GLib main loop on a thread of its own to hear the service's press signal. The constructor
 * makes the connection and subscribes while its own context is the thread default, so the signal
 * is dispatched in that context and nowhere else. It registers the action, asks for the keys and
 * checks that exactly those keys were granted before subscribing. The destructor stops and joins
 * the loop first, then unsubscribes and sets the action inactive. `pressed` passes on only presses
 * of this program's action.
 */
#include "input/kde/global_shortcut.h"

#include "common/errors.h"

#include <gio/gio.h>

#include <memory>

namespace sorvanel::input::kde {

namespace {

constexpr const char* SERVICE = "org.kde.kglobalaccel";
constexpr const char* SERVICE_PATH = "/kglobalaccel";
constexpr const char* SERVICE_INTERFACE = "org.kde.KGlobalAccel";
constexpr const char* COMPONENT_INTERFACE = "org.kde.kglobalaccel.Component";
// Each synchronous call fails after this many milliseconds rather than blocking the caller.
constexpr int CALL_TIMEOUT_MS = 2000;

// Qt's key codes, which the service stores shortcuts in.
constexpr gint32 QT_CTRL = 0x04000000, QT_ALT = 0x08000000, QT_KEY_X = 0x58;
// The single key value the constructor asks for, and the one it expects back unchanged from
// `setShortcut`.
constexpr gint32 CTRL_ALT_X = QT_CTRL | QT_ALT | QT_KEY_X;
// The keys asked for are active now, whatever an earlier run left in the service's settings.
constexpr guint32 SET_PRESENT = 2, NO_AUTOLOADING = 4;

// Deleters that let `std::unique_ptr` free GLib's error and variant objects on every exit path,
// exceptions included.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Reply = std::unique_ptr<GVariant, VariantUnref>;

// The four names that identify the action: component and action, then how users see them.
GVariant* action_id() {
    const char* names[] = {GlobalShortcut::COMPONENT, GlobalShortcut::ACTION, "Sorvanel",
                           "Deconnecter le telephone"};
    // Returns a floating reference; the `@as` in `g_variant_new` consumes it, so every call needs
    // a fresh array.
    return g_variant_new_strv(names, 4);
}

// Makes one blocking call to the service and throws on failure. When `answer` is given, GDBus
// checks the reply against that type. With NO_AUTO_START, a service that is not running fails the
// call instead of being launched.
Reply call(GDBusConnection* bus, const char* method, GVariant* arguments, const char* answer) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, SERVICE, SERVICE_PATH, SERVICE_INTERFACE, method, arguments,
        answer ? G_VARIANT_TYPE(answer) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS,
        nullptr, &raw);
    // GDBus sets `raw` whenever the reply is null, so the message can be read before the wrapper
    // frees it.
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!reply)
        throw Error(ErrorKind::OS, std::string("service des raccourcis KDE : ") + error->message);
    return Reply(reply);
}

// Runs on the loop thread. A signal whose arguments are not (string, string, int64) is ignored.
// The `&s` strings are borrowed from `parameters` and stay valid only during this call, which is
// why `pressed` copies them.
void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)")))
        return;
    const gchar *component = nullptr, *action = nullptr;
    gint64 timestamp = 0;
    g_variant_get(parameters, "(&s&sx)", &component, &action, &timestamp);
    static_cast<GlobalShortcut*>(data)->pressed(component, action);
}

// Uses its own connection to the session bus instead of GIO's shared one. Throws a Connection
// error with "?" as the message when no GError was set.
GDBusConnection* session_bus() {
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    GDBusConnection* bus = nullptr;
    if (address) {
        // A connection of its own, so that its signals reach this context and no other.
        bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw);
        g_free(address);
    }
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!bus)
        throw Error(ErrorKind::Connection,
                    std::string("bus de session injoignable : ") + (error ? error->message : "?"));
    return bus;
}

} // namespace

GlobalShortcut::GlobalShortcut(std::function<void()> on_pressed)
    : on_pressed_(std::move(on_pressed)), context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
    try {
        // Must precede the subscription: GDBus delivers a signal in the thread-default context of
        // the thread that subscribed.
        g_main_context_push_thread_default(context_);
        bus_ = session_bus();
        call(bus_, "doRegister", g_variant_new("(@as)", action_id()), nullptr);
        gint32 wanted[] = {CTRL_ALT_X};
        GVariant* keys = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, wanted, 1, sizeof(gint32));
        // The reply lists the keys the service actually assigned.
        Reply granted = call(
            bus_, "setShortcut",
            g_variant_new("(@as@aiu)", action_id(), keys, SET_PRESENT | NO_AUTOLOADING), "(ai)");
        Reply granted_keys(g_variant_get_child_value(granted.get(), 0));
        gsize count = 0;
        const auto* values = static_cast<const gint32*>(
            g_variant_get_fixed_array(granted_keys.get(), &count, sizeof(gint32)));
        // An empty list, or any key other than the one asked for, means the keys belong to someone
        // else.
        if (count != 1 || values[0] != CTRL_ALT_X)
            throw Error(ErrorKind::OS, "Ctrl+Alt+X est deja pris par un autre programme");
        // The component's object path restricts the subscription to this program's own presses.
        Reply path = call(bus_, "getComponent", g_variant_new("(s)", COMPONENT), "(o)");
        const gchar* component_path = nullptr;
        g_variant_get(path.get(), "(&o)", &component_path);
        // `this` is the handler's data, so the subscription must end before the object does; the
        // destructor makes sure of that.
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, SERVICE, COMPONENT_INTERFACE, "globalShortcutPressed", component_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
        // The bus learns of the subscription without answering; a question it answers after
        // it makes sure that a press right after this call is heard.
        GVariant* answer = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr);
        // Only the round trip matters here: a failed call or its reply is dropped.
        if (answer)
            g_variant_unref(answer);
        g_main_context_pop_thread_default(context_);
    } catch (...) {
        // The destructor never runs when construction fails, so everything made so far is freed
        // here. `bus_` is still null if `session_bus` threw.
        g_main_context_pop_thread_default(context_);
        if (bus_)
            g_object_unref(bus_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        throw;
    }
    // Makes the context the default on the new thread and runs the loop until the destructor's
    // idle source quits it.
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

GlobalShortcut::~GlobalShortcut() {
    // Quit from inside the loop: a quit before the loop runs would be forgotten.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    // Once the join returns, no handler can be running, so the subscription and objects below can
    // go.
    thread_.join();
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    try {
        // Throws when the service cannot be reached; that case is swallowed.
        call(bus_, "setInactive", g_variant_new("(@as)", action_id()), nullptr);
    } catch (const Error&) {
        // The service went first; there is nothing left to give back.
    }
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

// Called on the loop thread, so `on_pressed_` runs there, not on the thread that built this
// object.
void GlobalShortcut::pressed(const std::string& component, const std::string& action) {
    if (component == COMPONENT && action == ACTION)
        on_pressed_();
}

} // namespace sorvanel::input::kde
