// The benchmark's figures on pointers whose answer is known: a pointer that follows the ideal a
// fixed time late, one that freezes for a while, and one that stops short.
import { test } from "node:test";
import assert from "node:assert/strict";
import { FRAME_MS, endError, measure } from "./metrics.mjs";

// An ideal moving 3 px right every 8 ms for 800 ms, at finger times from 0.
const ideal = (() => {
    const steps = [];
    for (let at = 8; at <= 800; at += 8) steps.push({ at, x: (at / 8) * 3, y: 0 });
    return { steps, total: { x: 300, y: 0 } };
})();
const startedAt = 10_000;
const from = { x: 100, y: 200 };

// The pointer as the ideal, `lateMs` later, with `hold(t)` true while it does not move and
// `short` px missing at the end.
function pointer({ lateMs, hold = () => false, short = 0 }) {
    const samples = [];
    let x = 0;
    for (const step of ideal.steps) {
        const t = startedAt + step.at + lateMs;
        if (hold(t - startedAt)) continue;
        x = Math.min(step.x, ideal.total.x - short);
        samples.push({ t, x: from.x + x, y: from.y });
    }
    samples.push({ t: startedAt + 900 + lateMs, x: from.x + ideal.total.x - short, y: from.y });
    return samples;
}

test("a pointer that follows the finger a fixed time late shows that latency, no stall and no end error", () => {
    for (const lateMs of [5, 60, 140]) {
        const figures = measure({ ideal, startedAt, pointer: pointer({ lateMs }), from });
        assert.equal(figures.latencyMedianMs, lateMs);
        assert.equal(figures.latencyP95Ms, lateMs);
        assert.equal(figures.stalls, 0);
        assert.equal(figures.endErrorPx, 0);
        assert.ok(figures.paceSpread < 0.3, `pace spread ${figures.paceSpread}`);
    }
});

test("a pointer that freezes for 100 ms in the middle counts the frames it stood still as stalls", () => {
    const frozen = pointer({ lateMs: 50, hold: (t) => t >= 400 && t < 500 });
    const figures = measure({ ideal, startedAt, pointer: frozen, from });
    const expected = Math.floor(100 / FRAME_MS);
    assert.ok(figures.stalls >= expected - 1 && figures.stalls <= expected, `${figures.stalls} stalls`);
    assert.ok(figures.paceSpread > 0.5, `pace spread ${figures.paceSpread}`);
    assert.ok(figures.latencyP95Ms > 100, `p95 ${figures.latencyP95Ms}`);
});

test("a pointer that stops short says by how much, on its axis", () => {
    const figures = measure({ ideal, startedAt, pointer: pointer({ lateMs: 20, short: 2 }), from });
    assert.equal(figures.endErrorPx, 2);
    assert.deepEqual(figures.endError, { x: -2, y: 0 });
});

test("the end error is judged over the run: half a pixel carried to the next gesture is no error, a lost one is", () => {
    const gesture = (moved, total) => ({ moved: { x: moved, y: 0 }, total: { x: total, y: 0 } });
    const cases = [
        { gestures: [gesture(1, 0.6), gesture(281, 281.52)], error: 0 },
        { gestures: [gesture(1, 0.6), gesture(0, 0.6)], error: 0 },
        { gestures: [gesture(0, 0.48), gesture(0, 0.04)], error: 0 },
        { gestures: [gesture(0, -0.48), gesture(0, -0.04)], error: 0 },
        { gestures: [gesture(0, 0.6), gesture(0, 0.6)], error: -1 },
        { gestures: [gesture(0, 0.9), gesture(0, 0.9), gesture(1, 0.9)], error: -2 },
    ];
    for (const { gestures, error } of cases) {
        assert.deepEqual(endError(gestures).endError, { x: error, y: 0 }, JSON.stringify(gestures));
    }
});
