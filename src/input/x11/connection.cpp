/*
 * Opens and closes an Xlib display, and turns protocol and I/O errors away from Xlib's default of
 * ending the process. A process-wide ErrorRegistry installs one error handler. It keeps the first
 * error code for each registered Display and passes errors on other displays to the handler that
 * came before it. sync_errors flushes the connection and reads that code. The I/O exit handler
 * only sets lost_, which check_alive turns into an error.
 */
#include "input/x11/connection.h"

#include "common/errors.h"

#include <cstdlib>
#include <map>
#include <utility>

namespace sorvanel::input::x11 {

namespace {

// Xlib has one error handler for the whole process; it records errors for our connections and
// hands the others' to whichever handler was there before us.
class ErrorRegistry {
public:
    static ErrorRegistry& instance() {
        // Built on first use; the constructor calls it before XOpenDisplay, so the handler is in
        // place before any connection of ours exists.
        static ErrorRegistry registry;
        return registry;
    }

    void add(Display* display) {
        std::lock_guard lock(mutex_);
        first_error_[display] = 0;
    }
    void remove(Display* display) {
        std::lock_guard lock(mutex_);
        first_error_.erase(display);
    }
    int take(Display* display) {
        std::lock_guard lock(mutex_);
        // Returns the stored code and resets it to 0, so each error is reported only once.
        return std::exchange(first_error_[display], 0);
    }

private:
    ErrorRegistry() { previous_ = XSetErrorHandler(&ErrorRegistry::handle); }

    static int handle(Display* display, XErrorEvent* event) {
        ErrorRegistry& self = instance();
        {
            std::lock_guard lock(self.mutex_);
            auto it = self.first_error_.find(display);
            if (it != self.first_error_.end()) {
                // Only the first error since the last take is kept; later ones are dropped.
                if (it->second == 0)
                    it->second = event->error_code;
                return 0;
            }
        }
        // Errors on displays not registered here go to the earlier handler, or are ignored if
        // there was none.
        return self.previous_ ? self.previous_(display, event) : 0;
    }

    std::mutex mutex_;
    std::map<Display*, int> first_error_;
    XErrorHandler previous_ = nullptr;
};

} // namespace

Connection::Connection(const std::string& name) {
    // Several threads each use their own connection; Xlib's shared state needs this first.
    XInitThreads();
    if (name.empty()) {
        const char* variable = std::getenv("DISPLAY");
        // An unset or empty DISPLAY fails here with a clear reason instead of inside XOpenDisplay.
        if (!variable || !*variable)
            throw Error(ErrorKind::OS, "pas d'affichage X (DISPLAY n'est pas defini)");
    }
    ErrorRegistry::instance();
    display_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display_) {
        const char* shown = name.empty() ? std::getenv("DISPLAY") : name.c_str();
        throw Error(ErrorKind::OS, std::string("affichage X inaccessible : ") + shown);
    }
    ErrorRegistry::instance().add(display_);
    // Passes &lost_, so on_lost marks this object instead of letting Xlib exit on an I/O error.
    XSetIOErrorExitHandler(display_, &Connection::on_lost, &lost_);
}

Connection::~Connection() {
    // A lost display is not closed; the registry entry is removed either way.
    if (!lost_)
        XCloseDisplay(display_);
    ErrorRegistry::instance().remove(display_);
}

void Connection::on_lost(Display*, void* lost) {
    static_cast<std::atomic<bool>*>(lost)->store(true);
}

void Connection::check_alive() const {
    if (lost_)
        throw Error(ErrorKind::Connection, "connexion au serveur X perdue");
}

Atom Connection::atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end())
        return it->second;
    Atom value = XInternAtom(display_, name, False);
    atoms_.emplace(name, value);
    return value;
}

int Connection::sync_errors() {
    // XSync makes the server answer every queued request, so any error they caused is in the
    // registry before take reads it.
    XSync(display_, False);
    return ErrorRegistry::instance().take(display_);
}

} // namespace sorvanel::input::x11
