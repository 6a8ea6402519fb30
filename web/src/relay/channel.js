// One session with the computer through the relay: the key exchange under the room box, then
// every message sealed with this session's key. The nonce of each message is the session id and
// a counter that only goes up, so the computer can drop replays and the copies that reach it
// through several brokers. Replies are read only when addressed to this session, and a reply
// that several brokers deliver is handed on once, and one played again later is not.
// The room key that seals the exchange and "rekey" is in every QR code, photos of it included, so
// neither may end a session: a reply that fails the checks is passed over, and a "rekey" starts a
// new exchange while the session in use goes on, which the channel leaves only for a verified one
// that has accepted the phone.
import { bytesToHex, utf8ToBytes } from "@noble/hashes/utils.js";
import { Box, DOWN, NONCE, TAG, UP } from "./crypto.js";
import { Handshake, IdentityError } from "./handshake.js";
import { ReplyWindow } from "./reply-window.js";
import { HANDSHAKE_RETRY_MS, HANDSHAKE_TIMEOUT_MS, SEEN_NONCES } from "../core/tunables.js";

const LAST_COUNTER = 0xffffffff;
const decoder = new TextDecoder();

function nonceOf(sid, counter) {
    const nonce = new Uint8Array(NONCE);
    nonce.set(sid);
    new DataView(nonce.buffer).setUint32(8, counter);
    return nonce;
}

function parse(plaintext) {
    try {
        return JSON.parse(decoder.decode(plaintext));
    } catch {
        return null;
    }
}

export class RelayChannel {
    // `computer`: {keyBytes, fingerprint}. onOpen once the computer is verified; onClose when the
    // counter ran out; onRefused(error) when only replies that could not be verified came before
    // the first exchange's deadline. A new session after a "rekey" knows nothing of the phone yet:
    // `introduce`, when given, is {message(), accepted(reply)}: the message that presents the phone
    // to it, and whether the new session's answer lets the channel move there. Without it, or with
    // nothing to present, the channel moves as soon as the new session is verified. onMoved comes
    // as the channel moves, before the new session's first message is handed on.
    constructor(options) {
        const { mesh, computer, random, scheduler, onOpen, onMessage, onClose, onRefused } = options;
        const { introduce = null, onMoved = () => {} } = options;
        Object.assign(this, { mesh, computer, random, scheduler, onOpen, onMessage, onClose, onRefused });
        Object.assign(this, { introduce, onMoved });
        this.roomBox = new Box(computer.keyBytes);
        this.exchange = null;
        this.session = null;
        this.previous = null;
        this.next = null;
        this.seen = new Set();
        this.closed = false;
        this.unlisten = null;
    }

    get sid() {
        return (this.session ?? this.exchange)?.handshake.sidText ?? null;
    }

    get open() {
        return this.session !== null && !this.closed;
    }

    start() {
        this.unlisten = this.mesh.listen({
            onPayload: (bytes) => this.#receive(bytes),
            // A broker that has just come up has seen nothing of the exchange yet.
            onConnect: () => this.exchange && this.#askKey(),
        });
        this.#startExchange();
    }

    send(message) {
        if (!this.open) return false;
        this.#publish(this.session, this.session.box, message);
        return true;
    }

    close() {
        if (this.closed) return;
        this.closed = true;
        this.#stopExchange();
        this.unlisten?.();
    }

    #startExchange() {
        const { keyBytes, fingerprint } = this.computer;
        const handshake = new Handshake({ keyBytes, fingerprint, random: this.random });
        this.exchange = { handshake, counter: -1, refusal: null, retry: null, deadline: null };
        this.exchange.deadline = this.scheduler.setTimeout(() => this.#exchangeExpired(), HANDSHAKE_TIMEOUT_MS);
        this.#askKey();
    }

