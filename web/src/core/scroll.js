// Two-finger travel to wheel units (120 a notch). The computer's vertical axis is positive away
// from the user (content moves down) and its horizontal axis positive to the right, so natural
// scrolling, where the content follows the fingers, keeps the finger's vertical sign and flips
// the horizontal one. Fractions of a unit are kept for the next movement, so slow scrolls add up.
import { SCROLL_UNITS_PER_PX } from "./tunables.js";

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
