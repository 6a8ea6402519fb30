// Sticky modifiers of the keys panel: one tap holds a modifier for the next key, a second tap
// locks it until it is tapped again.
export const MODIFIERS = ["ctrl", "alt", "shift", "win"];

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

    toggle(name) {
        const next = { off: "once", once: "locked", locked: "off" }[this.states.get(name)];
        this.states.set(name, next);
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
