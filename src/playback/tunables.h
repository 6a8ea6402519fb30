#pragma once

#include <chrono>

namespace sorvanel::playback {

// Phones stamp motion in milliseconds since 1970 or since their page opened. Beyond this (the
// year 2286) point times lose the tenth of a millisecond that keeps them apart.
inline constexpr double MAX_PHONE_TIME_MS = 1e13;
// A drag pauses over its target for a second or two; a phone that vanished in the middle of
// one must give the real mouse back soon after.
inline constexpr double BUTTON_IDLE = 5.0;
// How often the watchdog looks while a button is held: a small share of BUTTON_IDLE.
inline constexpr std::chrono::milliseconds BUTTON_POLL{250};

} // namespace sorvanel::playback
