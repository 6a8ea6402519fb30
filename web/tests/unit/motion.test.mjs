import { test } from "node:test";
import assert from "node:assert/strict";
import { accelerate, pointerGain } from "../../src/core/acceleration.js";
import { WheelConverter } from "../../src/core/scroll.js";
import { LaserCommands, PadCommands } from "../../src/core/commands.js";
import { CumulativeMotion } from "../../src/core/cumulative.js";
import { POINTER_BASE_GAIN, POINTER_MAX_BOOST } from "../../src/core/tunables.js";

test("gain rises smoothly with finger speed, from precise to fast", () => {
    let previous = pointerGain(0);
    for (let speed = 0; speed <= 3; speed += 0.01) {
        const gain = pointerGain(speed);
        assert.ok(gain >= previous, `gain fell at ${speed}`);
        assert.ok(gain - previous < 0.1, `gain jumped at ${speed}`);
        previous = gain;
    }
    assert.equal(pointerGain(0), POINTER_BASE_GAIN);
    assert.equal(pointerGain(10), POINTER_BASE_GAIN * POINTER_MAX_BOOST);
});

test("acceleration keeps the direction and scales with the speed setting", () => {
    const slow = accelerate(3, -4, 16, 1);
    assert.ok(Math.abs(slow.dx / slow.dy - 3 / -4) < 1e-12);
    const doubled = accelerate(3, -4, 16, 2);
    assert.ok(Math.abs(doubled.dx - 2 * slow.dx) < 1e-12);
    assert.deepEqual(accelerate(0, 0, 16), { dx: 0, dy: 0 });
});

test("a fast flick goes further per finger pixel than a slow drag", () => {
    const slow = accelerate(1, 0, 16).dx;
    const fast = accelerate(40, 0, 16).dx / 40;
    assert.ok(fast > 2 * slow);
});

test("samples sharing a timestamp do not make an infinite speed", () => {
    assert.ok(Number.isFinite(accelerate(5, 5, 0).dx));
});

const wheelCases = [
    // finger dx, dy (CSS px), natural, expected wheel {dy, dx}
    { finger: [0, 24], natural: true, wheel: { dy: 120, dx: 0 } },
    { finger: [0, -24], natural: true, wheel: { dy: -120, dx: 0 } },
    { finger: [0, 24], natural: false, wheel: { dy: -120, dx: 0 } },
    { finger: [24, 0], natural: true, wheel: { dy: 0, dx: -120 } },
    { finger: [24, 0], natural: false, wheel: { dy: 0, dx: 120 } },
];
for (const { finger, natural, wheel } of wheelCases) {
    test(`fingers ${finger} with natural=${natural} turn the wheel ${JSON.stringify(wheel)}`, () => {
        assert.deepEqual(new WheelConverter({ natural }).convert(...finger), wheel);
    });
}

test("slow scrolling adds up fractions of a wheel unit", () => {
    const converter = new WheelConverter();
    let total = 0;
    for (let i = 0; i < 30; i += 1) total += converter.convert(0, 0.1)?.dy ?? 0;
    assert.equal(total, 15);
    assert.equal(new WheelConverter().convert(0, 0.1), null);
});

function recorder(settings = { pointerSpeed: 1, scrollSpeed: 1, naturalScroll: true }) {
    const sent = [];
    let haptics = 0;
    const commands = new PadCommands({ send: (c) => sent.push(c), settings: () => settings, haptic: () => haptics++ });
    return { sent, commands, haptics: () => haptics };
}

test("coalesced samples leave as one motion stamped with the newest finger time", () => {
    const { sent, commands } = recorder();
    commands.handle({ type: "move", dx: 1, dy: 0, t: 100, dt: 4 });
    commands.handle({ type: "move", dx: 1, dy: 1, t: 104.25, dt: 4.25 });
    commands.flush();
    assert.equal(sent.length, 1);
    const [tag, dx, dy, ts] = sent[0];
    assert.equal(tag, "m");
    assert.ok(dx > 2 && dy > 1);
    assert.equal(ts, 104.25);
});

