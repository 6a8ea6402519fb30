// The pad surface: pointer events, with the coalesced samples the browser gathered between two
// events and each sample's own time, go through the gesture recogniser to the commands.
import { GestureRecognizer } from "../core/gestures.js";
import { PadCommands } from "../core/commands.js";
import { haptic } from "./dom.js";

export class Touchpad {
    constructor(surface, { send, settings, scheduler }) {
        this.commands = new PadCommands({ send, settings, haptic, scheduler });
        this.recognizer = new GestureRecognizer((gesture) => {
            // The computer's button stays down through a drag: the pad shows it, so a finger that
            // lifts knows it lets go of something.
            if (gesture.type === "press" || gesture.type === "release") {
                surface.toggleAttribute("data-dragging", gesture.type === "press");
            }
            this.commands.handle(gesture);
        });
        this.timer = null;
        surface.addEventListener("pointerdown", (event) => {
            // Keeps the focus where it is, so the phone's keyboard stays open while the pad clicks.
            event.preventDefault();
            surface.setPointerCapture?.(event.pointerId);
            const stoppedGlide = this.commands.stopGlide();
            this.recognizer.down(event.pointerId, event.clientX, event.clientY, event.timeStamp, stoppedGlide);
            this.#settle();
        });
        surface.addEventListener("pointermove", (event) => {
            const samples = event.getCoalescedEvents?.() ?? [];
            for (const sample of samples.length ? samples : [event]) {
                this.recognizer.move(event.pointerId, sample.clientX, sample.clientY, sample.timeStamp);
            }
            this.commands.flush();
        });
        surface.addEventListener("pointerup", (event) => {
            this.recognizer.up(event.pointerId, event.timeStamp);
            this.#settle();
        });
        surface.addEventListener("pointercancel", (event) => {
            this.recognizer.cancel(event.pointerId, event.timeStamp);
            this.#settle();
        });
        surface.addEventListener("contextmenu", (event) => event.preventDefault());
        document.addEventListener("visibilitychange", () => {
            if (document.hidden) this.commands.stopGlide();
        });
    }

    // A tap waits for the double-tap window; the timer lets it go when nobody touches again.
    #settle() {
        clearTimeout(this.timer);
        const deadline = this.recognizer.deadline;
        if (deadline === null) return;
        this.timer = setTimeout(() => {
            this.recognizer.tick(Math.max(performance.now(), deadline));
            this.#settle();
        }, Math.max(0, deadline - performance.now()));
    }
}