    #stopExchange() {
        if (!this.exchange) return;
        this.scheduler.clearTimeout(this.exchange.retry);
        this.scheduler.clearTimeout(this.exchange.deadline);
        this.exchange = null;
    }

    #askKey() {
        const exchange = this.exchange;
        this.scheduler.clearTimeout(exchange.retry);
        if (this.closed) return;
        if (this.mesh.connected) this.#publish(exchange, this.roomBox, exchange.handshake.request());
        exchange.retry = this.scheduler.setTimeout(() => this.#askKey(), HANDSHAKE_RETRY_MS);
    }

    // A new exchange that fails leaves the session in use as it was. A first one without any
    // reply at all goes on asking: the owner's own timeout tells the computer is out of reach.
    #exchangeExpired() {
        const { refusal } = this.exchange;
        if (this.session) {
            this.#stopExchange();
        } else if (refusal) {
            this.close();
            this.onRefused(refusal);
        }
    }

    // Every message of a session, the repeated "dh" requests included, has a counter of its own:
    // a nonce is never used twice under one key. `party` is the exchange or the session it became.
    #publish(party, box, message) {
        if (party.counter >= LAST_COUNTER) {
            this.#end();
            return;
        }
        party.counter += 1;
        const nonce = nonceOf(party.handshake.sid, party.counter);
        this.mesh.publish(box.seal(UP, nonce, utf8ToBytes(JSON.stringify(message))));
    }

    #receive(bytes) {
        if (this.closed || bytes.length <= NONCE + TAG) return;
        const nonce = bytesToHex(bytes.subarray(0, NONCE));
        if (this.seen.has(nonce)) return;
        // Replies already on their way when the session moved are read in the one they were for.
        for (const session of [this.next, this.session, this.previous]) {
            const opened = session?.box.open(DOWN, bytes);
            if (!opened) continue;
            const message = parse(opened.plaintext);
            if (message?.to !== session.handshake.sidText || !session.replies.accept(opened.nonce)) return;
            this.#remember(nonce);
            if (session === this.next && !this.#answered(message)) return;
            this.onMessage(message);
            return;
        }
        const opened = this.roomBox.open(DOWN, bytes);
        const message = opened && parse(opened.plaintext);
        if (message?.t === "dh" && message.to === this.exchange?.handshake.sidText) {
            this.#remember(nonce);
            this.#keyReply(message);
        } else if (message?.t === "rekey" && message.to === this.session?.handshake.sidText && !this.exchange) {
            this.#remember(nonce);
            this.#startExchange();
        }
    }

    // The new session's answer to the introduction: the channel moves there when it is accepted,
    // and otherwise stays with the session in use.
    #answered(reply) {
        const session = this.next;
        this.next = null;
        if (!this.introduce.accepted(reply)) return false;
        this.#moveTo(session);
        return true;
    }

    #moveTo(session) {
        this.previous = this.session;
        this.session = session;
        this.onMoved();
    }

    #remember(nonce) {
        this.seen.add(nonce);
        if (this.seen.size > SEEN_NONCES) this.seen.delete(this.seen.values().next().value);
    }

    // Anyone who holds the QR code can seal a reply with the room key and send it before the
    // computer's: one that fails the checks is kept only to be told if no verified one comes.
    #keyReply(reply) {
        const exchange = this.exchange;
        let box;
        try {
            box = exchange.handshake.accept(reply);
        } catch (error) {
            if (!(error instanceof IdentityError)) throw error;
            exchange.refusal = error;
            return;
        }
        if (!box) return;
        this.#stopExchange();
        const session = { handshake: exchange.handshake, counter: exchange.counter, box, replies: new ReplyWindow() };
        if (!this.session) {
            this.session = session;
            this.onOpen();
            return;
        }
        const introduction = this.introduce?.message();
        if (!introduction) {
            this.#moveTo(session);
            return;
        }
        // The session in use carries everything until the new one has accepted the phone, so a
        // forged "rekey" costs the phone nothing but this exchange.
        this.next = session;
        this.#publish(session, session.box, introduction);
    }

    #end() {
        if (this.closed) return;
        this.close();
        this.onClose();
    }
}
