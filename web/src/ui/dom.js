export const byId = (id) => document.getElementById(id);

let toastTimer = null;

export function toast(text, ms = 2600) {
    const element = byId("toast");
    element.textContent = text;
    element.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => (element.hidden = true), ms);
}

// A short vibration where the browser offers one (Android); elsewhere nothing.
export function haptic() {
    if (typeof navigator.vibrate === "function") navigator.vibrate(8);
}
