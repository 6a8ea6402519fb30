// What the pad screen says about the link: connection state, the smoothness word (with the
// playout delay on demand) and the banner that tells when another phone drives.
import { byId, toast } from "./dom.js";

const STATE_TEXT = {
    connecting: "Connexion…",
    stopped: "Déconnecté",
};

export class StatusView {
    constructor({ onTake }) {
        this.conn = byId("conn");
        this.connText = byId("conn-text");
        this.quality = byId("quality");
        this.banner = byId("banner");
        this.bannerText = byId("banner-text");
        this.showDelay = false;
        this.reading = null;
        this.path = "Wi-Fi";
        byId("take").addEventListener("click", onTake);
        this.quality.addEventListener("click", () => {
            this.showDelay = !this.showDelay;
            this.showQuality(this.reading);
        });
    }

    // The path that carries the pointer: "Wi-Fi", "direct" or "relais".
    showPath(path) {
        this.path = path;
        this.conn.dataset.path = path;
        if (this.conn.dataset.state === "online") this.showState("online");
    }

    showState(state, { retryIn } = {}) {
        this.conn.dataset.state = state;
        if (state === "offline") {
            this.connText.textContent = `Hors ligne · nouvel essai dans ${Math.max(1, Math.round(retryIn / 1000))} s`;
        } else {
            this.connText.textContent = state === "online" ? `Connecté · ${this.path}` : STATE_TEXT[state];
        }
    }

    showName(name) {
        byId("computer-name").textContent = name || "";
    }

    showQuality(reading) {
        this.reading = reading;
        this.quality.hidden = !reading;
        if (!reading) return;
        this.quality.dataset.word = reading.word;
        this.quality.textContent = this.showDelay
            ? `${reading.word} · délai ${reading.delay} ms · écart ${reading.spread} ms`
            : reading.word;
    }

    showControl(notice, { onConnect = false } = {}) {
        if (notice === "busy") this.#banner("Un autre téléphone pilote cet ordinateur.");
        else if (notice === "taken") this.#banner("Un autre téléphone a pris la main.");
        else if (notice === "free") {
            if (!this.banner.hidden || !onConnect) toast("Tu as la main.");
            this.banner.hidden = true;
        }
    }

    #banner(text) {
        this.bannerText.textContent = text;
        this.banner.hidden = false;
    }
}
