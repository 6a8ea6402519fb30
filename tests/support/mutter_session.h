#pragma once

// A headless GNOME of the test's own: mutter with XWayland and one virtual monitor, PipeWire for
// the screen's stream, and the desktop's portal, all on a session bus of their own. The portal's
// question is answered as a user would, with keys sent through mutter's own remote-desktop
// interface. Everything runs as root, which mutter accepts.

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/x11_session.h"

#include <gio/gio.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sorvanel::testing {

class MutterSession {
public:
    static constexpr int WIDTH = 1280, HEIGHT = 800;

    MutterSession() {
        const auto& dir = runtime_.path();
        bus_ = "unix:path=" + (dir / "bus").string();
        wayland_ = (dir / "gnome-0").string();
        std::vector<std::string> env = {
            "XDG_RUNTIME_DIR=" + dir.string(), "HOME=" + dir.string(),
            "XDG_CONFIG_HOME=" + (dir / "config").string(),
            "XDG_CACHE_HOME=" + (dir / "cache").string(),
            "XDG_DATA_HOME=" + (dir / "data").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus_,
            "XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=wayland",
            // No accessibility bus or settings daemon to reach: neither is part of the test.
            "NO_AT_BRIDGE=1", "GTK_A11Y=none", "GSETTINGS_BACKEND=memory", "DISPLAY="};
        // The compositor comes before the programs that show windows on it.
        env.push_back("WAYLAND_DISPLAY=gnome-0");
        start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + bus_}, env);
        wait_for(dir / "bus", "the session bus");
        mutter_ = start({"/usr/bin/mutter", "--headless", "--wayland", "--wayland-display=gnome-0",
                         "--virtual-monitor", std::to_string(WIDTH) + "x" + std::to_string(HEIGHT)},
                        env);
        wait_for(wayland_, "mutter");
        start({"/usr/bin/pipewire"}, env);
        wait_for(dir / "pipewire-0", "PipeWire");
        start({"/usr/bin/wireplumber"}, env);
        start({"/usr/libexec/xdg-desktop-portal-gnome", "--replace"}, env);
        start({"/usr/libexec/xdg-desktop-portal", "--replace"}, env);
        if (!eventually([&] { return portal_serves_remote_desktop(); }, std::chrono::seconds(20)))
            throw std::runtime_error("the portal offers no remote desktop");
        find_xwayland();
    }

    // The bus goes last: the others end with it.
    ~MutterSession() {
        while (!processes_.empty())
            processes_.pop_back();
    }
    MutterSession(const MutterSession&) = delete;
    MutterSession& operator=(const MutterSession&) = delete;

    const std::string& wayland_display() const { return wayland_; }
    const std::string& x_display() const { return x_display_; }
    const std::string& session_bus() const { return bus_; }
    // The variables a client of this session needs.
    std::vector<std::string> client_env() const {
        return {"WAYLAND_DISPLAY=" + wayland_,      "DISPLAY=" + x_display_,
                "XAUTHORITY=" + x_authority_,       "XDG_RUNTIME_DIR=" + runtime_.path().string(),
                "DBUS_SESSION_BUS_ADDRESS=" + bus_, "XDG_CURRENT_DESKTOP=GNOME"};
    }
    // Sets those variables in this process, for a backend made here.
    void enter() const {
        for (const std::string& entry : client_env()) {
            auto equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
    }

private:
    void wait_for(const std::filesystem::path& path, const std::string& what) {
        if (!eventually([&] { return std::filesystem::exists(path); }, std::chrono::seconds(20)))
            throw std::runtime_error(what + " did not start");
    }

    // The portal answers only once it has found GNOME's own part.
    bool portal_serves_remote_desktop() const {
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            bus_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!bus)
            return false;
        GVariant* version = g_dbus_connection_call_sync(
            bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.portal.RemoteDesktop", "version"), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (version)
            g_variant_unref(version);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        return version != nullptr;
    }

    // mutter starts XWayland as its child, telling it the display and the authority file.
    void find_xwayland() {
        bool found = eventually(
            [&] {
                for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
                    std::string stat = read_file(entry.path() / "stat");
                    auto after_name = stat.rfind(')');
                    if (after_name == std::string::npos)
                        continue;
                    int parent = 0;
                    char state = 0;
                    if (std::sscanf(stat.c_str() + after_name + 1, " %c %d", &state, &parent) !=
                            2 ||
                        parent != mutter_)
                        continue;
                    std::string line = read_file(entry.path() / "cmdline");
                    std::vector<std::string> args;
                    for (std::size_t start = 0, end; start < line.size(); start = end + 1) {
                        end = line.find('\0', start);
                        if (end == std::string::npos)
                            end = line.size();
                        args.push_back(line.substr(start, end - start));
                    }
                    if (args.empty() || !args[0].ends_with("Xwayland"))
                        continue;
                    for (std::size_t i = 1; i < args.size(); ++i) {
                        if (args[i].starts_with(":"))
                            x_display_ = args[i];
                        else if (args[i] == "-auth" && i + 1 < args.size())
                            x_authority_ = args[i + 1];
                    }
                    return !x_display_.empty();
                }
                return false;
            },
            std::chrono::seconds(20));
        if (!found)
            throw std::runtime_error("mutter started no XWayland");
    }

    pid_t start(std::vector<std::string> args, std::vector<std::string> env) {
        processes_.push_back(std::make_unique<ChildProcess>(std::move(args), std::move(env)));
        return processes_.back()->pid();
    }

    TempDir runtime_;
    std::vector<std::unique_ptr<ChildProcess>> processes_;
    pid_t mutter_ = -1;
    std::string bus_, wayland_, x_display_, x_authority_;
};

// A remote-desktop session of mutter's own, opened by the test on the session's bus: the
// user's keyboard, as far as the portal's dialog can tell.
class MutterKeyboard {
public:
    explicit MutterKeyboard(const MutterSession& session) {
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            session.session_bus().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus_)
            throw std::runtime_error(error->message);
        GVariant* created = call("/org/gnome/Mutter/RemoteDesktop",
                                 "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr);
        const char* path = nullptr;
        g_variant_get(created, "(&o)", &path);
        session_ = path;
        g_variant_unref(created);
        g_variant_unref(call(session_.c_str(), SESSION, "Start", nullptr));
        // A new device's first events can be lost: a harmless key first.
        press(0xffe1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~MutterKeyboard() {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    MutterKeyboard(const MutterKeyboard&) = delete;
    MutterKeyboard& operator=(const MutterKeyboard&) = delete;

    void press(unsigned keysym) {
        for (gboolean down : {gboolean(TRUE), gboolean(FALSE)})
            g_variant_unref(call(session_.c_str(), SESSION, "NotifyKeyboardKeysym",
                                 g_variant_new("(ub)", keysym, down)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // Accepts the portal's remote-desktop dialog of GNOME 43, which has the focus: tick "allow
    // remote interaction", pick the monitor unless it is picked already, then "Share". Stops
    // once answered tells the dialog is gone, so that no key reaches another window.
    void accept_portal_question(const std::function<bool()>& answered) {
        constexpr unsigned TAB = 0xff09, SPACE = 0x20, RETURN = 0xff0d;
        for (unsigned key : {TAB, SPACE, TAB, TAB, TAB, SPACE, TAB, TAB, TAB, RETURN}) {
            if (answered())
                return;
            press(key);
        }
    }

private:
    static constexpr const char* SESSION = "org.gnome.Mutter.RemoteDesktop.Session";

    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", path,
                                                      interface, method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply)
            throw std::runtime_error(std::string(method) + ": " + error->message);
        return reply;
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
};

} // namespace sorvanel::testing
