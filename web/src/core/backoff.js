// Delays between reconnection attempts: short at first, growing while the computer stays away.
import { BACKOFF_FACTOR, BACKOFF_FIRST_MS, BACKOFF_JITTER, BACKOFF_MAX_MS } from "./tunables.js";

export class Backoff {
    constructor({
        first = BACKOFF_FIRST_MS,
        max = BACKOFF_MAX_MS,
        factor = BACKOFF_FACTOR,
        jitter = BACKOFF_JITTER,
        random = Math.random,
    } = {}) {
        Object.assign(this, { first, max, factor, jitter, random });
        this.attempt = 0;
    }

    next() {
        const plain = Math.min(this.max, this.first * this.factor ** this.attempt);
        this.attempt += 1;
        const spread = plain * this.jitter * (2 * this.random() - 1);
        return Math.round(Math.min(this.max, Math.max(0, plain + spread)));
    }

    reset() {
        this.attempt = 0;
    }
}
