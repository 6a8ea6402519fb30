// The keyboard sheet: the text field mirrored onto the computer, the keys panel with sticky
// modifiers, and the shortcuts.
import { StickyModifiers } from "../core/keys.js";
import { SENTINEL, TextMirror } from "../core/typing.js";
import { byId, haptic } from "./dom.js";

// Buttons must not take the focus away from the text field, or the phone's keyboard would close.
export function keepFocus(container) {
    container.addEventListener("pointerdown", (event) => {
        if (event.target.closest("button")) event.preventDefault();
    });
}

export class KeyboardSheet {
    constructor({ send }) {
        this.send = send;
        this.field = byId("typing");
        const sheet = byId("sheet-keyboard");
        this.modifierButtons = [...sheet.querySelectorAll("[data-mod]")];
        this.modifiers = new StickyModifiers(() => this.#showModifiers());
        this.mirror = new TextMirror({ send, modifiers: this.modifiers });
        this.composing = false;

        keepFocus(sheet);
        sheet.addEventListener("click", (event) => this.#button(event.target.closest("button")));
        this.field.addEventListener("focus", () => this.#show(this.mirror.reset()));
        this.field.addEventListener("compositionstart", () => (this.composing = true));
        this.field.addEventListener("compositionend", () => {
            this.composing = false;
            this.#show(this.mirror.change(this.field.value));
        });
        this.field.addEventListener("input", () => this.#show(this.mirror.change(this.field.value)));
        this.field.addEventListener("keydown", (event) => {
            if (event.key === "Enter" || event.keyCode === 13) {
                event.preventDefault();
                this.#show(this.mirror.enter());
            }
        });
        // The computer's caret is at the end of what was typed, so the field's caret stays there.
        document.addEventListener("selectionchange", () => {
            if (document.activeElement === this.field && !this.composing) this.#caretToEnd();
        });
        this.#show(this.mirror.reset());
    }

    #button(button) {
        if (!button) return;
        const { key, mod, combo } = button.dataset;
        if (mod) {
            this.modifiers.toggle(mod);
            return;
        }
        haptic();
        if (key) this.send(["a", "key", { keys: this.modifiers.combine(key) }]);
        else if (combo) this.send(["a", "key", { keys: combo.split(" ") }]);
        else return;
        // The key changed the computer's text or moved its caret: what the field shows no longer
        // lies just before the caret, so the field starts afresh rather than erase the wrong text.
        this.#show(this.mirror.reset());
    }

    #show(value) {
        if (this.field.value !== value) this.field.value = value;
        this.field.toggleAttribute("data-empty", value === SENTINEL);
        this.#caretToEnd();
    }

    #caretToEnd() {
        const end = this.field.value.length;
        if (this.field.selectionStart !== end || this.field.selectionEnd !== end) {
            this.field.setSelectionRange(end, end);
        }
    }

    #showModifiers() {
        for (const button of this.modifierButtons) button.dataset.state = this.modifiers.state(button.dataset.mod);
    }
}

export class MediaSheet {
    constructor({ send }) {
        const sheet = byId("sheet-media");
        keepFocus(sheet);
        sheet.addEventListener("click", (event) => {
            const button = event.target.closest("button[data-key]");
            if (!button) return;
            haptic();
            send(["a", "key", { keys: [button.dataset.key] }]);
        });
    }
}
