/*
 * Keeps the seat's current keyboard layout as LayoutKeys. The seat listener asks for a wl_keyboard
 * once the seat reports a keyboard. The keyboard listener turns each keymap event into a new
 * LayoutKeys that replaces the previous one, and ignores every other keyboard event. Until a
 * readable keymap arrives, keys_ holds the layout built from empty text.
 */
#include "input/kde/seat_layout.h"

#include "common/errors.h"

#include <wayland-client-protocol.h>

#include <sys/mman.h>
#include <unistd.h>

namespace sorvanel::input::kde {

namespace {

SeatLayout& layout_of(void* data) {
    return *static_cast<SeatLayout*>(data);
}

void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    layout_of(data).capabilities(capabilities);
}
void on_name(void*, wl_seat*, const char*) {}
const wl_seat_listener SEAT_LISTENER = {on_capabilities, on_name};

void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    // Any format other than xkb v1, or a failed mapping, leaves the layout as it was; the
    // descriptor is closed in every case.
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        // A size of 5 gives 4 characters; a size of 0 gives empty text, which LayoutKeys takes as
        // an unknown layout.
        if (text != MAP_FAILED) {
            // The size counts the final NUL.
            layout_of(data).keymap(
                std::string(static_cast<const char*>(text), size ? size - 1 : 0));
            ::munmap(text, size);
        }
    }
    ::close(fd);
}
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                  std::uint32_t) {}
void on_repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener KEYBOARD_LISTENER = {on_keymap, on_enter,     on_leave,
                                                on_key,    on_modifiers, on_repeat};

} // namespace

SeatLayout::SeatLayout(wl_proxy* seat) : seat_(seat) {
    wl_seat_add_listener(reinterpret_cast<wl_seat*>(seat_), &SEAT_LISTENER, this);
}

SeatLayout::~SeatLayout() {
    // Only the keyboard proxy is destroyed here; the seat proxy is not.
    if (keyboard_)
        wl_proxy_destroy(keyboard_);
}

void SeatLayout::capabilities(std::uint32_t capabilities) {
    // The keyboard is requested once; later capability events, even ones repeating the keyboard
    // bit, do not create a second one.
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard_) {
        keyboard_ =
            reinterpret_cast<wl_proxy*>(wl_seat_get_keyboard(reinterpret_cast<wl_seat*>(seat_)));
        wl_keyboard_add_listener(reinterpret_cast<wl_keyboard*>(keyboard_), &KEYBOARD_LISTENER,
                                 this);
    }
}

void SeatLayout::keymap(const std::string& text) {
    try {
        keys_ = std::make_unique<LayoutKeys>(text);
    } catch (const Error&) {
        // A layout xkb cannot read leaves the previous one, or none: text goes by clipboard.
    }
}

} // namespace sorvanel::input::kde
