// The ideal pointer path of a gesture: what the phone's own gesture code made of the touches,
// moved at the very moment the finger was there, as over a perfect network with no playout. It
// is computed from the pointer events the page itself received (as the browser coalesced and
// timed them) by the same modules as the page (gesture recogniser, acceleration, commands), so
// the benchmark compares the pointer with the phone's intent, not with a second guess of it.
import { PadCommands } from "../../web/src/core/commands.js";
import { GestureRecognizer } from "../../web/src/core/gestures.js";
import { DEFAULT_SETTINGS } from "../../web/src/core/settings.js";

const idleScheduler = { now: () => 0, setTimeout: () => 0, clearTimeout: () => {} };

// An init script for the page: keeps every pointer event it receives, as the pad reads it, in
// window.sorvanelPointerEvents, with the page's time origin on the wall clock.
export function recordPointerEvents(context) {
    return context.addInitScript(() => {
        window.sorvanelPointerEvents = [];
        window.sorvanelTimeOrigin = performance.timeOrigin;
        for (const type of ["pointerdown", "pointermove", "pointerup", "pointercancel"]) {
            addEventListener(
                type,
                (event) => {
                    const coalesced = type === "pointermove" ? event.getCoalescedEvents?.() ?? [] : [];
                    const samples = (coalesced.length ? coalesced : [event]).map((s) => [s.clientX, s.clientY, s.timeStamp]);
                    window.sorvanelPointerEvents.push({ type, id: event.pointerId, t: event.timeStamp, samples });
                },
                { capture: true },
            );
        }
    });
}

// The page's pointer events since the last call, with its time origin.
export async function takePointerEvents(page) {
    return page.evaluate(() => ({ origin: window.sorvanelTimeOrigin, events: window.sorvanelPointerEvents.splice(0) }));
}

// Returns { steps: [{ at, x, y }] (the pointer's offset from where it started, at each wall time
// it changed, less `startedAt`), total: { x, y } }.
export function idealPath({ origin, events }, startedAt) {
    const steps = [];
    const position = { x: 0, y: 0 };
    let fingerAt = 0;
    const commands = new PadCommands({
        send: (command) => {
            if (command[0] !== "m") return true;
            position.x += command[1];
            position.y += command[2];
            steps.push({ at: origin + fingerAt - startedAt, x: position.x, y: position.y });
            return true;
        },
        settings: () => DEFAULT_SETTINGS,
        scheduler: idleScheduler,
    });
    const recognizer = new GestureRecognizer((gesture) => commands.handle(gesture));
    for (const { type, id, t, samples } of events) {
        if (type === "pointerdown") {
            const [[x, y]] = samples;
            recognizer.down(id, x, y, t);
        } else if (type === "pointermove") {
            for (const [x, y, at] of samples) {
                fingerAt = at;
                recognizer.move(id, x, y, at);
            }
            commands.flush();
        } else if (type === "pointerup") {
            recognizer.up(id, t);
        } else {
            recognizer.cancel(id, t);
        }
    }
    return { steps, total: { ...position } };
}
