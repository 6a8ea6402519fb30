// Steps of a user on the pad and what the X server shows of them, shared by the tests against
// the real program whatever the path to it.
import assert from "node:assert/strict";
import { accelerate } from "../../../src/core/acceleration.js";
import { until } from "../harness.mjs";

// The page notes, on its own clock, when the pad first says it is online: polling from the test
// would add its own delay to the figure.
export function noteOnline(context) {
    return context.addInitScript(() => {
        new MutationObserver((changes, observer) => {
            if (document.getElementById("conn")?.dataset.state !== "online") return;
            window.sorvanelOnlineAt = performance.now();
            observer.disconnect();
        }).observe(document, { subtree: true, attributes: true, attributeFilter: ["data-state"] });
    });
}

// Milliseconds from the start of the page's navigation to the pad talking to the computer.
export async function online(page) {
    const reached = await page.waitForFunction(() => window.sorvanelOnlineAt, null, { timeout: 10000 });
    return reached.jsonValue();
}

export async function padCentre(page, pad = "#surface") {
    const surface = await page.locator(pad).boundingBox();
    return { x: surface.x + surface.width / 2, y: surface.y + surface.height / 2 };
}

// A slow one-finger swipe in equal steps on `pad`, and the pointer pixels the pad's gain makes
// of it.
export async function slowSwipe(phone, { dx, dy, steps = 20, stepMs = 60, pad = "#surface" }) {
    const { x, y } = await padCentre(phone.page, pad);
    const from = [x - dx / 2, y - dy / 2];
    await phone.fingers.swipe([from], [[from[0] + dx, from[1] + dy]], { steps, stepMs });
    const expected = { x: 0, y: 0 };
    for (let i = 0; i < steps; i += 1) {
        // Every sample, the first one too (timed from the touch), lasts one step.
        const moved = accelerate(dx / steps, dy / steps, stepMs);
        expected.x += moved.dx;
        expected.y += moved.dy;
    }
    return expected;
}

export async function pointerSettles(desktop) {
    let last = await desktop.pointer();
    return until(async () => {
        await new Promise((done) => setTimeout(done, 150));
        const now = await desktop.pointer();
        const still = now.x === last.x && now.y === last.y;
        last = now;
        return still && now;
    }, "the pointer at rest");
}

// The pointer moves in whole pixels and keeps the fractions for later: 2 px of leeway. Right
// after the path changes, the playout delay is still adapting: the end may take seconds.
export async function pointerMovedBy(desktop, start, expected, leeway = 2) {
    const near = (now) =>
        Math.abs(now.x - start.x - expected.x) <= leeway && Math.abs(now.y - start.y - expected.y) <= leeway;
    const end = await until(async () => {
        const now = await desktop.pointer();
        return near(now) && now;
    }, "the pointer reaching the end of the finger's path", 600).catch(() => null);
    const now = end ?? (await desktop.pointer());
    const wanted = `${expected.x.toFixed(1)},${expected.y.toFixed(1)}`;
    assert.ok(end, `pointer moved by ${now.x - start.x},${now.y - start.y}; expected ${wanted}`);
}
