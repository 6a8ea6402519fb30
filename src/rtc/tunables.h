#pragma once

#include <cstddef>

// Limits and deadlines of the direct link that the phone protocol leaves to us.
namespace sorvanel::rtc {

// One peer connection per phone session; a fifth phone evicts the oldest.
inline constexpr int MAX_PEERS = 4;
// A STUN name that the resolver cannot answer this soon (seconds) is left out: host candidates
// still serve a shared network, and a slow lookup must not hold the answer back.
inline constexpr double STUN_RESOLVE_TIMEOUT = 0.5;
// The answer leaves with whatever candidates are gathered by then (seconds after the offer is
// applied), so that an unreachable STUN server never holds it back.
inline constexpr double GATHER_DEADLINE = 2.0;
// First STUN retransmission (milliseconds) and retransmission count: a silent STUN server gives
// up within about 0.75 s instead of libnice's default of several seconds.
inline constexpr unsigned STUN_INITIAL_TIMEOUT_MS = 100;
inline constexpr unsigned STUN_MAX_RETRANSMISSIONS = 3;
// A channel quiet this long (seconds) is sent a probe; the phone's SCTP stack acknowledges it
// within one round trip plus its delayed-acknowledgement time (200 ms).
inline constexpr double LIVENESS_QUIET = 0.5;
// A probe left unacknowledged this long (seconds) means the phone is gone: its channel closes
// and the relay takes over. Quiet plus this stays under the 2 s in which the relay must.
inline constexpr double LIVENESS_TIMEOUT = 1.0;
// A closing channel waits at most this long (seconds) for the phone to acknowledge its reset
// before webrtcbin stops; a phone on the same network answers within milliseconds.
inline constexpr double CLOSE_LINGER = 0.2;
// After the resets, the last acknowledgement still has to leave (seconds).
inline constexpr double CLOSE_FLUSH = 0.02;
// Channel messages waiting for the worker: what a phone sends beyond this while its commands
// are still running is dropped instead of growing the program's memory.
inline constexpr std::size_t MAX_WORK = 256;
// A channel message longer than this (bytes) is dropped unread; the phone's messages are small,
// and the relay bounds its payloads the same way.
inline constexpr std::size_t MAX_MESSAGE = 20000;
// How often (seconds) the liveness of an open channel is looked at.
inline constexpr double LIVENESS_TICK = 0.1;

} // namespace sorvanel::rtc
