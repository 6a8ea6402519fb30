// The pairing screen: asks the computer to show a code, takes the six digits the user reads on
// it, and hands the token on. A code waits for this phone only while this screen is open.
import { byId } from "./dom.js";

const CODE_LENGTH = 6;

export class PairingScreen {
    constructor({ api, onPaired }) {
        this.api = api;
        this.onPaired = onPaired;
        this.root = byId("pairing");
        this.input = byId("pair-code");
        this.message = byId("pair-message");
        this.submitButton = byId("pair-submit");
        this.waiting = false;
        this.busy = false;
        byId("pair-form").addEventListener("submit", (event) => {
            event.preventDefault();
            this.#confirm();
        });
        this.input.addEventListener("input", () => {
            const digits = this.input.value.replace(/\D/g, "").slice(0, CODE_LENGTH);
            if (digits !== this.input.value) this.input.value = digits;
            if (digits.length === CODE_LENGTH) this.#confirm();
        });
        byId("pair-again").addEventListener("click", () => this.#askForCode());
    }

    get open() {
        return !this.root.hidden;
    }

    // `notice` says why the phone is here again (disconnected, forgotten); it stays while the
    // user pairs, whatever else the screen says.
    show(notice = "") {
        this.root.hidden = false;
        this.input.value = "";
        const noticeLine = byId("pair-notice");
        noticeLine.textContent = notice;
        noticeLine.hidden = !notice;
        this.#say("");
        this.#askForCode();
        this.input.focus();
    }

    hide() {
        this.leave();
        this.root.hidden = true;
    }

    // The user went away from the screen: the computer stops showing the code for this phone.
    leave() {
        if (!this.waiting) return;
        this.waiting = false;
        this.api.pairCancel().catch(() => {});
    }

    // The page came back into view while pairing: a fresh code is shown on the computer.
    resume() {
        if (this.open && !this.waiting) this.#askForCode();
    }

    setName(name) {
        if (name) byId("pair-name").textContent = name;
    }

    async #askForCode() {
        this.waiting = true;
        try {
            const answer = await this.api.pairStart();
            this.setName(answer.name);
            this.#say("Le code est affiché sur l’ordinateur.", "info");
        } catch (error) {
            this.waiting = false;
            this.#say(error.message);
        }
    }

    async #confirm() {
        const code = this.input.value;
        if (this.busy) return;
        if (code.length !== CODE_LENGTH) {
            this.#say("Le code a six chiffres.");
            return;
        }
        this.busy = true;
        this.submitButton.disabled = true;
        this.#say("Vérification…", "info");
        try {
            const answer = await this.api.pairConfirm(code);
            this.waiting = false;
            this.#say("");
            this.onPaired(answer.token, answer.name);
        } catch (error) {
            this.#say(error.message);
            this.input.value = "";
            this.input.focus();
        } finally {
            this.busy = false;
            this.submitButton.disabled = false;
        }
    }

    #say(text, kind = "error") {
        this.message.textContent = text;
        this.message.classList.toggle("info", kind === "info");
    }
}
