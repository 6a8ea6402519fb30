// The window switcher: the computer's windows, to bring one forward, minimise or close it.
import { byId, haptic } from "./dom.js";

// Leaves the computer time to finish an action before the list is read again.
const REFRESH_AFTER_ACTION_MS = 400;
// While the sheet is open the list follows the computer, windows opened or closed there
// included; often enough to look live, rarely enough to cost the phone nothing.
const REFRESH_EVERY_MS = 2500;

export class WindowsSheet {
    constructor({ api, token, send, onRejected }) {
        Object.assign(this, { api, token, send, onRejected });
        this.sheet = byId("sheet-windows");
        this.list = byId("windows-list");
        this.message = byId("windows-message");
        this.shown = false;
        this.timer = null;
        this.loading = false;
        this.rendered = null;
        byId("windows-refresh").addEventListener("click", () => this.refresh());
        byId("alttab").addEventListener("click", () => {
            haptic();
            this.send(["a", "alttab", { count: 1 }]);
            this.#refreshSoon();
        });
    }

    // The sheet opened or closed: an open sheet reads the list now and then on its own.
    setShown(shown) {
        if (shown === this.shown) return;
        this.shown = shown;
        clearTimeout(this.timer);
        this.timer = null;
        if (shown) this.refresh();
    }

    async refresh() {
        clearTimeout(this.timer);
        this.timer = null;
        if (this.loading) return;
        this.loading = true;
        if (!this.rendered) {
            this.message.textContent = "Chargement…";
            this.message.classList.add("info");
        }
        try {
            const answer = await this.api.windows(this.token());
            const windows = Array.isArray(answer.windows) ? answer.windows : [];
            this.#render(windows);
            this.message.classList.add("info");
            this.message.textContent = windows.length ? "" : "Aucune fenêtre à afficher sur cet ordinateur.";
        } catch (error) {
            if (error.status === 401) {
                this.loading = false;
                this.onRejected();
                return;
            }
            this.message.classList.remove("info");
            this.message.textContent = error.message;
        }
        this.loading = false;
        this.#again();
    }

    // Only a sheet in sight is read again; a hidden page is not woken for it.
    #again() {
        if (!this.shown) return;
        this.timer = setTimeout(() => {
            this.timer = null;
            if (!this.shown) return;
            if (document.hidden || this.sheet.offsetParent === null) this.#again();
            else this.refresh();
        }, REFRESH_EVERY_MS);
    }

    // A list that did not change is left alone, so a finger on one of its rows keeps its row.
    #render(windows) {
        const text = JSON.stringify(windows);
        if (text === this.rendered) return;
        this.rendered = text;
        this.list.replaceChildren(...windows.map((entry) => this.#row(entry)));
    }

    #row(entry) {
        const item = document.createElement("li");
        item.classList.toggle("active", entry.active === true);
        item.classList.toggle("minimized", entry.minimized === true);

        const what = document.createElement("button");
        what.className = "what";
        const title = document.createElement("span");
        title.className = "title";
        title.textContent = entry.title || "(sans titre)";
        const app = document.createElement("span");
        app.className = "app";
        const states = [entry.app, entry.active ? "au premier plan" : "", entry.minimized ? "réduite" : ""];
        app.textContent = states.filter(Boolean).join(" · ");
        what.append(title, app);
        what.addEventListener("click", () => this.#act("activate", entry.id));

        const actions = document.createElement("span");
        actions.className = "actions";
        actions.append(this.#action("Réduire", "minimize", entry.id), this.#action("Fermer", "close", entry.id));
        item.append(what, actions);
        return item;
    }

    #action(label, action, id) {
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = label;
        button.addEventListener("click", () => this.#act(action, id));
        return button;
    }

    #act(action, id) {
        haptic();
        this.send(["a", action, { id }]);
        this.#refreshSoon();
    }

    #refreshSoon() {
        setTimeout(() => this.refresh(), REFRESH_AFTER_ACTION_MS);
    }
}
