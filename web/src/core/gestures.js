// Turns the raw touches of the pad into touchpad gestures. Pure: it sees ids, positions in CSS px
// and times in ms, and reports what the user meant through `emit`:
//   {type: "move", dx, dy, t, dt} one finger moved (raw CSS px, finger time t, dt ms since its
//                                 previous position, the touch-down for the first move)
//   {type: "end"}                 the moving finger left the pad
//   {type: "click", button, count}
//   {type: "press"} / {type: "release"}   a drag (tap, then touch again and move)
//   {type: "scroll", dx, dy, t}   two or more fingers moved together (raw CSS px, time in ms)
//   {type: "scroll-end", t}       the scrolling fingers all left the pad (not taken away)
// A tap is reported only once the double-tap window has passed, because a second touch inside it
// turns the tap into a drag or a double click; the owner calls tick() when `deadline` comes.
// A touch that stopped a glide of the page (`stopsGlide`) is no tap, as on a phone's own lists.
import { DOUBLE_TAP_WINDOW_MS, MULTI_TAP_LANDING_MS, TAP_MAX_MS, TAP_SLOP_PX } from "./tunables.js";

export class GestureRecognizer {
    constructor(emit) {
        this.emit = emit;
        this.touches = new Map();
        this.mode = "idle";
        this.contact = null;
        this.multi = null;
        this.pendingTapUntil = null;
    }

    // When tick() must run next, or null when nothing waits on time.
    get deadline() {
        return this.mode === "idle" ? this.pendingTapUntil : null;
    }

    tick(t) {
        if (this.mode === "idle" && this.pendingTapUntil !== null && t >= this.pendingTapUntil) {
            this.#firePendingTap();
        }
    }

    down(id, x, y, t, stopsGlide = false) {
        if (this.touches.has(id)) return;
        this.touches.set(id, { x, y });
        if (this.mode === "idle") this.#startContact(id, t, stopsGlide);
        else if (this.mode === "point") this.#secondFinger(t);
        else if (this.mode === "multi") this.#anotherFinger(t);
    }

    move(id, x, y, t) {
        const touch = this.touches.get(id);
        if (!touch) return;
        const dx = x - touch.x;
        const dy = y - touch.y;
        touch.x = x;
        touch.y = y;
        if (this.mode === "point" && id === this.contact.id) this.#pointMove(dx, dy, t);
        else if (this.mode === "multi") this.#multiMove(t);
    }

    up(id, t) {
        this.#lift(id, t, false);
    }

    // The browser took the touch away (a system gesture, a call): finish what was going on,
    // without reading it as a tap.
    cancel(id, t) {
        this.#lift(id, t, true);
    }

    #startContact(id, t, stoppedGlide) {
        const afterTap = this.pendingTapUntil !== null && t <= this.pendingTapUntil;
        if (this.pendingTapUntil !== null && !afterTap) this.#firePendingTap();
        this.contact = { id, start: t, last: t, travel: 0, moved: false, afterTap, dragging: false, stoppedGlide };
        this.mode = "point";
    }

    #secondFinger(t) {
        const contact = this.contact;
        // A drag goes on whatever other fingers do.
        if (contact.dragging) return;
        if (contact.moved) this.emit({ type: "end" });
        if (contact.afterTap) this.#firePendingTap();
        this.multi = {
            start: contact.start,
            fingers: 2,
            travel: contact.travel,
            tap: !contact.stoppedGlide && t - contact.start <= MULTI_TAP_LANDING_MS && contact.travel < TAP_SLOP_PX,
            scrolling: false,
            lifting: false,
            centre: this.#centre(),
        };
        this.contact = null;
        this.mode = "multi";
    }

    #anotherFinger(t) {
        const multi = this.multi;
        multi.fingers = Math.max(multi.fingers, this.touches.size);
        if (t - multi.start > MULTI_TAP_LANDING_MS) multi.tap = false;
        multi.centre = this.#centre();
    }

    #pointMove(dx, dy, t) {
        const contact = this.contact;
        contact.travel += Math.hypot(dx, dy);
        if (contact.afterTap && !contact.dragging && contact.travel >= TAP_SLOP_PX) {
            contact.dragging = true;
            this.pendingTapUntil = null;
            this.emit({ type: "press" });
        }
        contact.moved = true;
        const dt = t - contact.last;
        contact.last = t;
        this.emit({ type: "move", dx, dy, t, dt });
    }

    #multiMove(t) {
        const multi = this.multi;
        const centre = this.#centre();
        const dx = centre.x - multi.centre.x;
        const dy = centre.y - multi.centre.y;
        multi.centre = centre;
        // Once a finger has left, the others only finish the gesture: the centre would jump.
        if (multi.lifting) return;
        multi.travel += Math.hypot(dx, dy);
        if (!multi.scrolling && multi.travel >= TAP_SLOP_PX) {
            multi.scrolling = true;
            multi.tap = false;
        }
        if (multi.scrolling && (dx || dy)) this.emit({ type: "scroll", dx, dy, t });
    }

    #lift(id, t, cancelled) {
        if (!this.touches.delete(id)) return;
        if (this.mode === "point") {
            if (id === this.contact.id) this.#liftContact(t, cancelled);
        } else if (this.mode === "multi") {
            this.#liftMulti(t, cancelled);
        } else if (this.mode === "settling" && this.touches.size === 0) {
            this.mode = "idle";
        }
    }

    #liftContact(t, cancelled) {
        const contact = this.contact;
        const quick = t - contact.start <= TAP_MAX_MS;
        const still = contact.travel < TAP_SLOP_PX;
        if (contact.moved) this.emit({ type: "end" });
        if (contact.dragging) {
            this.emit({ type: "release" });
        } else if (contact.afterTap) {
            // Tap, tap: a double click. Tap, long still touch: just the first tap's click.
            this.pendingTapUntil = null;
            if (!cancelled) this.emit({ type: "click", button: "left", count: quick && still ? 2 : 1 });
        } else if (!cancelled && !contact.stoppedGlide && quick && still) {
            this.pendingTapUntil = t + DOUBLE_TAP_WINDOW_MS;
        }
        this.contact = null;
        this.mode = this.touches.size === 0 ? "idle" : "settling";
    }

    #liftMulti(t, cancelled) {
        const multi = this.multi;
        multi.lifting = true;
        if (cancelled) multi.tap = false;
        if (this.touches.size > 0) {
            multi.centre = this.#centre();
            return;
        }
        if (multi.tap && t - multi.start <= TAP_MAX_MS && multi.travel < TAP_SLOP_PX) {
            this.emit({ type: "click", button: multi.fingers >= 3 ? "middle" : "right", count: 1 });
        }
        // A scroll the browser took away has no flick to carry on.
        if (multi.scrolling && !cancelled) this.emit({ type: "scroll-end", t });
        this.multi = null;
        this.mode = "idle";
    }

    #firePendingTap() {
        this.pendingTapUntil = null;
        this.emit({ type: "click", button: "left", count: 1 });
    }

    #centre() {
        let x = 0;
        let y = 0;
        for (const touch of this.touches.values()) {
            x += touch.x;
            y += touch.y;
        }
        return { x: x / this.touches.size, y: y / this.touches.size };
    }
}
