#pragma once

#include "input/kde/layout_keys.h"
#include "input/wayland/session.h"

#include <memory>

namespace sorvanel::input::kde {

// The keyboard layout of the seat, as KWin hands it to every client with a keyboard, kept up to
// date when the user switches layouts: fake keys go through it.
class SeatLayout {
public:
    explicit SeatLayout(wl_proxy* seat);
    ~SeatLayout();
    SeatLayout(const SeatLayout&) = delete;
    SeatLayout& operator=(const SeatLayout&) = delete;

    // The layout's keys, none before KWin sent it. Call with the session's lock held.
    const LayoutKeys& keys() const { return *keys_; }

    // Public for the listeners.
    void capabilities(std::uint32_t capabilities);
    void keymap(const std::string& text);

private:
    wl_proxy* seat_;
    wl_proxy* keyboard_ = nullptr;
    std::unique_ptr<LayoutKeys> keys_ = std::make_unique<LayoutKeys>("");
};

} // namespace sorvanel::input::kde