test("gestures become the computer's commands, motion first", () => {
    const { sent, commands, haptics } = recorder();
    commands.handle({ type: "move", dx: 2, dy: 0, t: 5, dt: 5 });
    commands.handle({ type: "end" });
    commands.handle({ type: "click", button: "right", count: 1 });
    commands.handle({ type: "press" });
    commands.handle({ type: "release" });
    commands.handle({ type: "scroll", dx: 0, dy: -48 });
    assert.equal(sent[0][0], "m");
    assert.deepEqual(sent.slice(1), [
        ["e"],
        ["a", "click", { button: "right", count: 1 }],
        ["a", "button", { button: "left", down: true }],
        ["a", "button", { button: "left", down: false }],
        ["s", -240, 0],
    ]);
    assert.equal(haptics(), 2);
});

test("scroll speed and natural scrolling come from the settings at each gesture", () => {
    const settings = { pointerSpeed: 1, scrollSpeed: 2, naturalScroll: false };
    const { sent, commands } = recorder(settings);
    commands.handle({ type: "scroll", dx: 0, dy: 12 });
    assert.deepEqual(sent, [["s", -120, 0]]);
});

test("the laser pad moves the spot as the pad would the pointer, and nothing else", () => {
    const settings = { pointerSpeed: 1.5, scrollSpeed: 1, naturalScroll: true };
    const pad = recorder(settings);
    const sent = [];
    const laser = new LaserCommands({ send: (c) => sent.push(c), settings: () => settings });
    const gestures = [
        { type: "move", dx: 3, dy: -1, t: 16, dt: 16 },
        { type: "move", dx: 30, dy: 8, t: 32, dt: 16 },
        { type: "click", button: "left", count: 1 },
        { type: "scroll", dx: 0, dy: -48 },
        { type: "press" },
    ];
    laser.touch(4.123);
    laser.air(0.001, 0, 5);
    for (const gesture of gestures) {
        pad.commands.handle(gesture);
        laser.handle(gesture);
        pad.commands.flush();
        laser.flush();
    }
    laser.lift();
    laser.lift();
    laser.air(5, 5, 40);
    const padMotion = pad.sent.filter(([tag]) => tag === "m").map(([, ...rest]) => rest);
    assert.deepEqual(sent, [["L", 0, 0, 4.12], ...padMotion.map((motion) => ["L", ...motion]), ["Le"]]);
});

test("the air pointer turns the phone's turning into the spot's motion while a finger holds it", () => {
    const sent = [];
    const laser = new LaserCommands({ send: (c) => sent.push(c), settings: () => ({ pointerSpeed: 1 }) });
    laser.touch(0);
    laser.air(12.345, -3, 16);
    laser.lift();
    assert.deepEqual(sent, [["L", 0, 0, 0], ["L", 12.35, -3, 16], ["Le"]]);
});

test("motion below a hundredth of a pixel per event still reaches the computer", () => {
    const { sent, commands } = recorder();
    // A very slow finger: each event moves the pointer by less than what a command carries.
    for (let i = 0; i < 400; i++) {
        commands.handle({ type: "move", dx: 0.004, dy: -0.006, t: 10 * i, dt: 10 });
        commands.flush();
    }
    const total = (axis) => sent.reduce((sum, command) => sum + command[axis], 0);
    const finger = { x: 0, y: 0 };
    for (let i = 0; i < 400; i++) {
        const moved = accelerate(0.004, -0.006, 10);
        finger.x += moved.dx;
        finger.y += moved.dy;
    }
    assert.ok(Math.abs(total(1) - finger.x) < 0.01, `${total(1)} sent for ${finger.x}`);
    assert.ok(Math.abs(total(2) - finger.y) < 0.01, `${total(2)} sent for ${finger.y}`);
});

test("totals carry the newest finger time sent, the end of a gesture too", () => {
    const motion = new CumulativeMotion();
    motion.observe({ auth: true, cum: true, busy: false });
    assert.deepEqual(motion.convert(["m", 1.5, -2, 1000]), ["M", 1.5, -2, true, false, 1000]);
    assert.deepEqual(motion.convert(["m", 1, 0, 1016.5]), ["M", 2.5, -2, true, false, 1016.5]);
    assert.deepEqual(motion.convert(["e"]), ["M", 2.5, -2, false, false, 1016.5]);
    // A sample stamped before the last one sent still goes out as the newest totals.
    assert.deepEqual(motion.convert(["m", 1, 0, 1010]), ["M", 3.5, -2, true, false, 1016.5]);
    // Before any motion there is no finger time to give.
    const fresh = new CumulativeMotion();
    fresh.observe({ auth: true, cum: true, busy: false });
    assert.deepEqual(fresh.convert(["e"]), ["M", 0, 0, false, false]);
});
