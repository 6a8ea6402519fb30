// Tokens the computers gave this phone, one per computer, kept in the browser's storage.
const KEY = "sorvanel.tokens";

export class TokenStore {
    constructor(storage, computer) {
        this.storage = storage;
        this.computer = computer;
    }

    get() {
        const entry = this.#all()[this.computer];
        return entry && typeof entry.token === "string" && entry.token ? entry : null;
    }

    set(token, name) {
        const all = this.#all();
        all[this.computer] = { token, name: typeof name === "string" ? name : "" };
        this.#write(all);
    }

    // `away` says why the computer no longer takes this phone ("kicked"...), so that the phone
    // still says it after the page is loaded again, instead of asking for a code.
    forget(away = "") {
        const all = this.#all();
        if (away) all[this.computer] = { token: "", name: all[this.computer]?.name ?? "", away };
        else delete all[this.computer];
        this.#write(all);
    }

    away() {
        const away = this.#all()[this.computer]?.away;
        return typeof away === "string" ? away : "";
    }

    #all() {
        try {
            const all = JSON.parse(this.storage.getItem(KEY));
            return all && typeof all === "object" && !Array.isArray(all) ? all : {};
        } catch {
            return {};
        }
    }

    #write(all) {
        try {
            this.storage.setItem(KEY, JSON.stringify(all));
        } catch {
            // Without storage the token lives for this visit only.
        }
    }
}
