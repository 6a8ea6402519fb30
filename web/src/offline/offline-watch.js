// Decides when the pad gives way to the screen that says the computer does not answer. A phone
// that has not reached its computer since the pad opened says so at the first failure: that is
// the icon opened while the computer is off, or without network. Once the link has worked, a
// short drop stays a word in the status line, and only a link down for longer takes the screen.
import { OFFLINE_SCREEN_AFTER_MS } from "../core/tunables.js";

export class OfflineWatch {
    constructor({ now, after = OFFLINE_SCREEN_AFTER_MS }) {
        Object.assign(this, { now, after });
        this.#reset();
    }

    // Takes a state of the message layer; returns whether the screen shows.
    see(state) {
        if (state === "stopped") this.#reset();
        else if (state === "online") {
            this.reached = true;
            this.downSince = null;
            this.shown = false;
            this.putAside = false;
        } else {
            this.downSince ??= this.now();
            if (state === "offline" && (!this.reached || this.now() - this.downSince >= this.after)) this.shown = true;
        }
        return this.shown && !this.putAside;
    }

    // The user wants the pad (its settings, another computer) while the link is down: the screen
    // stays away until the link has come back and gone again.
    putAway() {
        this.putAside = true;
    }

    #reset() {
        this.reached = false;
        this.downSince = null;
        this.shown = false;
        this.putAside = false;
    }
}
