// One session with the computer through the relay: the key exchange under the room box, then
// every message sealed with this session's key. The nonce of each message is the session id and
// a counter that only goes up, so the computer can drop replays and the copies that reach it
// through several brokers. Replies are read only when addressed to this session, and a reply
// that several brokers deliver is handed on once, and one played again later is not.
import { bytesToHex, utf8ToBytes } from "@noble/hashes/utils.js";
import { Box, DOWN, NONCE, TAG, UP } from "./crypto.js";
import { Handshake, IdentityError } from "./handshake.js";
import { ReplyWindow } from "./reply-window.js";
import { HANDSHAKE_RETRY_MS, SEEN_NONCES } from "../core/tunables.js";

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
    // onRefused(error) when the computer could not be verified.
    constructor({ mesh, computer, random, scheduler, onOpen, onMessage, onClose, onRefused }) {
        Object.assign(this, { mesh, random, scheduler, onOpen, onMessage, onClose, onRefused });
        this.roomBox = new Box(computer.keyBytes);
        this.handshake = new Handshake({ keyBytes: computer.keyBytes, fingerprint: computer.fingerprint, random });
        this.box = null;
        this.counter = -1;
        this.seen = new Set();
        this.replies = new ReplyWindow();
        this.closed = false;
        this.retry = null;
        this.unlisten = null;
    }

    get sid() {
        return this.handshake.sidText;
    }

    get open() {
        return this.box !== null && !this.closed;
    }

    start() {
        this.unlisten = this.mesh.listen({
            onPayload: (bytes) => this.#receive(bytes),
            // A broker that has just come up has seen nothing of the exchange yet.
            onConnect: () => this.box === null && this.#askKey(),
        });
        this.#askKey();
    }

    send(message) {
        if (!this.open) return false;
        this.#publish(this.box, message);
        return true;
    }

    close() {
        if (this.closed) return;
        this.closed = true;
        this.scheduler.clearTimeout(this.retry);
        this.unlisten?.();
    }

    #askKey() {
        this.scheduler.clearTimeout(this.retry);
        if (this.closed) return;
        if (this.mesh.connected) this.#publish(this.roomBox, this.handshake.request());
        this.retry = this.scheduler.setTimeout(() => this.#askKey(), HANDSHAKE_RETRY_MS);
    }

    // Every message of the session, the repeated "dh" requests included, has a counter of its
    // own: a nonce is never used twice under one key.
    #publish(box, message) {
        if (this.counter >= LAST_COUNTER) {
            this.#end();
            return;
        }
        this.counter += 1;
        const nonce = nonceOf(this.handshake.sid, this.counter);
        this.mesh.publish(box.seal(UP, nonce, utf8ToBytes(JSON.stringify(message))));
    }

    #receive(bytes) {
        if (this.closed || bytes.length <= NONCE + TAG) return;
        const nonce = bytesToHex(bytes.subarray(0, NONCE));
        if (this.seen.has(nonce)) return;
        const inSession = this.box?.open(DOWN, bytes);
        const opened = inSession ?? this.roomBox.open(DOWN, bytes);
        const message = opened && parse(opened.plaintext);
        if (!message || message.to !== this.sid) return;
        if (inSession && !this.replies.accept(inSession.nonce)) return;
        this.seen.add(nonce);
        if (this.seen.size > SEEN_NONCES) this.seen.delete(this.seen.values().next().value);
        if (inSession) this.onMessage(message);
        else if (message.t === "dh") this.#keyReply(message);
        else if (message.t === "rekey" && this.box) this.#end();
    }

    #keyReply(reply) {
        if (this.box) return;
        try {
            this.box = this.handshake.accept(reply);
        } catch (error) {
            if (!(error instanceof IdentityError)) throw error;
            this.close();
            this.onRefused(error);
            return;
        }
        this.scheduler.clearTimeout(this.retry);
        this.onOpen();
    }

    #end() {
        if (this.closed) return;
        this.close();
        this.onClose();
    }
}
