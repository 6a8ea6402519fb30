#pragma once

#include "input/wayland/session.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvanel::input::kde {

// Text pasted through the clipboard, for the characters no key of the layout types: the
// clipboard's contents are saved, the text offered in their place, the paste keys pressed, and
// the saved contents offered again once the text was read. KWin's data-control protocol lets a
// client without a window or keyboard focus own and read the clipboard.
class Clipboard {
public:
    // Every use takes the session's lock held.
    Clipboard(wayland::Session& session, wl_proxy* manager, wl_proxy* seat);
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // press_paste presses the keys that make the focused application paste. Waits, with the
    // lock held but events being read, until an application read the text or PASTE_WAIT passed.
    void paste(std::unique_lock<std::mutex>& lock, const std::string& text,
               const std::function<void()>& press_paste);

    // Contents by MIME type; public for the listeners.
    using Contents = std::map<std::string, std::string>;
    // A clipboard offer, from another client or from this one, and its MIME types.
    struct Offer {
        wl_proxy* proxy;
        std::vector<std::string> mime_types;
    };
    // What this client offers: the contents and how often a client asked for them.
    struct Source {
        wl_proxy* proxy;
        Contents contents;
        int sends = 0;
        bool cancelled = false;
    };
    void offered(wl_proxy* offer);
    void selected(wl_proxy* offer);

private:
    Contents read_selection(std::unique_lock<std::mutex>& lock);
    std::unique_ptr<Source> offer_source(Contents contents);
    void set_selection(Source* source);

    wayland::Session& session_;
    wl_proxy* manager_;
    wl_proxy* device_;
    std::map<wl_proxy*, Offer> offers_;
    Offer* selection_ = nullptr;
    // The saved contents offered again after a paste, alive until another client takes over.
    std::unique_ptr<Source> restored_;
};

} // namespace sorvanel::input::kde
