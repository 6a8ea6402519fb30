// The direct path beside the relay. Once the computer has accepted this phone through the relay,
// the phone offers a WebRTC data channel inside that session (sealed, so the channel's DTLS
// fingerprints are the computer's and this phone's), and while the channel is open it carries
// the phone's messages and brings the computer's, milliseconds apart instead of a broker's tens
// or hundreds. The relay session stays up underneath: the moment the channel closes or its
// connection drops, messages go through the relay again, and a new offer follows later.
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex, utf8ToBytes } from "@noble/hashes/utils.js";
import { Backoff } from "../core/backoff.js";
import {
    DIRECT_GATHER_DEADLINE_MS,
    DIRECT_OPEN_TIMEOUT_MS,
    DIRECT_PROBE_AFTER_MS,
    DIRECT_RETRY_FIRST_MS,
    DIRECT_RETRY_MAX_MS,
    DIRECT_SILENCE_LIMIT_MS,
    DIRECT_WATCH_EVERY_MS,
} from "../core/tunables.js";

// Public STUN servers only tell each side its public address, for a phone and a computer on two
// networks; on a shared network the host candidates meet without them.
export const STUN_SERVERS = ["stun:stun.l.google.com:19302", "stun:stun.cloudflare.com:3478"];

export const PATH_DIRECT = "direct";
export const PATH_RELAY = "relais";

const LOST_STATES = new Set(["disconnected", "failed", "closed"]);
// The link's own pings, told from the message layer's by their "i".
const PROBE = { t: "ping", i: "direct" };

// How the computer's answer names the offer it answers: the first 16 bytes of the SHA-256 of the
// offer's text, in hexadecimal.
function offerDigest(sdp) {
    return bytesToHex(sha256(utf8ToBytes(sdp)).slice(0, 16));
}

export function browserPeer() {
    return new RTCPeerConnection({ iceServers: [{ urls: STUN_SERVERS }] });
}

// With a computer that says "unordered-motion", totals sent while the finger moves go on a
// second channel, unordered and never sent again: a lost datagram costs nothing, as the next total
// holds its motion, and it no longer holds back the totals behind it while it is sent again. A
// gesture's end and every other message stay on the reliable channel. Each total there carries,
// after the finger time, how many messages the reliable channel has taken so far: the computer
// leaves out a total that overtook one of them, so that no motion plays before a click sent
// earlier.
const MOTION_CHANNEL = { label: "sorvanel-motion", options: { ordered: false, maxRetransmits: 0 } };
const UNORDERED_MOTION = "unordered-motion";

const isFingerTotals = (message) => Array.isArray(message) && message[0] === "M" && message[3] === true;
const FINGER_TIME = 5;

// The computer turns cumulative totals into steps as they arrive: a gesture that began on one
// path ends on it, or a late relay copy would pull the pointer back over a fresh direct one.
function leavesGestureOpen(message) {
    if (!Array.isArray(message)) return false;
    if (message[0] === "m") return true;
    return message[0] === "M" && Boolean(message[3] || message[4]);
}

export class DirectLink {
    // createPeer() gives an RTCPeerConnection; sendOffer(message) sends through the relay;
    // onMessage(message) takes what the computer sends on the channel; onPath(path) hears which
    // path carries the pointer.
    constructor({ createPeer, scheduler, sendOffer, onMessage, onPath, backoff }) {
        Object.assign(this, { createPeer, scheduler, sendOffer, onMessage, onPath });
        this.backoff = backoff ?? new Backoff({ first: DIRECT_RETRY_FIRST_MS, max: DIRECT_RETRY_MAX_MS });
        this.wanted = false;
        this.peer = null;
        this.channel = null;
        this.motion = null;
        this.unorderedMotion = false;
        this.reliableSent = 0;
        this.awaited = null;
        this.carrying = false;
        this.gestureOpen = false;
        this.timer = null;
        this.watch = null;
        this.heardAt = 0;
        this.probed = false;
    }

    // Reads the computer's replies on the relay: an accepted token starts the offers, and the
    // answer to an offer is applied. True for the link's own messages, which go no further.
    heard(message) {
        if (message?.auth === true && !this.wanted) {
            this.wanted = true;
            this.unorderedMotion = Array.isArray(message.caps) && message.caps.includes(UNORDERED_MOTION);
            this.#offer();
            return false;
        }
        if (message?.t !== "rtc") return false;
        this.#answer(message);
        return true;
    }

    // True when the channel took the message; otherwise the relay must carry it.
    send(message) {
        if (this.channel?.readyState === "open" && !this.gestureOpen) this.#carry(true);
        this.gestureOpen = leavesGestureOpen(message);
        if (!this.carrying) return false;
        try {
            if (isFingerTotals(message) && this.motion?.readyState === "open") {
                const timed = message.length > FINGER_TIME ? message : [...message, null];
                this.motion.send(JSON.stringify([...timed, this.reliableSent]));
            } else {
                this.#sendReliable(message);
            }
            return true;
        } catch {
            this.#lost();
            return false;
        }
    }

