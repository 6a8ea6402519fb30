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

    forget() {
        const all = this.#all();
        delete all[this.computer];
        this.#write(all);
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
