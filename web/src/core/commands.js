// Turns the pad's gestures into the computer's input commands: accelerated motion with the
// finger's time, wheel units, clicks and the button held by a drag. Motion samples of one
// browser event (the coalesced ones) are accelerated one by one, for a true finger speed, and
// leave as one command stamped with the newest sample's time. A two-finger flick glides on
// through the same wheel conversion as the fingers, so nothing of a notch is lost between them.
import { accelerate } from "./acceleration.js";
import { Momentum, WheelConverter } from "./scroll.js";
import { systemScheduler } from "./session.js";

const round2 = (value) => Math.round(value * 100) / 100;

// The accelerated motion of one browser event, sent as one [tag, dx, dy, t] command.
export class FingerMotion {
    constructor({ send, tag, speed }) {
        Object.assign(this, { send, tag, speed });
        this.gathered = null;
        // What rounding to the hundredth left of the motion sent so far, carried into the next
        // command: a slow finger moves by less than that at each event.
        this.rest = { dx: 0, dy: 0 };
    }

    add({ dx, dy, t, dt }) {
        const moved = accelerate(dx, dy, dt, this.speed());
        this.gathered = this.gathered ?? { dx: 0, dy: 0, t };
        this.gathered.dx += moved.dx;
        this.gathered.dy += moved.dy;
        this.gathered.t = t;
    }

    flush() {
        const motion = this.gathered;
        this.gathered = null;
        if (!motion) return;
        const wantX = motion.dx + this.rest.dx;
        const wantY = motion.dy + this.rest.dy;
        const dx = round2(wantX);
        const dy = round2(wantY);
        this.rest = { dx: wantX - dx, dy: wantY - dy };
        if (dx || dy) this.send([this.tag, dx, dy, round2(motion.t)]);
    }
}

// The laser pad: the finger moves the spot on the computer's screen as it would the pointer,
// with the pad's acceleration, and nothing else; a tap shows the spot without clicking.
export class LaserCommands {
    constructor({ send, settings }) {
        this.send = send;
        this.motion = new FingerMotion({ send, tag: "L", speed: () => settings().pointerSpeed });
        this.down = false;
    }

    // A finger landed: the spot shows where the pointer is, before the finger moves.
    touch(t) {
        this.down = true;
        this.send(["L", 0, 0, round2(t)]);
    }

    handle(gesture) {
        if (gesture.type === "move") this.motion.add(gesture);
        else this.flush();
    }

    flush() {
        this.motion.flush();
    }

    // Motion from the phone's own turning while a finger holds the spot up.
    air(dx, dy, t) {
        if (!this.down) return;
        const x = round2(dx);
        const y = round2(dy);
        if (x || y) this.send(["L", x, y, round2(t)]);
    }

    // The finger left: the spot fades out on the computer a little later.
    lift() {
        this.flush();
        if (!this.down) return;
        this.down = false;
        this.send(["Le"]);
    }
}

export class PadCommands {
    constructor({ send, settings, haptic = () => {}, scheduler = systemScheduler }) {
        this.send = send;
        this.settings = settings;
        this.haptic = haptic;
        this.wheel = new WheelConverter();
        this.momentum = new Momentum({ scheduler, onGlide: (dx, dy) => this.#wheelBy(dx, dy) });
        this.motion = new FingerMotion({ send, tag: "m", speed: () => this.settings().pointerSpeed });
    }

    handle(gesture) {
        if (gesture.type === "move") {
            this.motion.add(gesture);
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
        this.motion.flush();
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
