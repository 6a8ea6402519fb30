// The computers this phone reached through a QR link, kept in the browser's storage with the
// token each one gave, and which of them the pad drives now.
const KEY = "sorvanel.computers";

const FIELDS = ["id", "key", "fingerprint", "name", "local", "brokers", "token", "away"];

function clean(entry) {
    if (!entry || typeof entry !== "object" || typeof entry.id !== "string" || typeof entry.key !== "string") return null;
    const kept = {};
    for (const field of FIELDS) if (field in entry) kept[field] = entry[field];
    kept.brokers = Array.isArray(kept.brokers) ? kept.brokers.filter((url) => typeof url === "string") : [];
    return kept;
}

export class ComputerStore {
    constructor(storage) {
        this.storage = storage;
    }

    list() {
        return this.#read().computers;
    }

    current() {
        const { current, computers } = this.#read();
        return computers.find((computer) => computer.id === current) ?? null;
    }

    // A link read again (the same QR code) keeps the token the computer already gave; scanned on
    // purpose, it also asks for a code if the computer had sent this phone away.
    add(link) {
        const all = this.#read();
        const known = all.computers.find((computer) => computer.id === link.id);
        const entry = { ...known, ...link, token: known?.token ?? "", away: "" };
        all.computers = [...all.computers.filter((computer) => computer.id !== link.id), entry];
        all.current = link.id;
        this.#write(all);
        return entry;
    }

    select(id) {
        const all = this.#read();
        if (all.computers.some((computer) => computer.id === id)) all.current = id;
        this.#write(all);
    }

    update(id, change) {
        const all = this.#read();
        all.computers = all.computers.map((computer) => (computer.id === id ? { ...computer, ...change } : computer));
        this.#write(all);
    }

    // Forgetting a computer deletes its key and its token from this phone.
    forget(id) {
        const all = this.#read();
        all.computers = all.computers.filter((computer) => computer.id !== id);
        if (all.current === id) all.current = all.computers.at(-1)?.id ?? null;
        this.#write(all);
    }

    #read() {
        try {
            const raw = JSON.parse(this.storage.getItem(KEY));
            const computers = Array.isArray(raw?.computers) ? raw.computers.map(clean).filter(Boolean) : [];
            return { current: typeof raw?.current === "string" ? raw.current : null, computers };
        } catch {
            return { current: null, computers: [] };
        }
    }

    #write(all) {
        try {
            this.storage.setItem(KEY, JSON.stringify(all));
        } catch {
            // Without storage the computer is remembered for this visit only.
        }
    }
}
