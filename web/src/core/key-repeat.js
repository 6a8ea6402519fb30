// A held key of the panel: sent at once, then again and again while the finger stays, at the pace
// of a computer's own keyboard. The owner ends it; a command the link could not carry ends it
// too, so that nothing piles up to be typed when the link comes back.
import { systemScheduler } from "./session.js";
import { KEY_REPEAT_DELAY_MS, KEY_REPEAT_EVERY_MS } from "./tunables.js";

export class KeyRepeater {
    constructor({ send, scheduler = systemScheduler }) {
        this.send = send;
        this.scheduler = scheduler;
        this.command = null;
        this.timer = null;
    }

    get holding() {
        return this.command !== null;
    }

    press(command) {
        this.stop();
        if (!this.send(command)) return;
        this.command = command;
        this.#next(KEY_REPEAT_DELAY_MS);
    }

    stop() {
        if (this.timer !== null) this.scheduler.clearTimeout(this.timer);
        this.timer = null;
        this.command = null;
    }

    #next(ms) {
        this.timer = this.scheduler.setTimeout(() => {
            this.timer = null;
            if (this.send(this.command)) this.#next(KEY_REPEAT_EVERY_MS);
            else this.stop();
        }, ms);
    }
}
