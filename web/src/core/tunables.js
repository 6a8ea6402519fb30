// Values the protocol leaves to the phone, each with the reason it has this value.

// A touch shorter than this that barely moved is a tap, as on laptop touchpads.
export const TAP_MAX_MS = 220;
// Finger travel (CSS px) under which a touch still counts as a tap: a fingertip wobbles that much.
export const TAP_SLOP_PX = 10;
// How long a tap waits for a second touch that would turn it into a drag or a double click.
export const DOUBLE_TAP_WINDOW_MS = 230;
// Two fingers landing further apart in time than this are not one two-finger tap.
export const MULTI_TAP_LANDING_MS = 150;

// CSS px of finger travel to pointer px at a slow, precise finger.
export const POINTER_BASE_GAIN = 1.4;
// Extra gain reached by a fast flick, so one swipe crosses a large screen.
export const POINTER_MAX_BOOST = 2.6;
// Finger speeds (CSS px per ms) between which the boost ramps up smoothly.
export const POINTER_SLOW_SPEED = 0.08;
export const POINTER_FAST_SPEED = 1.2;
// Sample spacing assumed when two samples share a timestamp, one frame at 120 Hz.
export const POINTER_MIN_DT_MS = 8;

// Wheel units (120 per notch) per CSS px of two-finger travel: a notch for ~24 px of travel.
export const SCROLL_UNITS_PER_PX = 5;
// A two-finger flick glides on, slowing down as a phone's own lists do: the speed falls by e
// every GLIDE_DECAY_MS, so a glide covers at most GLIDE_DECAY_MS times the flick's speed.
export const GLIDE_DECAY_MS = 325;
// Slower fingers (CSS px per ms) were placing the page, not throwing it: no glide.
export const GLIDE_MIN_SPEED = 0.3;
// A glide stops once this slow, where the page would only creep.
export const GLIDE_STOP_SPEED = 0.02;
// A wild flick glides no faster than this, so one throw never crosses a whole document.
export const GLIDE_MAX_SPEED = 4;
// The flick's speed is measured over the fingers' last moments; fingers that rested this long
// before lifting threw nothing.
export const GLIDE_MEASURE_MS = 100;
export const GLIDE_REST_MS = 40;
// A glide step per display frame.
export const GLIDE_FRAME_MS = 16;

// Pointer speed and scroll speed multipliers the settings allow.
export const SPEED_MIN = 0.4;
export const SPEED_MAX = 2.5;

// A ping keeps the phone's Wi-Fi out of power save and proves the link is alive.
export const PING_EVERY_MS = 3000;
// Without any answer for this long, the connection is taken as dead and opened again.
export const SILENCE_LIMIT_MS = 7000;
// A connection that never opens is abandoned after this long.
export const CONNECT_TIMEOUT_MS = 5000;

// Reconnection delays: quick after a short drop, patient when the computer is gone.
export const BACKOFF_FIRST_MS = 400;
export const BACKOFF_MAX_MS = 8000;
export const BACKOFF_FACTOR = 2;
// Spread of each delay, so several phones do not knock at the same instant.
export const BACKOFF_JITTER = 0.2;

// Typed text and keys kept while the link is down: a short blip must not eat what the user typed.
export const PENDING_LIMIT = 64;
export const PENDING_MAX_AGE_MS = 10000;

// The computer types at most this many characters of one "text" action.
export const TEXT_CHUNK = 2000;
// The text field is trimmed past this length so diffs stay cheap.
export const FIELD_KEEP = 400;

// A held key starts repeating after this long and then repeats at this pace, about 30 a second:
// the usual settings of a computer's keyboard, which the user's hands already know.
export const KEY_REPEAT_DELAY_MS = 400;
export const KEY_REPEAT_EVERY_MS = 33;

// Quality reports (one per 0.5 s at most) that make up the smoothness word.
export const QUALITY_WINDOW = 6;
// Share of stalled packets below which the pointer counts as smooth, then as acceptable.
export const QUALITY_SMOOTH_RATIO = 0.01;
export const QUALITY_FAIR_RATIO = 0.05;

// HTTP calls to the computer give up after this long.
export const HTTP_TIMEOUT_MS = 6000;

// Broker connections: a lost broker is tried again after this long, and a connection that does
// not open in this time is abandoned for a new attempt.
export const BROKER_RETRY_MS = 1000;
export const BROKER_CONNECT_TIMEOUT_MS = 8000;
// A "dh" request without an answer goes out again after this long (MQTT delivery is at most once).
export const HANDSHAKE_RETRY_MS = 1500;
// A key exchange that only unverifiable replies answered is given up after this long: anyone with
// the QR code can send those first, so the real computer's reply is awaited until then. Shorter
// than CONNECT_TIMEOUT_MS, so the refusal is told before the message layer starts over.
export const HANDSHAKE_TIMEOUT_MS = 4000;
// Sealed messages remembered to count the copies that several brokers deliver once.
export const SEEN_NONCES = 256;
// The computer numbers its replies; one numbered this far below the highest yet is refused. Two
// brokers reorder replies by a few at most, so this leaves room and bounds what is remembered.
export const REPLY_WINDOW = 128;
// A relay request (pairing) without an answer gives up after this long.
export const RELAY_REQUEST_TIMEOUT_MS = 8000;

// The direct link's offer leaves with the candidates gathered by then, so that a STUN server that
// does not answer never holds it back; a phone on the same network has its own at once.
export const DIRECT_GATHER_DEADLINE_MS = 2000;
// An offer whose channel is not open this long after it started is given up: the answer was
// lost on the way (the relay delivers at most once), or phone and computer cannot reach each other.
export const DIRECT_OPEN_TIMEOUT_MS = 10000;
// Delays before offering again after a lost or failed link: soon after a short drop, rarely
// where no direct path exists, while the relay carries everything meanwhile.
export const DIRECT_RETRY_FIRST_MS = 2000;
export const DIRECT_RETRY_MAX_MS = 60000;
// The computer sends an open channel something whenever it has heard nothing for half a second,
// and answers pings at once; a channel this quiet is pinged, and one quiet for the limit is taken
// as dead (the computer stopped, or the network between them went), so the relay takes over
// well before the message layer's own silence limit would start the whole session again.
export const DIRECT_PROBE_AFTER_MS = 1000;
export const DIRECT_SILENCE_LIMIT_MS = 2500;
export const DIRECT_WATCH_EVERY_MS = 250;

// A code that runs out on a phone left on the pairing screen is renewed by itself this many times
// in a row; then the phone waits for its user, so that a forgotten phone does not keep drawing
// codes over the computer's windows.
export const PAIRING_AUTO_RENEWALS = 1;

// A link that worked and has been down this long is shown as a computer that does not answer,
// over the pad; shorter drops (a Wi-Fi hand-over, the program restarting) only show in the status.
export const OFFLINE_SCREEN_AFTER_MS = 6000;

// Air pointer: spot pixels for each degree the phone turns. About a 60° sweep crosses a large
// screen, the arc of a wrist that stays relaxed.
export const AIR_PX_PER_DEGREE = 25;
