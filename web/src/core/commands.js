// Turns the pad's gestures into the computer's input commands: accelerated motion with the
// finger's time, wheel units, clicks and the button held by a drag. Motion samples of one
// browser event (the coalesced ones) are accelerated one by one, for a true finger speed, and
// leave as one command stamped with the newest sample's time.
import { accelerate } from "./acceleration.js";
import { WheelConverter } from "./scroll.js";

const round2 = (value) => Math.round(value * 100) / 100;

export class PadCommands {
    constructor({ send, settings, haptic = () => {} }) {
        this.send = send;
        this.settings = settings;
        this.haptic = haptic;
        this.wheel = new WheelConverter();
        this.motion = null;
    }

    handle(gesture) {
        if (gesture.type === "move") {
            this.#addMotion(gesture);
            return;
        }
        this.flush();
        switch (gesture.type) {
            case "end":
                this.send(["e"]);
                break;
            case "scroll":
                this.#scroll(gesture);
                break;
            case "click":
                this.haptic();
                this.send(["a", "click", { button: gesture.button, count: gesture.count }]);
                break;
            case "press":
                this.haptic();
                this.send(["a", "button", { button: "left", down: true }]);
                break;
            case "release":
                this.send(["a", "button", { button: "left", down: false }]);
                break;
        }
    }

    // Sends the motion gathered from the current browser event.
    flush() {
        const motion = this.motion;
        this.motion = null;
        if (!motion) return;
        const dx = round2(motion.dx);
        const dy = round2(motion.dy);
        if (dx || dy) this.send(["m", dx, dy, round2(motion.t)]);
    }

    #addMotion({ dx, dy, t, dt }) {
        const moved = accelerate(dx, dy, dt, this.settings().pointerSpeed);
        this.motion = this.motion ?? { dx: 0, dy: 0, t };
        this.motion.dx += moved.dx;
        this.motion.dy += moved.dy;
        this.motion.t = t;
    }

    #scroll({ dx, dy }) {
        const { scrollSpeed, naturalScroll } = this.settings();
        this.wheel.speed = scrollSpeed;
        this.wheel.natural = naturalScroll;
        const amount = this.wheel.convert(dx, dy);
        if (amount) this.send(["s", amount.dy, amount.dx]);
    }
}
