// The service worker of the published page: it keeps the application's files so that the icon
// on the home screen opens the application, not the browser's error page, when the phone has no
// network or the site cannot be reached; the application then says that the computer does not
// answer and keeps trying.
//
// Network first, for every file: whenever the site answers, the phone runs what is published
// now, so a new version takes over at the next start and a kept copy is never served while a
// fresher one can be had. The kept copy is only the answer of last resort. A versioned cache
// served first would start faster, but would run the old version once more after each release,
// and a page kept open in the background would go on mixing it with the new one.
import { APP_FILES, appFileOf } from "./offline/app-files.js";

const CACHE = "sorvanel-app";

const scope = () => self.registration.scope;
const keyOf = (file) => new URL(file, scope()).href;

// The whole application is kept at once, so that the first start without network has mqtt.js
// too, which the page loads only when it reaches a computer through the relay. The browser's own
// cache is passed by, as it may hold older files than the site. A new worker takes over at once:
// asking the network first, it serves what the old one would have.
self.addEventListener("install", (event) => {
    event.waitUntil(
        caches
            .open(CACHE)
            .then((cache) => cache.addAll(APP_FILES.map((file) => new Request(keyOf(file), { cache: "reload" }))))
            .then(() => self.skipWaiting()),
    );
});

// Any cache of another name is from an earlier way of keeping the application. The page that
// registered the worker comes under it at once, so that what it fetches later refreshes the copy.
self.addEventListener("activate", (event) => {
    event.waitUntil(
        caches
            .keys()
            .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
            .then(() => self.clients.claim()),
    );
});

self.addEventListener("fetch", (event) => {
    if (event.request.method !== "GET") return;
    const file = appFileOf(event.request.url, scope());
    if (file) event.respondWith(networkFirst(event, file));
});

// A redirected answer cannot stand in for another request, and an error page is not the
// application: neither replaces the kept copy. The copy is stored while the page already reads
// the answer.
async function networkFirst(event, file) {
    const cache = await caches.open(CACHE);
    try {
        const response = await fetch(event.request);
        if (response.ok && !response.redirected) {
            event.waitUntil(cache.put(keyOf(file), response.clone()));
            return response;
        }
        return (await cache.match(keyOf(file))) ?? response;
    } catch (error) {
        const kept = await cache.match(keyOf(file));
        if (kept) return kept;
        throw error;
    }
}
