#pragma once

#include <chrono>
#include <cstddef>

namespace sorvanel::relay {

// Sessions kept at once: far more phones than one computer serves, yet a bounded table.
inline constexpr std::size_t MAX_SESS = 300;
// Of those, sessions that have not authenticated: phones pairing at once. A flood of handshakes
// only ever evicts its own kind, and the rest of the table stays for paired phones.
inline constexpr std::size_t MAX_UNAUTHED = 200;
// Handshakes accepted per window: each costs three 2048-bit exponentiations.
inline constexpr std::size_t MAX_HANDSHAKES = 30;
inline constexpr double HANDSHAKE_WINDOW = 10.0;
// A phone without a session is asked to run the handshake again at most this often.
inline constexpr double REKEY_INTERVAL = 3.0;
// "rekey" notices sent in all per window: as many as the handshakes that could follow them, so
// garbage under fresh session ids cannot turn the computer into a publisher of rekeys.
inline constexpr std::size_t MAX_REKEYS = 30;
inline constexpr double REKEY_WINDOW = 10.0;
static_assert(REKEY_INTERVAL <= REKEY_WINDOW, "a session id is remembered for one window");
// Payloads outside (MIN_PAYLOAD, MAX_PAYLOAD) are dropped unread: the lower bound is an empty
// sealed message, the upper one bounds the keystream work per message.
inline constexpr std::size_t MIN_PAYLOAD = 44;
inline constexpr std::size_t MAX_PAYLOAD = 20000;

// Cumulative totals stamped this much earlier than the newest handled, or less, are a copy late
// on a slower path and already inside the newest; further back, the phone's clock was set back.
inline constexpr double LATE_TOTALS_MS = 1000;

// MQTT keep-alive: public brokers drop idle clients after a few minutes.
inline constexpr int KEEP_ALIVE_SECONDS = 30;
// A new attempt follows a lost connection quickly, then failures are retried at this pace.
inline constexpr std::chrono::milliseconds RECONNECT_AFTER_LOSS{1000};
inline constexpr std::chrono::milliseconds RECONNECT_AFTER_FAILURE{3000};
// A broker that accepts the socket but never answers is given up after this, then retried.
inline constexpr int CONNECT_TIMEOUT_SECONDS = 10;
// Messages waiting for a broker's worker: beyond this a flood is dropped, as QoS 0 allows.
inline constexpr std::size_t MAX_PENDING_MESSAGES = 1000;
// How long stopping waits for one broker's disconnection to go out.
inline constexpr int DISCONNECT_TIMEOUT_MS = 300;

} // namespace sorvanel::relay
