// Tells the computer's new replies in one session from replies played again. A current computer
// numbers them: a random prefix drawn for the session, then a counter. The phone keeps the highest
// counter it has read and which of the REPLY_WINDOW below it it has read, so that brokers which
// deliver out of order lose nothing while a reply recorded off a public broker is refused however
// long after it comes back.
import { bytesToHex } from "@noble/hashes/utils.js";
import { REPLY_WINDOW } from "../core/tunables.js";

const PREFIX = 8;

export class ReplyWindow {
    constructor(size = REPLY_WINDOW) {
        this.size = size;
        this.prefix = null;
        this.highest = -1;
        this.read = new Set();
    }

    // True for a reply not read before; `nonce` is that of a reply that opened under the session
    // key. The session's first reply fixes its prefix: every reply of a current computer carries
    // it, so another prefix comes only from an older computer, which draws every nonce at random,
    // and only the caller's memory of recent nonces tells its copies apart.
    accept(nonce) {
        const prefix = bytesToHex(nonce.subarray(0, PREFIX));
        this.prefix ??= prefix;
        if (prefix !== this.prefix) return true;
        const counter = new DataView(nonce.buffer, nonce.byteOffset).getUint32(PREFIX);
        if (counter <= this.highest - this.size) return false;
        if (counter > this.highest) {
            this.highest = counter;
            for (const old of this.read) if (old <= counter - this.size) this.read.delete(old);
        } else if (this.read.has(counter)) {
            return false;
        }
        this.read.add(counter);
        return true;
    }
}
