#pragma once

#include <cstddef>

// Limits and deadlines of the local server that the phone protocol leaves to us.
namespace sorvanel::server {

// Pairing, actions and tickets fit in a few hundred bytes; anything beyond this is cut.
inline constexpr std::size_t MAX_BODY = 20000;
// A phone's request line is short; longer ones are refused with 414 rather than buffered.
inline constexpr std::size_t MAX_REQUEST_LINE = 8190;
// The whole header block, request line included; beyond it the request is refused with 431.
inline constexpr std::size_t MAX_HEADER_BYTES = 32768;
// Browsers send a couple of dozen header lines at most.
inline constexpr std::size_t MAX_HEADER_COUNT = 100;
// A request whose header or body stalls this long (seconds) frees its thread.
inline constexpr double REQUEST_READ_DEADLINE = 30.0;
// A peer that stops reading for this long (seconds) is given up, so a dead phone never blocks
// the thread that sends it a notice.
inline constexpr double WRITE_DEADLINE = 10.0;
// How often (milliseconds) a read or write waiting under a deadline looks at the clock.
inline constexpr int DEADLINE_POLL_MS = 100;
// An upgraded connection must present its token this soon (seconds); afterwards it may stay
// silent without limit.
inline constexpr double WS_AUTH_DEADLINE = 30.0;
// The phone's WebSocket messages are tiny; a larger frame is not from our phone application.
inline constexpr std::size_t MAX_INCOMING_FRAME = 64 * 1024;
// Authenticated WebSockets that one token may hold at once: a phone keeps one, a few more for a
// moment while it reconnects over a dying Wi-Fi. One more closes that token's oldest.
inline constexpr std::size_t MAX_WEBSOCKETS_PER_TOKEN = 8;
// Connections that hold no token (all but an authenticated WebSocket), from all addresses
// together: room for a crowd of kept-alive browser connections, yet well below a desktop's
// 1,024 descriptors should raising that limit fail.
inline constexpr std::size_t MAX_ANONYMOUS_CONNECTIONS = 256;
// The same from one address: a phone's browser opens six per host, a few more with its tabs.
inline constexpr std::size_t MAX_ANONYMOUS_PER_ADDRESS = 16;
// A connection silent this long (seconds) before a request, the first or the next one, is
// closed: browsers send as soon as they connect, and retry a request on a kept-alive connection
// that the server closed, so a phone never notices.
inline constexpr double IDLE_DEADLINE = 15.0;
// TCP keepalive on every connection: a probe after this many seconds of silence, ...
inline constexpr int KEEPALIVE_IDLE_SECONDS = 20;
// ... then one every this many seconds, ...
inline constexpr int KEEPALIVE_INTERVAL_SECONDS = 5;
// ... and this many unanswered ones end it: a phone that left the Wi-Fi frees its thread and
// descriptor within 35 s, while a quiet phone answers a probe only every 20 s.
inline constexpr int KEEPALIVE_PROBES = 3;
// The soft descriptor limit asked for at start (never above the hard one): room for the caps
// above, paired phones, brokers and the window toolkit many times over.
inline constexpr unsigned long DESCRIPTOR_SOFT_LIMIT = 8192;
// The stop request answers first and exits this long (seconds) afterwards.
inline constexpr double QUIT_DELAY = 0.3;
// A failed pairing from this many wrong codes on locks the address.
inline constexpr int FAILS_LOCK_AFTER = 15;
// How long (seconds) a locked address stays barred after its latest wrong code.
inline constexpr double FAILS_LOCK_SECONDS = 300.0;

} // namespace sorvanel::server
