// Two-finger travel to wheel units (120 a notch). The computer's vertical axis is positive away
// from the user (content moves down) and its horizontal axis positive to the right, so natural
// scrolling, where the content follows the fingers, keeps the finger's vertical sign and flips
// the horizontal one. Fractions of a unit are kept for the next movement, so slow scrolls add up.
import {
    GLIDE_DECAY_MS,
    GLIDE_FRAME_MS,
    GLIDE_MAX_SPEED,
    GLIDE_MEASURE_MS,
    GLIDE_MIN_SPEED,
    GLIDE_REST_MS,
    GLIDE_STOP_SPEED,
    SCROLL_UNITS_PER_PX,
} from "./tunables.js";

export class WheelConverter {
    constructor({ speed = 1, natural = true } = {}) {
        this.speed = speed;
        this.natural = natural;
        this.restX = 0;
        this.restY = 0;
    }

    // Wheel amounts {dy, dx} for the fingers' (dx, dy) CSS px, or null while under one unit.
    convert(fingerDx, fingerDy) {
        const scale = SCROLL_UNITS_PER_PX * this.speed;
        const sign = this.natural ? 1 : -1;
        this.restY += sign * fingerDy * scale;
        this.restX -= sign * fingerDx * scale;
        const dy = Math.trunc(this.restY);
        const dx = Math.trunc(this.restX);
        if (!dy && !dx) return null;
        this.restY -= dy;
        this.restX -= dx;
        return { dy, dx };
    }

    reset() {
        this.restX = 0;
        this.restY = 0;
    }
}

// The glide after a two-finger flick. It measures the fingers' speed just before they lift and
// then hands out distances (CSS px, as the fingers would have moved) once a frame, the speed
// falling exponentially, until the glide is too slow to matter, is stopped, or `onGlide`
// answers false (the link is gone: gliding into nothing, then on after a reconnection, would
// surprise).
export class Momentum {
    constructor({ scheduler, onGlide }) {
        this.scheduler = scheduler;
        this.onGlide = onGlide;
        this.samples = [];
        this.timer = null;
        this.running = false;
        this.velocity = null;
        this.at = 0;
    }

    // The scrolling fingers moved by (dx, dy) at time t (ms).
    track(dx, dy, t) {
        this.samples.push({ dx, dy, t });
        while (this.samples.length && this.samples[0].t < t - GLIDE_MEASURE_MS) this.samples.shift();
    }

    // The fingers left the pad at time t: a flick glides on.
    release(t) {
        const velocity = this.#flickVelocity(t);
        this.stop();
        if (!velocity) return;
        this.running = true;
        this.velocity = velocity;
        this.at = this.scheduler.now();
        this.#next();
    }

    // Ends a glide at once; true when one was running.
    stop() {
        this.samples = [];
        const was = this.running;
        this.running = false;
        if (this.timer !== null) this.scheduler.clearTimeout(this.timer);
        this.timer = null;
        return was;
    }

    #flickVelocity(t) {
        const recent = this.samples.filter((sample) => sample.t >= t - GLIDE_MEASURE_MS);
        if (recent.length < 2 || t - recent.at(-1).t > GLIDE_REST_MS) return null;
        const span = recent.at(-1).t - recent[0].t;
        if (span <= 0) return null;
        let dx = 0;
        let dy = 0;
        for (const sample of recent.slice(1)) {
            dx += sample.dx;
            dy += sample.dy;
        }
        const speed = Math.hypot(dx, dy) / span;
        if (speed < GLIDE_MIN_SPEED) return null;
        const scale = Math.min(speed, GLIDE_MAX_SPEED) / speed;
        return { x: (dx / span) * scale, y: (dy / span) * scale };
    }

    #next() {
        this.timer = this.scheduler.setTimeout(() => this.#step(), GLIDE_FRAME_MS);
    }

    // The exact distance that the decaying speed covers over the time since the last step, so a
    // late timer neither loses distance nor overshoots: the whole glide adds up to less than
    // GLIDE_DECAY_MS times the flick's speed.
    #step() {
        this.timer = null;
        const now = this.scheduler.now();
        const kept = Math.exp(-(now - this.at) / GLIDE_DECAY_MS);
        this.at = now;
        const travel = GLIDE_DECAY_MS * (1 - kept);
        const velocity = this.velocity;
        this.velocity = { x: velocity.x * kept, y: velocity.y * kept };
        if (this.onGlide(velocity.x * travel, velocity.y * travel) === false) this.running = false;
        if (Math.hypot(this.velocity.x, this.velocity.y) < GLIDE_STOP_SPEED) this.running = false;
        if (this.running) this.#next();
    }
}
