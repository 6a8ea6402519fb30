// The window switcher: the computer's windows, to bring one forward, minimise or close it.
import { byId, haptic } from "./dom.js";

// Leaves the computer time to finish an action before the list is read again.
const REFRESH_AFTER_ACTION_MS = 400;

export class WindowsSheet {
    constructor({ api, token, send, onRejected }) {
        Object.assign(this, { api, token, send, onRejected });
        this.list = byId("windows-list");
        this.message = byId("windows-message");
        byId("windows-refresh").addEventListener("click", () => this.refresh());
        byId("alttab").addEventListener("click", () => {
            haptic();
            this.send(["a", "alttab", { count: 1 }]);
            this.#refreshSoon();
        });
    }

    async refresh() {
        this.message.textContent = "Chargement…";
        this.message.classList.add("info");
        try {
            const answer = await this.api.windows(this.token());
            const windows = Array.isArray(answer.windows) ? answer.windows : [];
            this.#render(windows);
            this.message.textContent = windows.length ? "" : "Aucune fenêtre à afficher sur cet ordinateur.";
        } catch (error) {
            if (error.status === 401) {
                this.onRejected();
                return;
            }
            this.message.classList.remove("info");
            this.message.textContent = error.message;
        }
    }

    #render(windows) {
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
