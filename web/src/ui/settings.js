// The settings sheet: every change is stored on the phone at once.
import { confirmInPage } from "./confirm.js";
import { byId } from "./dom.js";

export class SettingsSheet {
    constructor({ settings, onChange, onForget }) {
        this.pointer = byId("pointer-speed");
        this.scroll = byId("scroll-speed");
        this.natural = byId("natural-scroll");
        this.spotSize = byId("spot-size");
        this.spotColor = byId("spot-color");
        this.spotSize.value = settings.spotSize;
        this.spotColor.value = settings.spotColor;
        this.pointer.value = settings.pointerSpeed;
        this.scroll.value = settings.scrollSpeed;
        this.natural.checked = settings.naturalScroll;
        const changed = () => {
            this.#showValues();
            onChange({
                pointerSpeed: Number(this.pointer.value),
                scrollSpeed: Number(this.scroll.value),
                naturalScroll: this.natural.checked,
                spotSize: Number(this.spotSize.value),
                spotColor: this.spotColor.value,
            });
        };
        for (const input of [this.pointer, this.scroll, this.natural, this.spotSize, this.spotColor]) {
            input.addEventListener("input", changed);
        }
        const forget = byId("forget");
        forget.addEventListener("click", () =>
            confirmInPage(forget, {
                question: "Oublier cet ordinateur ? Ce téléphone devra être appairé à nouveau pour le piloter.",
                confirmLabel: "Oublier",
                onConfirm: onForget,
            }),
        );
        this.#showValues();
    }

    #showValues() {
        byId("pointer-speed-value").textContent = `× ${Number(this.pointer.value).toFixed(1)}`;
        byId("scroll-speed-value").textContent = `× ${Number(this.scroll.value).toFixed(1)}`;
        byId("spot-size-value").textContent = `${this.spotSize.value} px`;
    }
}
