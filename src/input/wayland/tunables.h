#pragma once

#include <chrono>

namespace sorvanel::input::wayland {

// The distance of one wheel notch in the protocol's axis units: what libinput reports for a
// real wheel, so clients scroll by a notch the same way.
inline constexpr double AXIS_UNITS_PER_NOTCH = 15.0;
// The first events of a new virtual device can be lost while the compositor sets it up.
inline constexpr std::chrono::milliseconds DEVICE_SETTLE{150};
// A bound on waiting for a busy compositor to read what the backend sends.
inline constexpr std::chrono::milliseconds FLUSH_WAIT{500};
// Key events sent between two flushes: libwayland gives up on a connection whose own buffer
// overflows while the socket is full, so long text goes out in parts.
inline constexpr int KEYS_PER_FLUSH = 64;
// A bound on waiting for the compositor's answer to a question about windows.
inline constexpr std::chrono::milliseconds ANSWER_WAIT{1000};
// Time for XWayland's clients to read the keys a spare typed before it carries another symbol:
// they look a key up in the keymap of the moment they read it. As wide a margin as on X11; only
// text with more distinct symbols than there are spares waits for it.
inline constexpr std::chrono::milliseconds KEYMAP_SETTLE{150};

} // namespace sorvanel::input::wayland

namespace sorvanel::input::wayland {

// How long a paste waits for the application to read the lent clipboard before giving the
// user's contents back: an application reads at once, and the user's clipboard must not stay
// away for long when none does.
inline constexpr std::chrono::milliseconds PASTE_READ_WAIT{1000};
// How long lending the clipboard waits for the desktop to take up the new contents, which it
// does by asking for the kinds of data on offer and reading them at once (mutter does within a
// few milliseconds, more on a busy machine). A read past this would count as the application's.
inline constexpr std::chrono::milliseconds CLIPBOARD_TAKEN_WAIT{2000};
// What is kept of the user's clipboard: larger contents are not read, so not put back either.
inline constexpr long CLIPBOARD_KEEP_BYTES = 16L << 20;

} // namespace sorvanel::input::wayland
