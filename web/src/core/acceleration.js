// Pointer acceleration, done on the phone because the computer moves the pointer exactly as told:
// slow fingers get pixel precision, fast flicks cross the screen.
import {
    POINTER_BASE_GAIN,
    POINTER_FAST_SPEED,
    POINTER_MAX_BOOST,
    POINTER_MIN_DT_MS,
    POINTER_SLOW_SPEED,
} from "./tunables.js";

function smoothstep(edge0, edge1, x) {
    const t = Math.min(1, Math.max(0, (x - edge0) / (edge1 - edge0)));
    return t * t * (3 - 2 * t);
}

// Gain for a finger moving at `speed` CSS px per ms; continuous and never decreasing with speed.
export function pointerGain(speed, speedSetting = 1) {
    const boost = 1 + (POINTER_MAX_BOOST - 1) * smoothstep(POINTER_SLOW_SPEED, POINTER_FAST_SPEED, speed);
    return POINTER_BASE_GAIN * speedSetting * boost;
}

// Pointer pixels for one finger sample that moved (dx, dy) CSS px in dtMs.
export function accelerate(dx, dy, dtMs, speedSetting = 1) {
    const dt = dtMs > 0 ? dtMs : POINTER_MIN_DT_MS;
    const gain = pointerGain(Math.hypot(dx, dy) / dt, speedSetting);
    return { dx: dx * gain, dy: dy * gain };
}
