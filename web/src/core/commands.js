// Turns the pad's gestures into the computer's input commands: accelerated motion with the
// finger's time, wheel units, clicks and the button held by a drag. Motion samples of one
// browser event (the coalesced ones) are accelerated one by one, for a true finger speed, and
// leave as one command stamped with the newest sample's time. A two-finger flick glides on
// through the same wheel conversion as the fingers, so nothing of a notch is lost between them.
import { accelerate } from "./acceleration.js";
import { Momentum, WheelConverter } from "./scroll.js";
import { systemScheduler } from "./session.js";

const round2 = (value) => Math.round(value * 100) / 100;

export class PadCommands {
    constructor({ send, settings, haptic = () => {}, scheduler = systemScheduler }) {
        this.send = send;
        this.settings = settings;
        this.haptic = haptic;
        this.wheel = new WheelConverter();
        this.momentum = new Momentum({ scheduler, onGlide: (dx, dy) => this.#wheelBy(dx, dy) });
        this.motion = null;
        // What rounding to the hundredth left of the motion sent so far, carried into the next
        // command: a slow finger moves by less than that at each event.
        this.rest = { dx: 0, dy: 0 };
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
                this.momentum.track(gesture.dx, gesture.dy, gesture.t);
                this.#wheelBy(gesture.dx, gesture.dy);
                break;
            case "scroll-end":
                this.momentum.release(gesture.t);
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

    // A touch on the pad, a hidden page: the page stops gliding where it is. True when it glided.
    stopGlide() {
        return this.momentum.stop();
    }

    // Sends the motion gathered from the current browser event.
    flush() {
        const motion = this.motion;
        this.motion = null;
        if (!motion) return;
        const wantX = motion.dx + this.rest.dx;
        const wantY = motion.dy + this.rest.dy;
        const dx = round2(wantX);
        const dy = round2(wantY);
        this.rest = { dx: wantX - dx, dy: wantY - dy };
        if (dx || dy) this.send(["m", dx, dy, round2(motion.t)]);
    }

    #addMotion({ dx, dy, t, dt }) {
        const moved = accelerate(dx, dy, dt, this.settings().pointerSpeed);
        this.motion = this.motion ?? { dx: 0, dy: 0, t };
        this.motion.dx += moved.dx;
        this.motion.dy += moved.dy;
        this.motion.t = t;
    }

    // False when the link is down: the command went nowhere.
    #wheelBy(dx, dy) {
        const { scrollSpeed, naturalScroll } = this.settings();
        this.wheel.speed = scrollSpeed;
        this.wheel.natural = naturalScroll;
        const amount = this.wheel.convert(dx, dy);
        return amount ? this.send(["s", amount.dy, amount.dx]) : true;
    }
}
