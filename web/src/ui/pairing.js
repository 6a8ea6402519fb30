// The pairing screen: asks the computer to show a code, takes the six digits the user reads on
// it, and hands the token on. A code waits for this phone only while this screen is open. After
// the computer sent the phone away, the screen says so and asks for nothing until the user does.
import { CODE_LENGTH, PairingFlow } from "../core/pairing-flow.js";
import { systemScheduler } from "../core/session.js";
import { byId } from "./dom.js";

export class PairingScreen {
    constructor({ api, onPaired, scheduler = systemScheduler }) {
        this.root = byId("pairing");
        this.input = byId("pair-code");
        this.message = byId("pair-message");
        this.tries = byId("pair-tries");
        this.submitButton = byId("pair-submit");
        this.againButton = byId("pair-again");
        this.flow = new PairingFlow({
            api,
            scheduler,
            render: (view) => this.#render(view),
            onName: (name) => this.setName(name),
            onPaired,
        });
        byId("pair-form").addEventListener("submit", (event) => {
            event.preventDefault();
            this.flow.confirm(this.input.value);
        });
        this.input.addEventListener("input", () => {
            this.flow.typing();
            const digits = this.input.value.replace(/\D/g, "").slice(0, CODE_LENGTH);
            if (digits !== this.input.value) this.input.value = digits;
            if (digits.length === CODE_LENGTH) this.flow.confirm(digits);
        });
        this.againButton.addEventListener("click", () => this.#start());
        byId("pair-restart").addEventListener("click", () => {
            this.#showSteps(true);
            this.#start();
        });
        this.shownPhase = "idle";
    }

    // Another computer: nothing of the last code holds for it.
    set api(api) {
        this.flow.stop();
        this.flow.api = api;
    }

    get open() {
        return !this.root.hidden;
    }

    show() {
        this.#open("", true);
        this.#start();
    }

    // The computer disconnected this phone or no longer knows its token: a button pairs again.
    // `notice` says why; it stays while the user pairs, whatever else the screen says.
    showDisconnected(notice) {
        this.#open(notice, false);
        this.flow.disconnected();
    }

    hide() {
        this.flow.stop();
        this.root.hidden = true;
    }

    leave() {
        this.flow.leave();
    }

    resume() {
        if (this.open) this.flow.resume();
    }

    setName(name) {
        if (name) byId("pair-name").textContent = name;
    }

    #open(notice, steps) {
        this.root.hidden = false;
        const noticeLine = byId("pair-notice");
        noticeLine.textContent = notice;
        noticeLine.hidden = !notice;
        this.#showSteps(steps);
    }

    #showSteps(shown) {
        byId("pair-title").textContent = shown ? "Appairer ce téléphone" : "Déconnecté";
        byId("pair-steps").hidden = !shown;
        byId("pair-restart").hidden = shown;
    }

    #start() {
        this.flow.start();
        this.input.focus();
    }

    #render({ phase, message, kind, tries, canType }) {
        // Digits typed for a code that was checked, or that a new code replaced, are of no use.
        const typedFor = this.shownPhase;
        this.shownPhase = phase;
        if (phase === "asking" || typedFor === "checking") this.input.value = "";
        this.message.textContent = message;
        this.message.classList.toggle("info", kind === "info");
        this.tries.textContent = tries;
        this.tries.hidden = !tries;
        this.input.disabled = !canType;
        this.submitButton.disabled = !canType || phase === "checking";
        // With no code to type, asking for a new one is the way on.
        this.againButton.classList.toggle("primary", !canType);
        this.againButton.classList.toggle("link", canType);
        if (typedFor === "checking" && canType) this.input.focus();
    }
}
