// One pairing as the computer sees it, followed on the phone so that the screen never invites a
// try that cannot succeed. The computer never says how long its code lives or how many tries are
// left, but its rules are fixed: a new code lives three minutes, each requester may try five times
// on it, and it draws at most one code every two seconds. The phone counts from the moment it
// asked, which comes before the computer's own count starts, so a code the phone takes for alive
// is alive on the computer too.
import { PAIRING_AUTO_RENEWALS } from "./tunables.js";

export const CODE_LIFE_MS = 180_000;
export const TRIES_PER_CODE = 5;
export const NEW_CODE_GAP_MS = 2_000;
// Network delays shift the computer's count either way of the phone's: in doubt the phone takes
// the older code, whose end and last try come sooner.
export const SAME_CODE_WITHIN_MS = NEW_CODE_GAP_MS + 1_000;
export const CODE_LENGTH = 6;

export const SHOWN = "Le code est affiché sur l’ordinateur.";
export const EXPIRED = "Code expiré";
export const RENEWED = "Code expiré. Un nouveau code est affiché sur l’ordinateur.";
export const WRONG = "Code incorrect";
export const NO_TRIES_LEFT = "Plus d’essai pour ce code : demande un nouveau code.";
const CHECKING = "Vérification…";
const SIX_DIGITS = "Le code a six chiffres.";

export function triesLeftText(count) {
    return count === 1 ? "1 essai restant" : `${count} essais restants`;
}

// Phases in which a code may be on the computer's screen for this phone.
const TYPING = new Set(["asking", "open", "checking"]);

export class PairingFlow {
    // render(view) draws {phase, message, kind, tries, canType}; onName hears the computer's
    // name from its answer; onPaired(token, name) ends the pairing.
    constructor({ api, scheduler, render, onName = () => {}, onPaired }) {
        Object.assign(this, { api, scheduler, render, onName, onPaired });
        this.phase = "idle";
        this.code = null;
        this.waiting = false;
        this.autoRenewals = 0;
        this.timer = null;
        this.serial = 0;
        this.tries = "";
    }

    // The user opened the pairing screen or asked for a new code.
    start() {
        if (this.phase === "checking") return;
        this.autoRenewals = 0;
        this.#ask();
    }

    // The computer sent this phone away: nothing is asked of it until the user says so.
    disconnected() {
        this.stop();
        this.phase = "disconnected";
        this.#show("", "info");
    }

    stop() {
        this.leave();
        this.serial += 1;
        this.code = null;
        this.phase = "idle";
    }

    // Someone is typing: a phone in use is worth a fresh code when this one runs out.
    typing() {
        this.autoRenewals = 0;
    }

    // The user went away from the screen: the computer stops showing the code for this phone,
    // and no new one is drawn for a page nobody looks at.
    leave() {
        this.#clearTimer();
        if (!this.waiting) return;
        this.waiting = false;
        this.api.pairCancel().catch(() => {});
    }

    // The page came back into view, or online, while a code was wanted: a fresh one is shown on
    // the computer.
    resume() {
        if ((TYPING.has(this.phase) || this.phase === "failed") && !this.waiting) this.start();
    }

    async confirm(typed) {
        if (!TYPING.has(this.phase) || this.phase === "checking") return;
        if (typed.length !== CODE_LENGTH) {
            this.#show(SIX_DIGITS);
            return;
        }
        // Timers of a page in the background run late: the clock decides, not the timer.
        if (this.scheduler.now() >= this.code.expiresAt) {
            this.#expired();
            return;
        }
        const serial = this.serial;
        this.phase = "checking";
        this.#show(CHECKING, "info");
        let answer;
        try {
            answer = await this.api.pairConfirm(typed);
        } catch (error) {
            if (serial === this.serial) this.#refused(error);
            return;
        }
        if (serial !== this.serial) return;
        this.waiting = false;
        this.stop();
        this.onPaired(answer.token, answer.name);
    }

    #refused(error) {
        this.phase = "open";
        if (this.scheduler.now() >= this.code.expiresAt) {
            this.#expired();
            return;
        }
        if (error.status === 429) {
            this.#closeCode("refused");
            this.#show(error.message);
            return;
        }
        if (error.status !== 401) {
            this.#show(error.message);
            return;
        }
        this.code.triesLeft -= 1;
        this.tries = this.code.triesLeft ? triesLeftText(this.code.triesLeft) : NO_TRIES_LEFT;
        if (!this.code.triesLeft) this.#closeCode("spent");
        this.#show(WRONG);
    }

    // No try on this code can succeed any more; the code leaves the computer's screen unless
    // another phone still waits on it.
    #closeCode(phase) {
        this.leave();
        this.phase = phase;
    }

    async #ask(lead = "") {
        const now = this.scheduler.now();
        // Asked again so soon, the computer keeps the code it shows, and the tries used on it.
        if (!this.code || now - this.code.askedAt >= SAME_CODE_WITHIN_MS) {
            this.code = { askedAt: now, expiresAt: now + CODE_LIFE_MS, triesLeft: TRIES_PER_CODE };
            this.tries = "";
        }
        this.#clearTimer();
        this.timer = this.scheduler.setTimeout(() => this.#expired(), this.code.expiresAt - now);
        const serial = ++this.serial;
        this.waiting = true;
        this.phase = "asking";
        this.#show(lead, "info");
        let answer;
        try {
            answer = await this.api.pairStart();
        } catch (error) {
            if (serial !== this.serial) return;
            // Without an answer the code may well be on the computer's screen.
            if (error.status === 0) {
                this.phase = "open";
                this.#show(error.message);
                return;
            }
            this.waiting = false;
            this.#clearTimer();
            this.code = null;
            this.phase = "failed";
            this.#show(error.message);
            return;
        }
        if (serial !== this.serial) return;
        this.onName(answer.name);
        if (this.phase !== "asking") return;
        this.phase = "open";
        this.#show(lead ? RENEWED : SHOWN, "info");
    }

    #expired() {
        this.#clearTimer();
        if (this.phase === "checking") return;
        // The computer took the code off its screen itself: there is nothing to cancel.
        this.waiting = false;
        this.code = null;
        this.tries = "";
        if (this.autoRenewals < PAIRING_AUTO_RENEWALS) {
            this.autoRenewals += 1;
            this.#ask(EXPIRED);
            return;
        }
        this.serial += 1;
        this.phase = "expired";
        this.#show(EXPIRED);
    }

    #clearTimer() {
        if (this.timer !== null) this.scheduler.clearTimeout(this.timer);
        this.timer = null;
    }

    #show(message, kind = "error") {
        const tries = this.phase === "open" || this.phase === "spent" ? this.tries : "";
        this.render({ phase: this.phase, message, kind, tries, canType: TYPING.has(this.phase) });
    }
}
