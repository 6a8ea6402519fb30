// One session with the computer through the relay: the key exchange under the room box, then
// every message sealed with this session's key. The nonce of each message is the session id and
// a counter that only goes up, so the computer can drop replays and the copies that reach it
// through several brokers. Replies are read only when addressed to this session, and a reply
// that several brokers deliver is handed on once, and one played again later is not.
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
    // `computer`: {keyBytes, fingerprint}. onOpen once the computer is verified; onClose when
    // this session is over (the computer asked for a new exchange, or the counter ran out);
    // onRefused(error) when only replies that could not be verified came before the exchange's
    // deadline.
    constructor({ mesh, computer, random, scheduler, onOpen, onMessage, onClose, onRefused }) {
        Object.assign(this, { mesh, computer, random, scheduler, onOpen, onMessage, onClose, onRefused });
        this.roomBox = new Box(computer.keyBytes);
        this.exchange = null;
        this.session = null;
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

    // Without any reply at all the exchange goes on asking: the owner's own timeout tells the
    // computer is out of reach.
    #exchangeExpired() {
        const { refusal } = this.exchange;
        if (!refusal) return;
        this.close();
        this.onRefused(refusal);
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
        const inSession = this.session?.box.open(DOWN, bytes);
        const opened = inSession ?? this.roomBox.open(DOWN, bytes);
        const message = opened && parse(opened.plaintext);
        if (!message || message.to !== this.sid) return;
        if (inSession && !this.session.replies.accept(inSession.nonce)) return;
        this.seen.add(nonce);
        if (this.seen.size > SEEN_NONCES) this.seen.delete(this.seen.values().next().value);
        if (inSession) this.onMessage(message);
        else if (message.t === "dh" && this.exchange) this.#keyReply(message);
        else if (message.t === "rekey" && this.session) this.#end();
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
        this.session = { handshake: exchange.handshake, counter: exchange.counter, box, replies: new ReplyWindow() };
        this.onOpen();
    }

    #end() {
        if (this.closed) return;
        this.close();
        this.onClose();
    }
}
