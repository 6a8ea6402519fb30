// The computer's HTTP routes on the local network. Failures become ApiError with the computer's
// own French text when it sent one, so the screens can show it as it is.
import { HTTP_TIMEOUT_MS } from "../core/tunables.js";

export class ApiError extends Error {
    constructor(status, message) {
        super(message);
        this.status = status;
    }
}

const UNREACHABLE = "Ordinateur injoignable. Le téléphone et l'ordinateur sont-ils sur le même Wi-Fi ?";

export class ComputerApi {
    constructor(base = "") {
        this.base = base;
    }

    ping() {
        return this.#call("GET", "/api/ping");
    }

    pairStart() {
        return this.#call("POST", "/api/pair/start");
    }

    // Sent as the page goes away too, so the request must outlive it.
    pairCancel() {
        return this.#call("POST", "/api/pair/cancel", { keepalive: true });
    }

    pairConfirm(code) {
        return this.#call("POST", "/api/pair/confirm", { body: { code } });
    }

    windows(token) {
        return this.#call("GET", "/api/windows", { token });
    }

    async #call(method, path, { token, body, keepalive = false } = {}) {
        const headers = {};
        if (token) headers["X-Token"] = token;
        if (body !== undefined) headers["Content-Type"] = "application/json";
        const abort = new AbortController();
        const timer = setTimeout(() => abort.abort(), HTTP_TIMEOUT_MS);
        let response;
        try {
            response = await fetch(this.base + path, {
                method,
                headers,
                body: body === undefined ? undefined : JSON.stringify(body),
                keepalive,
                cache: "no-store",
                signal: abort.signal,
            });
        } catch {
            throw new ApiError(0, UNREACHABLE);
        } finally {
            clearTimeout(timer);
        }
        let data = null;
        try {
            data = await response.json();
        } catch {
            data = null;
        }
        if (!response.ok) {
            const text = data && typeof data.error === "string" ? data.error : `Erreur ${response.status}`;
            throw new ApiError(response.status, text);
        }
        if (!data || typeof data !== "object") throw new ApiError(response.status, "Réponse illisible de l'ordinateur");
        return data;
    }
}
