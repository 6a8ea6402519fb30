// The phone's own settings, kept in its browser storage; anything unreadable falls back to the
// defaults, so a damaged entry never stops the pad.
import { SPEED_MAX, SPEED_MIN } from "./tunables.js";

const KEY = "sorvanel.settings";

// The laser spot: big and red enough for the back of a room to see on a projected slide.
export const SPOT_SIZE_MIN = 8;
export const SPOT_SIZE_MAX = 96;

export const DEFAULT_SETTINGS = Object.freeze({
    pointerSpeed: 1,
    scrollSpeed: 1,
    naturalScroll: true,
    spotSize: 28,
    spotColor: "#ff2a2a",
});

function spotSize(value) {
    if (typeof value !== "number" || !Number.isFinite(value)) return DEFAULT_SETTINGS.spotSize;
    return Math.round(Math.min(SPOT_SIZE_MAX, Math.max(SPOT_SIZE_MIN, value)));
}

function spotColor(value) {
    return typeof value === "string" && /^#[0-9a-f]{6}$/i.test(value) ? value.toLowerCase() : DEFAULT_SETTINGS.spotColor;
}

function speed(value, fallback) {
    const number = Number(value);
    if (typeof value !== "number" || !Number.isFinite(number)) return fallback;
    return Math.min(SPEED_MAX, Math.max(SPEED_MIN, number));
}

export function cleanSettings(raw) {
    const source = raw && typeof raw === "object" ? raw : {};
    return {
        pointerSpeed: speed(source.pointerSpeed, DEFAULT_SETTINGS.pointerSpeed),
        scrollSpeed: speed(source.scrollSpeed, DEFAULT_SETTINGS.scrollSpeed),
        naturalScroll:
            typeof source.naturalScroll === "boolean" ? source.naturalScroll : DEFAULT_SETTINGS.naturalScroll,
        spotSize: spotSize(source.spotSize),
        spotColor: spotColor(source.spotColor),
    };
}

export function loadSettings(storage) {
    try {
        return cleanSettings(JSON.parse(storage.getItem(KEY)));
    } catch {
        return cleanSettings(null);
    }
}

export function saveSettings(storage, settings) {
    const clean = cleanSettings(settings);
    try {
        storage.setItem(KEY, JSON.stringify(clean));
    } catch {
        // Private browsing may refuse storage; the settings still hold for this visit.
    }
    return clean;
}