    // The relay moved to a new session on the computer: an offer sent through the old one may have
    // reached a computer that forgot it, so one not yet open is made again now rather than after
    // its timeout. An open channel goes on.
    moved() {
        if (this.wanted && this.channel?.readyState !== "open") this.#offer();
    }

    close() {
        this.wanted = false;
        this.#drop();
    }

    // A browser that cannot make a connection now (too many of them, say) may later.
    async #offer() {
        this.#drop();
        let peer = null;
        try {
            peer = this.#connect();
            await peer.setLocalDescription(await peer.createOffer());
            await this.#gathered(peer);
        } catch {
            if (!peer || peer === this.peer) this.#lost();
            return;
        }
        // The protocol has no message for candidates found later: the offer carries them all.
        if (peer !== this.peer) return;
        const sdp = peer.localDescription.sdp;
        this.awaited = offerDigest(sdp);
        this.sendOffer({ t: "rtc", sdp });
    }

    #connect() {
        const peer = this.createPeer();
        this.peer = peer;
        const channel = peer.createDataChannel("sorvanel");
        this.channel = channel;
        const current = () => peer === this.peer;
        channel.onopen = () => current() && this.#opened();
        channel.onmessage = (event) => current() && this.#receive(event.data);
        channel.onclose = () => current() && this.#lost();
        this.reliableSent = 0;
        if (this.unorderedMotion) {
            const motion = peer.createDataChannel(MOTION_CHANNEL.label, MOTION_CHANNEL.options);
            this.motion = motion;
            motion.onmessage = channel.onmessage;
        }
        peer.onconnectionstatechange = () => current() && LOST_STATES.has(peer.connectionState) && this.#lost();
        this.#setTimer(DIRECT_OPEN_TIMEOUT_MS, () => this.#lost());
        return peer;
    }

    #gathered(peer) {
        return new Promise((done) => {
            if (peer.iceGatheringState === "complete") return done();
            const deadline = this.scheduler.setTimeout(done, DIRECT_GATHER_DEADLINE_MS);
            peer.onicegatheringstatechange = () => {
                if (peer.iceGatheringState !== "complete") return;
                this.scheduler.clearTimeout(deadline);
                done();
            };
        });
    }

    // One answer per offer, and only for the offer awaited: an answer to an older offer, late or
    // played again by someone on the broker, would break the connection being made. The computer
    // names the offer it answers in "for"; an older computer names none, and its answer is taken
    // as the awaited one. An empty answer: the computer has no direct link, or could not apply
    // this offer.
    #answer({ sdp, for: offer }) {
        const peer = this.peer;
        if (!peer || peer.signalingState !== "have-local-offer" || this.awaited === null) return;
        if (offer !== undefined && offer !== this.awaited) return;
        this.awaited = null;
        if (!sdp) {
            this.#lost();
            return;
        }
        peer.setRemoteDescription({ type: "answer", sdp }).catch(() => peer === this.peer && this.#lost());
    }

    #opened() {
        this.#clearTimer();
        this.backoff.reset();
        this.#heard();
        this.#watchSilence();
        if (!this.gestureOpen) this.#carry(true);
    }

    #receive(data) {
        this.#heard();
        let message;
        try {
            message = JSON.parse(data);
        } catch {
            return;
        }
        if (message?.t !== "pong" || message.i !== PROBE.i) this.onMessage(message);
    }

    #sendReliable(message) {
        this.channel.send(JSON.stringify(message));
        this.reliableSent += 1;
    }

    #heard() {
        this.heardAt = this.scheduler.now();
        this.probed = false;
    }

    // A browser notices a peer that went away only after many seconds, if ever: until then,
    // everything sent on the channel would be lost.
    #watchSilence() {
        this.watch = this.scheduler.setTimeout(() => {
            const quiet = this.scheduler.now() - this.heardAt;
            if (quiet >= DIRECT_SILENCE_LIMIT_MS) {
                this.#lost();
                return;
            }
            if (quiet >= DIRECT_PROBE_AFTER_MS && !this.probed) {
                this.probed = true;
                try {
                    this.#sendReliable(PROBE);
                } catch {
                    this.#lost();
                    return;
                }
            }
            this.#watchSilence();
        }, DIRECT_WATCH_EVERY_MS);
    }

    #lost() {
        this.#drop();
        if (this.wanted) this.#setTimer(this.backoff.next(), () => this.#offer());
    }

    #drop() {
        this.#clearTimer();
        this.scheduler.clearTimeout(this.watch);
        this.watch = null;
        const peer = this.peer;
        this.peer = null;
        this.channel = null;
        this.motion = null;
        this.awaited = null;
        this.#carry(false);
        try {
            peer?.close();
        } catch {
            // A connection that already broke has nothing left to close.
        }
    }

    #carry(carrying) {
        if (this.carrying === carrying) return;
        this.carrying = carrying;
        this.onPath(carrying ? PATH_DIRECT : PATH_RELAY);
    }

    #setTimer(ms, fn) {
        this.#clearTimer();
        this.timer = this.scheduler.setTimeout(() => {
            this.timer = null;
            fn();
        }, ms);
    }

    #clearTimer() {
        if (this.timer === null) return;
        this.scheduler.clearTimeout(this.timer);
        this.timer = null;
    }
}
