// What the phone keeps so that the published page opens without network: the application's own
// files and nothing else. The computer's routes (/api/..., /ws) and the brokers must always reach
// the network, or a phone would act on answers that are no longer true.

// Every file of the built folder that the page needs; the build fails if the two ever differ.
export const APP_FILES = [
    "index.html",
    "app.js",
    "app.css",
    "mqtt.js",
    "manifest.webmanifest",
    "icon-180.png",
    "icon-192.png",
    "icon-512.png",
];

// The application's file that a request asks for, or null when the request is not one of them.
// The folder itself is the page (the home screen icon opens "./"); queries change nothing in a
// static file, so they do not make another file.
export function appFileOf(requestUrl, scopeUrl) {
    const request = new URL(requestUrl);
    const scope = new URL(scopeUrl);
    if (request.origin !== scope.origin || !request.pathname.startsWith(scope.pathname)) return null;
    const rest = request.pathname.slice(scope.pathname.length);
    if (rest === "") return "index.html";
    return APP_FILES.includes(rest) ? rest : null;
}

// Browsers give a service worker only to a secure context (HTTPS, or the loopback address): the
// published page has one, the page that the computer serves on the local network over plain HTTP
// has none, and asking there would only fail.
export function mayKeepOffline({ isSecureContext, navigator }) {
    return Boolean(isSecureContext && navigator && "serviceWorker" in navigator);
}
