// The ideal pointer path of a trace: what the phone's own gesture code makes of the touches, moved
// at the very moment the finger was there, as over a perfect network with no playout. The same
// modules as the page (gesture recogniser, acceleration, commands), fed the trace's positions and
// finger times, so the benchmark compares the pointer with the phone's intent, not with a second
// guess of it.
import { PadCommands } from "../../web/src/core/commands.js";
import { GestureRecognizer } from "../../web/src/core/gestures.js";
import { DEFAULT_SETTINGS } from "../../web/src/core/settings.js";

const idleScheduler = { now: () => 0, setTimeout: () => 0, clearTimeout: () => {} };

// Returns { steps: [{ at, x, y }] (the pointer's offset from where it started, at each finger
// time it changed), total: { x, y } }.
export function idealPath(events) {
    const steps = [];
    const position = { x: 0, y: 0 };
    let lastAt = 0;
    const commands = new PadCommands({
        send: (command) => {
            if (command[0] !== "m") return true;
            position.x += command[1];
            position.y += command[2];
            steps.push({ at: lastAt, x: position.x, y: position.y });
            return true;
        },
        settings: () => DEFAULT_SETTINGS,
        scheduler: idleScheduler,
    });
    const recognizer = new GestureRecognizer((gesture) => commands.handle(gesture));
    let down = [];
    for (const event of events) {
        lastAt = event.at;
        if (event.type === "touchStart") {
            down = event.points.map((_, id) => id);
            event.points.forEach(([x, y], id) => recognizer.down(id, x, y, event.at));
        } else if (event.type === "touchMove") {
            event.points.forEach(([x, y], id) => recognizer.move(id, x, y, event.at));
            commands.flush();
        } else {
            for (const id of down) recognizer.up(id, event.at);
            down = [];
        }
    }
    return { steps, total: { ...position } };
}
