// Registers the service worker that keeps the application for starts without network.
import { mayKeepOffline } from "./app-files.js";

export function keepOffline(scope = globalThis) {
    if (!mayKeepOffline(scope)) return false;
    // A browser that refuses (private browsing, storage full) leaves the page as it was: online only.
    scope.navigator.serviceWorker.register("sw.js").catch(() => {});
    return true;
}
