// Sticky modifiers of the keys panel: one tap holds a modifier for the next key, a second tap
// (or a long press) locks it until it is tapped again. Windows is the exception: tapped twice with
// no key between, it is the Windows key pressed and let go on its own, as on a real keyboard,
// which opens the desktop's launcher; a long press still locks it.
export const MODIFIERS = ["ctrl", "alt", "shift", "win"];
const ALONE_ON_SECOND_TAP = new Set(["win"]);

// Keys that a held finger repeats, as a keyboard repeats them; the others act once per tap.
export const REPEATING_KEYS = new Set([
    "backspace",
    "delete",
    "left",
    "right",
    "up",
    "down",
    "space",
    "pageup",
    "pagedown",
    "volume_up",
    "volume_down",
]);

export class StickyModifiers {
    constructor(onChange = () => {}) {
        this.onChange = onChange;
        this.states = new Map(MODIFIERS.map((name) => [name, "off"]));
    }

    state(name) {
        return this.states.get(name);
    }

    get any() {
        return MODIFIERS.some((name) => this.states.get(name) !== "off");
    }

    // Returns the keys to press now: the modifier alone, or null when the tap only changed its state.
    toggle(name) {
        const state = this.states.get(name);
        const alone = state === "once" && ALONE_ON_SECOND_TAP.has(name);
        const next = alone ? "off" : { off: "once", once: "locked", locked: "off" }[state];
        this.states.set(name, next);
        this.onChange();
        return alone ? [name] : null;
    }

    lock(name) {
        this.states.set(name, "locked");
        this.onChange();
    }

    // The key names to press together for `key`; modifiers held for one key are used up.
    combine(key) {
        const held = MODIFIERS.filter((name) => this.states.get(name) !== "off");
        let changed = false;
        for (const name of held) {
            if (this.states.get(name) === "once") {
                this.states.set(name, "off");
                changed = true;
            }
        }
        if (changed) this.onChange();
        return [...held, key];
    }
}

// Key names the computer accepts for one typed character inside a shortcut.
export function keyNameForCharacter(character) {
    return /^[A-Za-z0-9]$/.test(character) ? character.toLowerCase() : null;
}
