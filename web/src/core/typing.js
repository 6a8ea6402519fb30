// Mirrors the phone's text field onto the computer. The field always starts with an invisible
// sentinel, so even an "empty" field has something that the keyboard's delete key can remove:
// its removal is the user's Backspace. The owner puts back the value that each call returns.
import { diffText, graphemes } from "./textdiff.js";
import { keyNameForCharacter } from "./keys.js";
import { FIELD_KEEP, TEXT_CHUNK } from "./tunables.js";

export const SENTINEL = "\u200B";

export class TextMirror {
    constructor({ send, modifiers }) {
        this.send = send;
        this.modifiers = modifiers;
        this.baseline = SENTINEL;
    }

    // The field now shows `value`; sends what changed and returns what the field should show.
    change(value) {
        const { erase, type } = diffText(this.baseline, value);
        if (erase === 0 && this.modifiers.any) {
            const key = keyNameForCharacter(type);
            if (key) {
                // A letter typed while Ctrl is held is a shortcut, not text: it stays off the field.
                this.send(["a", "key", { keys: this.modifiers.combine(key) }]);
                return this.baseline;
            }
        }
        for (let i = 0; i < erase; i += 1) this.#key("backspace");
        this.#type(type);
        this.baseline = this.#keepable(value);
        return this.baseline;
    }

    // The Enter key of the phone's keyboard: the computer gets Enter and the field starts afresh.
    enter() {
        this.#key("enter");
        this.baseline = SENTINEL;
        return this.baseline;
    }

    reset() {
        this.baseline = SENTINEL;
        return this.baseline;
    }

    #key(name) {
        const keys = this.modifiers.any ? this.modifiers.combine(name) : [name];
        this.send(["a", "key", { keys }]);
    }

    #type(text) {
        const characters = Array.from(text);
        for (let start = 0; start < characters.length; start += TEXT_CHUNK) {
            this.send(["a", "text", { text: characters.slice(start, start + TEXT_CHUNK).join("") }]);
        }
    }

    #keepable(value) {
        const body = value.startsWith(SENTINEL) ? value.slice(SENTINEL.length) : value;
        const parts = graphemes(body);
        return SENTINEL + (parts.length > FIELD_KEEP ? parts.slice(-FIELD_KEEP).join("") : body);
    }
}
