// The screen that replaces the pad while the computer does not answer: the computer's name, the
// next automatic try, and whether the phone itself has any network. The message layer keeps
// trying on its own; this screen only tells the user what to do meanwhile.
import { OfflineWatch } from "../offline/offline-watch.js";
import { byId } from "./dom.js";

export function offlineTitle(name) {
    return `${name || "Ton ordinateur"} ne répond pas — lance Sorvanel sur l'ordinateur`;
}

export class OfflineScreen {
    constructor({ name, now = () => performance.now() }) {
        this.name = name;
        this.now = now;
        this.watch = new OfflineWatch({ now });
        this.screen = byId("offline");
        this.title = byId("offline-title");
        this.retry = byId("offline-retry");
        this.network = byId("offline-network");
        this.retryAt = null;
        this.ticker = null;
        byId("offline-pad").addEventListener("click", () => {
            this.watch.putAway();
            this.#show(false);
        });
        const network = () => (this.network.hidden = navigator.onLine !== false);
        window.addEventListener("online", network);
        window.addEventListener("offline", network);
        network();
    }

    showState(state, { retryIn } = {}) {
        this.retryAt = state === "offline" ? this.now() + retryIn : null;
        this.#show(this.watch.see(state));
    }

    #show(shown) {
        this.screen.hidden = !shown;
        clearInterval(this.ticker);
        this.ticker = null;
        if (!shown) return;
        this.title.textContent = offlineTitle(this.name());
        this.#tick();
        if (this.retryAt !== null) this.ticker = setInterval(() => this.#tick(), 1000);
    }

    #tick() {
        if (this.retryAt === null) {
            this.retry.textContent = "Nouvel essai…";
            return;
        }
        const seconds = Math.max(1, Math.ceil((this.retryAt - this.now()) / 1000));
        this.retry.textContent = `Nouvel essai dans ${seconds} s`;
    }
}
