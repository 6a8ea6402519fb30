#pragma once

#include <functional>
#include <string>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace sorvanel::input::kde {

// The disconnect hotkey, Ctrl+Alt+X, as a global shortcut of KDE's shortcut service on the
// session bus, and a thread that hears it pressed. Wayland gives no client a key grab of its
// own; KWin hands its shortcuts to the service, which tells the component that owns one.
class GlobalShortcut {
public:
    // How the service knows the program and its one action.
    static constexpr const char* COMPONENT = "sorvanel";
    static constexpr const char* ACTION = "disconnect";

    // Fails with the reason the shortcut could not be had: no service, or the keys taken.
    explicit GlobalShortcut(std::function<void()> on_pressed);
    // Gives the keys back to the service: the shortcut stays known but inactive.
    ~GlobalShortcut();
    GlobalShortcut(const GlobalShortcut&) = delete;
    GlobalShortcut& operator=(const GlobalShortcut&) = delete;

    // Public for the signal's handler.
    void pressed(const std::string& component, const std::string& action);

private:
    std::function<void()> on_pressed_;
    GMainContext* context_;
    GMainLoop* loop_;
    GDBusConnection* bus_ = nullptr;
    unsigned subscription_ = 0;
    std::thread thread_;
};

} // namespace sorvanel::input::kde
