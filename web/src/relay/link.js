// The QR code's link: the published page followed by "#k=...&f=...&n=...&l=...(&b=...)". The
// fragment never reaches a web server; the application reads it once, keeps the computer in the
// browser's storage and takes it out of the address bar, so an icon added to the home screen
// (which opens without it) finds the computer again.
import { roomOf, unb64u } from "./crypto.js";

const FINGERPRINT = /^[A-Za-z0-9_-]{22}$/;
const BROKER_URL = /^wss?:\/\/[^\s/?#]+(\/[^\s?#]*)?$/;

// Brokers the phone reaches when the link names none: the public brokers the computer uses,
// through their secure WebSocket listeners, as a page on HTTPS may only open those.
export const DEFAULT_BROKERS = Object.freeze([
    "wss://broker.emqx.io:8084/mqtt",
    "wss://broker.hivemq.com:8884/mqtt",
    "wss://mqtt.eclipseprojects.io:443/mqtt",
]);

// The computer the link names, or null when the fragment is not a complete, well-formed link.
export function readLink(fragment) {
    const params = new URLSearchParams(fragment.replace(/^#/, ""));
    const key = params.get("k") ?? "";
    const fingerprint = params.get("f") ?? "";
    let keyBytes;
    try {
        keyBytes = unb64u(key);
    } catch {
        return null;
    }
    if (keyBytes.length !== 32 || !FINGERPRINT.test(fingerprint)) return null;
    const brokers = (params.get("b") ?? "").split(" ").filter((entry) => BROKER_URL.test(entry));
    return {
        id: roomOf(keyBytes),
        key,
        fingerprint,
        name: params.get("n") ?? "",
        local: params.get("l") ?? "",
        brokers,
    };
}

export function brokersOf(computer) {
    return computer.brokers?.length ? computer.brokers : DEFAULT_BROKERS;
}

// Takes the fragment out of the address bar without reloading the page.
export function clearFragment(location, history) {
    if (location.hash) history.replaceState(history.state, "", location.pathname + location.search);
}
