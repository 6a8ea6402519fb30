#include "input/gnome/portal_session.h"

#include "common/errors.h"
#include "input/wayland/tunables.h"

#include <algorithm>
#include <memory>

namespace sorvanel::input::gnome {

using wayland::DEVICE_SETTLE;

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* SCREEN_CAST = "org.freedesktop.portal.ScreenCast";
// The portal's device and source kinds.
constexpr std::uint32_t KEYBOARD = 1, POINTER = 2, MONITOR = 1;
// The portal's answers: 1 when the user cancelled, 2 for any other end.
constexpr std::uint32_t ANSWER_OK = 0, ANSWER_CANCELLED = 1;
constexpr std::int32_t SHIFT = 0xffe1;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

std::string take_message(GError* error) {
    std::string message = error ? error->message : "erreur inconnue";
    g_clear_error(&error);
    return message;
}

} // namespace

PortalSession::PortalSession() {
    // A connection of our own: closing the process's shared one elsewhere would end the
    // session with it.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address)
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    g_free(address);
    if (!bus_)
        throw Error(ErrorKind::Connection, "bus de session injoignable : " + take_message(error));
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    Variant version(g_dbus_connection_call_sync(
        bus_, PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", REMOTE_DESKTOP, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (!version) {
        g_object_unref(bus_);
        throw Error(ErrorKind::OS,
                    "le portail de bureau distant est absent (" + take_message(error) + ")");
    }
    context_ = g_main_context_new();
}

PortalSession::~PortalSession() {
    stopping_ = true;
    g_main_context_wakeup(context_);
    if (thread_.joinable())
        thread_.join();
    g_main_context_unref(context_);
    // Closing the connection ends the session on the desktop's side.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

void PortalSession::ask(bool with_stream, AnswerFn on_answer) {
    on_answer_ = std::move(on_answer);
    thread_ = std::thread([this, with_stream] { run(with_stream); });
}

PortalSession::State PortalSession::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<std::uint32_t> PortalSession::stream() const {
    std::lock_guard lock(mutex_);
    return stream_;
}

std::string PortalSession::request_path(const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
}

GVariant* PortalSession::request(const char* interface, const char* method, GVariant* args,
                                 const std::string& token) {
    struct Answer {
        bool done = false;
        std::uint32_t code = 2;
        GVariant* results = nullptr;
    } answer;
    guint subscription = g_dbus_connection_signal_subscribe(
        bus_, PORTAL, "org.freedesktop.portal.Request", "Response", request_path(token).c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            g_variant_get(parameters, "(u@a{sv})", &answer->code, &answer->results);
            answer->done = true;
        },
        &answer, nullptr);
    GError* error = nullptr;
    Variant handle(g_dbus_connection_call_sync(bus_, PORTAL, PORTAL_PATH, interface, method, args,
                                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                                               nullptr, &error));
    if (handle)
        while (!answer.done && !stopping_)
            g_main_context_iteration(context_, TRUE);
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    if (!handle)
        throw Error(ErrorKind::OS, std::string(method) + " refuse : " + take_message(error));
    Variant results(answer.results);
    if (!answer.done)
        throw Error(ErrorKind::OS, "question abandonnee");
    if (answer.code == ANSWER_CANCELLED)
        throw Error(ErrorKind::OS, "l'utilisateur a refuse le controle a distance");
    if (answer.code != ANSWER_OK)
        throw Error(ErrorKind::OS,
                    std::string(method) + " a echoue (code " + std::to_string(answer.code) + ")");
    return results.release();
}

void PortalSession::run(bool with_stream) {
    g_main_context_push_thread_default(context_);
    try {
        // A builder cannot be copied: each one is started in place.
        auto options = [](GVariantBuilder* builder, const char* token) {
            g_variant_builder_init(builder, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(builder, "{sv}", "handle_token", g_variant_new_string(token));
        };
        GVariantBuilder create;
        options(&create, "sorvanel_create");
        g_variant_builder_add(&create, "{sv}", "session_handle_token",
                              g_variant_new_string("sorvanel"));
        Variant created(request(REMOTE_DESKTOP, "CreateSession", g_variant_new("(a{sv})", &create),
                                "sorvanel_create"));
        const gchar* session = nullptr;
        if (!g_variant_lookup(created.get(), "session_handle", "&s", &session))
            throw Error(ErrorKind::OS, "le portail n'a pas cree de session");
        {
            std::lock_guard lock(mutex_);
            session_ = session;
        }
        GVariantBuilder devices;
        options(&devices, "sorvanel_devices");
        g_variant_builder_add(&devices, "{sv}", "types", g_variant_new_uint32(KEYBOARD | POINTER));
        Variant(request(REMOTE_DESKTOP, "SelectDevices",
                        g_variant_new("(oa{sv})", session_.c_str(), &devices), "sorvanel_devices"));
        if (with_stream) {
            GVariantBuilder sources;
            options(&sources, "sorvanel_sources");
            g_variant_builder_add(&sources, "{sv}", "types", g_variant_new_uint32(MONITOR));
            Variant(request(SCREEN_CAST, "SelectSources",
                            g_variant_new("(oa{sv})", session_.c_str(), &sources),
                            "sorvanel_sources"));
        }
        GVariantBuilder start;
        options(&start, "sorvanel_start");
        Variant started(request(REMOTE_DESKTOP, "Start",
                                g_variant_new("(osa{sv})", session_.c_str(), "", &start),
                                "sorvanel_start"));
        std::uint32_t granted = 0;
        g_variant_lookup(started.get(), "devices", "u", &granted);
        if ((granted & (KEYBOARD | POINTER)) != (KEYBOARD | POINTER))
            throw Error(ErrorKind::OS, "le bureau n'a pas accorde clavier et souris");
        if (GVariant* streams =
                g_variant_lookup_value(started.get(), "streams", G_VARIANT_TYPE("a(ua{sv})"))) {
            if (g_variant_n_children(streams) > 0) {
                std::uint32_t node = 0;
                g_variant_get_child(streams, 0, "(u@a{sv})", &node, nullptr);
                std::lock_guard lock(mutex_);
                stream_ = node;
            }
            g_variant_unref(streams);
        }
        g_dbus_connection_signal_subscribe(
            bus_, PORTAL, "org.freedesktop.portal.Session", "Closed", session_.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer self) {
                static_cast<PortalSession*>(self)->finish(
                    State::Refused, "le bureau a mis fin au controle a distance");
            },
            this, nullptr);
        // The desktop makes its devices at their first event, and may drop what comes while
        // it does: a harmless event first.
        call_notify(session_, "NotifyPointerMotion", g_variant_new("(dd)", 0.0, 0.0));
        for (std::uint32_t state : {1u, 0u})
            call_notify(session_, "NotifyKeyboardKeysym", g_variant_new("(iu)", SHIFT, state));
        std::this_thread::sleep_for(DEVICE_SETTLE);
        finish(State::Granted, "");
    } catch (const std::exception& error) {
        finish(State::Refused, error.what());
    }
    // The session's end is heard here for the life of the process.
    while (!stopping_)
        g_main_context_iteration(context_, TRUE);
    g_main_context_pop_thread_default(context_);
}

void PortalSession::finish(State state, const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Refused)
            return;
        state_ = state;
    }
    if (on_answer_)
        on_answer_(state, reason);
}

void PortalSession::notify(const char* method, GVariant* args) {
    std::string session;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Asking) {
            g_variant_unref(g_variant_ref_sink(args));
            throw Error(ErrorKind::OS,
                        "le bureau attend que l'utilisateur accepte le controle a distance");
        }
        if (state_ == State::Refused) {
            g_variant_unref(g_variant_ref_sink(args));
            throw Error(ErrorKind::OS, "controle a distance refuse par le bureau");
        }
        session = session_;
    }
    call_notify(session, method, args);
}

void PortalSession::call_notify(const std::string& session, const char* method, GVariant* args) {
    // The session and empty options go first, then the method's own arguments.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_TUPLE);
    g_variant_builder_add(&builder, "o", session.c_str());
    g_variant_builder_add_value(&builder, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    Variant own(g_variant_ref_sink(args));
    for (gsize i = 0; i < g_variant_n_children(own.get()); ++i)
        g_variant_builder_add_value(&builder,
                                    Variant(g_variant_get_child_value(own.get(), i)).get());
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(bus_, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, method,
                                              g_variant_builder_end(&builder), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (!reply)
        throw Error(ErrorKind::OS, std::string(method) + " refuse : " + take_message(error));
}

} // namespace sorvanel::input::gnome
