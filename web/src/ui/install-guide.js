// The card that helps put Sorvanel on the home screen, as the computer's welcome window promises:
// the browser's own install prompt where it offers one, otherwise three illustrated steps for the
// browser at hand. It never shows again once the page has run from its icon, and "Ne plus
// afficher" is for good.
import { byId } from "./dom.js";
import { STEPS, browserOf, drawing, runsFromHomeScreen } from "./install-steps.js";

export const DISMISSED_KEY = "sorvanel.install-guide";

export class InstallGuide {
    constructor({ storage }) {
        this.storage = storage;
        this.card = byId("install-guide");
        this.steps = byId("install-steps");
        this.install = byId("install-now");
        this.prompt = null;
        this.wanted = false;
        this.later = false;
        this.#render(STEPS[browserOf(navigator)]);
        // Chrome and its kin offer their prompt only when the page may be installed; the card then
        // asks for one touch instead of three.
        window.addEventListener("beforeinstallprompt", (event) => {
            event.preventDefault();
            this.prompt = event;
            this.#refresh();
        });
        window.addEventListener("appinstalled", () => this.#dismiss());
        this.install.addEventListener("click", () => this.#promptNow());
        byId("install-later").addEventListener("click", () => this.#hide());
        byId("install-never").addEventListener("click", () => this.#dismiss());
    }

    // Shown at every visit in a browser tab until the user installs or dismisses it for good;
    // "Plus tard" puts it away for this visit. A page that once ran from its icon is installed,
    // and a later tab (where the browser shares the storage with the icon) offers nothing more.
    offer() {
        if (runsFromHomeScreen(window)) this.#dismiss();
        this.wanted = !this.later && !this.#dismissed();
        this.#refresh();
    }

    #render(steps) {
        this.steps.replaceChildren(
            ...steps.map((step) => {
                const item = document.createElement("li");
                item.innerHTML = drawing(step.drawing);
                const words = document.createElement("span");
                const text = document.createElement("strong");
                text.textContent = step.text;
                const detail = document.createElement("small");
                detail.textContent = step.detail;
                words.append(text, detail);
                item.append(words);
                return item;
            }),
        );
    }

    #refresh() {
        this.card.hidden = !this.wanted;
        this.install.hidden = !this.prompt;
        this.steps.hidden = Boolean(this.prompt);
    }

    async #promptNow() {
        const prompt = this.prompt;
        if (!prompt) return;
        // A prompt serves once: behind it, and after a refusal, the steps are the way left.
        this.prompt = null;
        this.#refresh();
        prompt.prompt();
        const choice = await prompt.userChoice.catch(() => null);
        if (choice?.outcome === "accepted") this.#dismiss();
    }

    #hide() {
        this.later = true;
        this.wanted = false;
        this.#refresh();
    }

    #dismiss() {
        try {
            this.storage.setItem(DISMISSED_KEY, "1");
        } catch {
            // Storage refused: the card still goes away for this visit.
        }
        this.#hide();
    }

    #dismissed() {
        try {
            return this.storage.getItem(DISMISSED_KEY) === "1";
        } catch {
            return false;
        }
    }
}
