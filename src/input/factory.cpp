#include "input/factory.h"

#include "input/unavailable_backend.h"

#if defined(__linux__)
#include "input/gnome/gnome_backend.h"
#include "input/wayland/wayland_backend.h"
#include "input/x11/x11_backend.h"

#include <cstdlib>
#endif
#if defined(__APPLE__)
#include "input/mac/mac_backend.h"
#include "input/mac/system_ops.h"
#endif
#if defined(_WIN32)
#include "input/win/system_ops.h"
#include "input/win/win_backend.h"
#endif

namespace sorvanel::input {

std::unique_ptr<InputBackend> make_backend(const LogFn& log) {
#if defined(__linux__)
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) {
        try {
            auto backend = std::make_unique<wayland::WaylandBackend>();
            log("entrees Wayland : le compositeur offre pointeur et clavier virtuels");
            return backend;
        } catch (const Error& error) {
            // Without a compositor to ask, the session's kind is all there is to say.
            std::string why =
                error.kind() == ErrorKind::Connection ? "" : std::string(" (") + error.what() + ")";
            // GNOME offers no virtual devices to its clients: its portal injects instead.
            if (gnome::GnomeBackend::desktop_is_gnome()) {
                try {
                    auto backend = std::make_unique<gnome::GnomeBackend>();
                    log(gnome::GnomeBackend::QUESTION_NOTICE);
                    return backend;
                } catch (const Error& gnome_error) {
                    why = std::string(" (") + gnome_error.what() + ")";
                }
            }
            log("session Wayland" + why + " : les entrees n'atteignent que les applications X");
        }
    }
    try {
        return std::make_unique<x11::X11Backend>();
    } catch (const std::exception& error) {
        log("entrees indisponibles : " + describe(error));
        return std::make_unique<UnavailableBackend>(error.what());
    }
#elif defined(__APPLE__)
    try {
        return std::make_unique<mac::MacBackend>(std::make_shared<mac::SystemOps>());
    } catch (const std::exception& error) {
        log("entrees indisponibles : " + describe(error));
        return std::make_unique<UnavailableBackend>(error.what());
    }
#elif defined(_WIN32)
    // Nothing to open that could fail, so nothing to log.
    (void)log;
    return std::make_unique<win::WinBackend>(std::make_shared<win::SystemOps>());
#else
    std::string reason = "aucun pilote d'entrees pour ce systeme";
    log("entrees indisponibles : " + reason);
    return std::make_unique<UnavailableBackend>(reason);
#endif
}

} // namespace sorvanel::input
