// The cumulative motion form, for paths that take it (the computer says so with "cum": true in
// its answer to the token or the code): instead of each step, the running totals of the gesture,
// so a message lost on the way costs nothing, the next one carries its motion too.
//   ["M", x total, y total, finger on the pad, drag holding the button, finger time]
// When both flags are false the gesture is over and the computer plays the rest of it at once.
// The end carries the finger time of the last motion: the relay and the direct link may deliver
// one gesture's end after the next gesture's totals, and the time tells the older copy.
const round2 = (value) => Math.round(value * 100) / 100;
const answersAuthentication = (message) => message?.auth !== undefined || message?.t === "pair_result";

export class CumulativeMotion {
    constructor() {
        this.answered = false;
        this.enabled = false;
        this.dragging = false;
        this.x = 0;
        this.y = 0;
        this.ts = undefined;
    }

    // Reads the computer's answers. Only the session's first answer to the token or the code
    // counts: it says whether the totals go, and starts them from zero as the computer does then.
    // A later one can only be a recording played again, which would make the next motion undo
    // everything moved so far.
    observe(message) {
        if (this.answered || !answersAuthentication(message)) return;
        this.answered = true;
        if (message.cum !== true) return;
        this.enabled = true;
        this.x = 0;
        this.y = 0;
    }

    // A new session on the computer: its own first answer decides again, and its totals start from
    // zero. A button held down stays held.
    restart() {
        this.answered = false;
        this.enabled = false;
        this.x = 0;
        this.y = 0;
    }

    convert(command) {
        if (!Array.isArray(command)) return command;
        const [kind, first, second, ts] = command;
        if (kind === "a" && first === "button") this.dragging = second?.down === true;
        if (!this.enabled) return command;
        if (kind === "m") {
            this.x += first;
            this.y += second;
            if (ts === undefined) return this.#totals(true, undefined);
            // Never stamped earlier than totals already sent, which hold this motion's start:
            // the computer leaves out totals older than the newest it has.
            this.ts = Math.max(this.ts ?? ts, ts);
            return this.#totals(true, this.ts);
        }
        if (kind === "e") return this.#totals(false, this.ts);
        return command;
    }

    #totals(touching, ts) {
        const totals = ["M", round2(this.x), round2(this.y), touching, this.dragging];
        return ts === undefined ? totals : [...totals, ts];
    }
}
