#include "input/factory.h"

#include "input/unavailable_backend.h"

#if defined(__linux__)
#include "input/gnome/gnome_backend.h"
#include "input/wayland/wayland_backend.h"
#if defined(SORVANEL_KDE_INPUT)
#include "input/kde/kde_backend.h"
#endif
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

#if defined(__linux__)
namespace {

#if defined(SORVANEL_KDE_INPUT)
// KWin's backend when the compositor is KWin and grants fake input; nothing otherwise. KWin
// hides fake input from programs that no desktop entry grants it to, so KWin itself is told by
// a protocol of Plasma's that it offers every client.
std::unique_ptr<InputBackend> make_kde_backend(const LogFn& log) {
    bool kwin = false, granted = false;
    try {
        wayland::Session session("");
        for (const auto& global : session.globals()) {
            kwin |= global.interface == "org_kde_plasma_shell";
            granted |= global.interface == kde::KdeBackend::FAKE_INPUT;
        }
    } catch (const Error&) {
        return nullptr;
    }
    if (!granted) {
        if (kwin)
            log(std::string("entrees KDE refusees : KWin n'accorde ") +
                kde::KdeBackend::FAKE_INPUT +
                " qu'aux programmes qu'une entree de bureau nomme "
                "(X-KDE-Wayland-Interfaces), lue au demarrage de KWin");
        return nullptr;
    }
    try {
        auto backend = std::make_unique<kde::KdeBackend>();
        log("entrees KDE : KWin accorde l'entree simulee");
        return backend;
    } catch (const Error& error) {
        log(std::string("entrees KDE indisponibles : ") + error.what());
        return nullptr;
    }
}
#endif

// In a Wayland session: the wlroots protocols, then KWin's fake input, then GNOME's portal
// (GNOME offers its clients no virtual devices). Nothing when none serves, once it said why.
std::unique_ptr<InputBackend> make_wayland_backend(const LogFn& log) {
    std::string why;
    try {
        auto backend = std::make_unique<wayland::WaylandBackend>();
        log("entrees Wayland : le compositeur offre pointeur et clavier virtuels");
        return backend;
    } catch (const Error& error) {
        // Without a compositor to ask, the session's kind is all there is to say.
        if (error.kind() != ErrorKind::Connection)
            why = std::string(" (") + error.what() + ")";
    }
#if defined(SORVANEL_KDE_INPUT)
    if (auto backend = make_kde_backend(log))
        return backend;
#endif
    if (gnome::GnomeBackend::desktop_is_gnome()) {
        try {
            auto backend = std::make_unique<gnome::GnomeBackend>();
            log(gnome::GnomeBackend::QUESTION_NOTICE);
            return backend;
        } catch (const Error& error) {
            why = std::string(" (") + error.what() + ")";
        }
    }
    log("session Wayland" + why + " : les entrees n'atteignent que les applications X");
    return nullptr;
}

} // namespace
#endif

std::unique_ptr<InputBackend> make_backend(const LogFn& log) {
#if defined(__linux__)
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) {
        if (auto backend = make_wayland_backend(log))
            return backend;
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
