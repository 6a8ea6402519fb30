// The keyboard sheet: the text field mirrored onto the computer, the keys panel with sticky
// modifiers and keys that repeat while held, and the shortcuts; and the media sheet.
import { KeyRepeater } from "../core/key-repeat.js";
import { REPEATING_KEYS, StickyModifiers } from "../core/keys.js";
import { SENTINEL, TextMirror } from "../core/typing.js";
import { byId, haptic } from "./dom.js";

// A modifier held this long locks, as a long press does on phone keyboards.
const MODIFIER_LOCK_PRESS_MS = 500;
// Below these heights of what the page can show, the phone's own keyboard is up: the keys panel
// shrinks to strips above it. A small phone upright without its keyboard is 568 px high.
const SHORT_LANDSCAPE_PX = 300;
const SHORT_PORTRAIT_PX = 520;

// Android shrinks the page under its keyboard, iOS only the visual viewport: both are read there.
function markShortPage() {
    const viewport = window.visualViewport;
    const mark = () => {
        const height = viewport?.height ?? window.innerHeight;
        const landscape = window.innerWidth > window.innerHeight;
        const short = height < (landscape ? SHORT_LANDSCAPE_PX : SHORT_PORTRAIT_PX);
        document.documentElement.toggleAttribute("data-short", short);
    };
    (viewport ?? window).addEventListener("resize", mark);
    mark();
}

// Buttons must not take the focus away from the text field, or the phone's keyboard would close.
export function keepFocus(container) {
    container.addEventListener("pointerdown", (event) => {
        if (event.target.closest("button")) event.preventDefault();
    });
}

// Keys that act while a finger holds them. The key goes at the touch and repeats; the repeat ends
// as soon as the finger may no longer be on the key: lifted, slid off, taken by the browser for a
// scroll, the page hidden or left. The owner ends it too when the link drops (stop()).
// `pressed(button)` gives the command of a press. A click that no finger made (a screen reader,
// a keyboard) presses the key once.
export class HeldKeys {
    constructor({ buttons, send, pressed, scheduler, feel = haptic, page = document, view = window }) {
        this.repeater = new KeyRepeater({ send, scheduler });
        this.pointerId = null;
        for (const button of buttons) {
            button.addEventListener("pointerdown", (event) => {
                if (event.button > 0) return;
                feel();
                // A touch captures itself to the key it landed on; without that capture the key
                // hears the finger slide off it.
                if (button.hasPointerCapture?.(event.pointerId)) button.releasePointerCapture(event.pointerId);
                this.pointerId = event.pointerId;
                this.repeater.press(pressed(button));
            });
            button.addEventListener("pointermove", (event) => {
                if (event.pointerId === this.pointerId && !inside(button, event)) this.stop();
            });
            for (const type of ["pointerup", "pointercancel", "pointerleave"]) {
                button.addEventListener(type, (event) => {
                    if (event.pointerId === this.pointerId) this.stop();
                });
            }
            button.addEventListener("click", (event) => {
                if (event.detail === 0) send(pressed(button));
            });
            // A long touch would otherwise open the browser's menu and take the finger away.
            button.addEventListener("contextmenu", (event) => event.preventDefault());
        }
        page.addEventListener("visibilitychange", () => page.hidden && this.stop());
        view.addEventListener("pagehide", () => this.stop());
        view.addEventListener("blur", () => this.stop());
    }

    get holding() {
        return this.repeater.holding;
    }

    stop() {
        this.pointerId = null;
        this.repeater.stop();
    }
}

function inside(button, { clientX, clientY }) {
    const box = button.getBoundingClientRect();
    return clientX >= box.left && clientX <= box.right && clientY >= box.top && clientY <= box.bottom;
}

const repeating = (sheet) => [...sheet.querySelectorAll("button[data-key]")].filter((button) => REPEATING_KEYS.has(button.dataset.key));

export class KeyboardSheet {
    constructor({ send }) {
        this.send = send;
        this.field = byId("typing");
        const sheet = byId("sheet-keyboard");
        this.modifierButtons = [...sheet.querySelectorAll("[data-mod]")];
        this.modifiers = new StickyModifiers(() => this.#showModifiers());
        this.mirror = new TextMirror({ send, modifiers: this.modifiers });
        this.composing = false;
        this.held = new HeldKeys({
            buttons: repeating(sheet),
            send,
            pressed: (button) => this.#keyCommand(button.dataset.key),
        });
        this.lockedByPress = null;

        keepFocus(sheet);
        markShortPage();
        for (const button of this.modifierButtons) this.#lockOnLongPress(button);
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
            this.#modifier(button, mod);
            return;
        }
        // Held keys went at the touch already.
        if (key && REPEATING_KEYS.has(key)) return;
        if (key) this.send(this.#keyCommand(key));
        else if (combo) this.#sendAfresh(["a", "key", { keys: combo.split(" ") }]);
        if (key || combo) haptic();
    }

    #modifier(button, mod) {
        if (this.lockedByPress === button) {
            this.lockedByPress = null;
            return;
        }
        const alone = this.modifiers.toggle(mod);
        if (alone) {
            haptic();
            this.#sendAfresh(["a", "key", { keys: alone }]);
        }
    }

    #lockOnLongPress(button) {
        let timer = null;
        button.addEventListener("pointerdown", () => {
            this.lockedByPress = null;
            clearTimeout(timer);
            timer = setTimeout(() => {
                haptic();
                this.lockedByPress = button;
                this.modifiers.lock(button.dataset.mod);
            }, MODIFIER_LOCK_PRESS_MS);
        });
        for (const type of ["pointerup", "pointercancel", "pointerleave"]) {
            button.addEventListener(type, () => clearTimeout(timer));
        }
    }

    // The key changes the computer's text or moves its caret: what the field shows no longer lies
    // just before the caret, so the field starts afresh rather than erase the wrong text.
    #keyCommand(key) {
        this.#show(this.mirror.reset());
        return ["a", "key", { keys: this.modifiers.combine(key) }];
    }

    #sendAfresh(command) {
        this.send(command);
        this.#show(this.mirror.reset());
    }

    stopKeys() {
        this.held.stop();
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
        const command = (button) => ["a", "key", { keys: [button.dataset.key] }];
        this.held = new HeldKeys({ buttons: repeating(sheet), send, pressed: command });
        sheet.addEventListener("click", (event) => {
            const button = event.target.closest("button[data-key]");
            if (!button || REPEATING_KEYS.has(button.dataset.key)) return;
            haptic();
            send(command(button));
        });
    }

    stopKeys() {
        this.held.stop();
    }
}
