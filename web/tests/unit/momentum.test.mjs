import { test } from "node:test";
import assert from "node:assert/strict";
import { FakeScheduler } from "./fake-scheduler.mjs";
import { Momentum } from "../../src/core/scroll.js";
import { PadCommands } from "../../src/core/commands.js";
import { Touchpad } from "../../src/ui/touchpad.js";
import { GLIDE_DECAY_MS, GLIDE_MAX_SPEED, GLIDE_STOP_SPEED, SCROLL_UNITS_PER_PX } from "../../src/core/tunables.js";

const FRAME = 16;

// Fingers that scroll by (dx, dy) CSS px every frame, then lift `rest` ms after the last move.
function flick(momentum, { dx = 0, dy, frames = 8, rest = 0 }) {
    for (let i = 1; i <= frames; i += 1) momentum.track(dx, dy, i * FRAME);
    momentum.release(frames * FRAME + rest);
}

function glide(options) {
    const scheduler = new FakeScheduler();
    const steps = [];
    const momentum = new Momentum({ scheduler, onGlide: (dx, dy) => steps.push({ dx, dy }) });
    flick(momentum, options);
    scheduler.advance(10000);
    return { steps, scheduler };
}

const sum = (steps, axis) => steps.reduce((total, step) => total + step[axis], 0);

test("a flick glides on ever slower in its own direction and stops by itself", () => {
    const { steps, scheduler } = glide({ dx: 8, dy: -32 });
    const speed = Math.hypot(8, 32) / FRAME;
    assert.ok(steps.length > 10);
    for (let i = 1; i < steps.length; i += 1) {
        assert.ok(steps[i].dy < 0 && steps[i].dx > 0);
        assert.ok(Math.abs(steps[i].dy) < Math.abs(steps[i - 1].dy), `step ${i} is no slower`);
    }
    const travel = Math.hypot(sum(steps, "dx"), sum(steps, "dy"));
    // All the decay's reach, but for the creep left when the glide stops.
    assert.ok(travel < speed * GLIDE_DECAY_MS);
    assert.ok(travel > speed * GLIDE_DECAY_MS - GLIDE_STOP_SPEED * GLIDE_DECAY_MS);
    assert.equal(Math.abs(sum(steps, "dy") / sum(steps, "dx")), 4);
    assert.equal(scheduler.timers.size, 0);
});

test("a wild flick glides no further than the fastest glide reaches", () => {
    const { steps } = glide({ dy: 900 });
    assert.ok(steps.length > 0);
    assert.ok(sum(steps, "dy") <= GLIDE_MAX_SPEED * GLIDE_DECAY_MS);
});

const noGlide = [
    { name: "slow fingers placed the page", flick: { dy: 2 } },
    { name: "fingers that rested before lifting threw nothing", flick: { dy: 40, rest: 60 } },
    { name: "one movement is no measure of speed", flick: { dy: 40, frames: 1 } },
];
for (const { name, flick: options } of noGlide) {
    test(`no glide: ${name}`, () => {
        assert.deepEqual(glide(options).steps, []);
    });
}

// The phone's side of fraction accounting: fingers and glide go through one wheel converter,
// so the wheel units sent are what the whole gesture travelled, short of less than one unit.
test("the wheel units sent add up to the fingers' travel and the glide's", () => {
    const scheduler = new FakeScheduler();
    const sent = [];
    const settings = { pointerSpeed: 1, scrollSpeed: 1.3, naturalScroll: true };
    const commands = new PadCommands({ send: (c) => sent.push(c), settings: () => settings, scheduler });
    const fingers = [3.3, 7.1, 12.7, 19.9, 23.45, 26.05];
    fingers.forEach((dy, i) => commands.handle({ type: "scroll", dx: 0, dy, t: (i + 1) * FRAME }));
    commands.handle({ type: "scroll-end", t: fingers.length * FRAME });
    scheduler.advance(10000);
    // The same flick measured alone gives the glide's travel.
    const alone = new FakeScheduler();
    const glided = [];
    const momentum = new Momentum({ scheduler: alone, onGlide: (dx, dy) => glided.push(dy) });
    fingers.forEach((dy, i) => momentum.track(0, dy, (i + 1) * FRAME));
    momentum.release(fingers.length * FRAME);
    alone.advance(10000);
    assert.ok(glided.length > 10);
    const travel = [...fingers, ...glided].reduce((a, b) => a + b, 0);
    const units = sent.reduce((total, [tag, dy, dx]) => (assert.equal(tag, "s"), assert.equal(dx, 0), total + dy), 0);
    for (const [, dy] of sent) assert.ok(Number.isInteger(dy) && dy > 0);
    const wanted = travel * SCROLL_UNITS_PER_PX * settings.scrollSpeed;
    assert.ok(wanted - units >= 0 && wanted - units < 1, `${units} units for ${wanted}`);
});

// The pad in a page: a surface and a document that only dispatch events.
function pad() {
    globalThis.document = Object.assign(new EventTarget(), { hidden: false });
    const surface = new EventTarget();
    const scheduler = new FakeScheduler();
    const link = { up: true, sent: [] };
    const send = (command) => {
        if (!link.up) return false;
        link.sent.push(command);
        return true;
    };
    const settings = { pointerSpeed: 1, scrollSpeed: 1, naturalScroll: true };
    new Touchpad(surface, { send, settings: () => settings, scheduler });
    const pointer = (type, id, x, y, t) => {
        const event = new Event(type, { cancelable: true });
        Object.defineProperties(event, {
            pointerId: { value: id },
            clientX: { value: x },
            clientY: { value: y },
            timeStamp: { value: t },
        });
        surface.dispatchEvent(event);
    };
    const flickUp = () => {
        pointer("pointerdown", 1, 100, 600, 0);
        pointer("pointerdown", 2, 160, 600, 0);
        for (let i = 1; i <= 8; i += 1) {
            pointer("pointermove", 1, 100, 600 - 30 * i, i * FRAME);
            pointer("pointermove", 2, 160, 600 - 30 * i, i * FRAME);
        }
        pointer("pointerup", 1, 100, 360, 8 * FRAME + 4);
        pointer("pointerup", 2, 160, 360, 8 * FRAME + 6);
    };
    const wheel = () => link.sent.filter(([tag]) => tag === "s").length;
    return { scheduler, link, pointer, flickUp, wheel };
}

const stoppers = [
    {
        name: "a touch on the pad, which clicks nothing",
        stop: ({ pointer }) => {
            pointer("pointerdown", 3, 200, 300, 400);
            pointer("pointerup", 3, 200, 300, 450);
        },
    },
    {
        name: "the page going to the background",
        stop: () => {
            document.hidden = true;
            document.dispatchEvent(new Event("visibilitychange"));
        },
    },
    {
        name: "the link dropping, for good",
        stop: ({ link }) => {
            link.up = false;
        },
    },
];
for (const { name, stop } of stoppers) {
    test(`the glide stops at ${name}`, () => {
        const page = pad();
        page.flickUp();
        const byFingers = page.wheel();
        page.scheduler.advance(100);
        const beforeStop = page.wheel();
        assert.ok(beforeStop > byFingers, "no glide");
        stop(page);
        page.scheduler.advance(200);
        page.link.up = true;
        page.scheduler.advance(5000);
        assert.equal(page.wheel(), beforeStop);
        assert.equal(page.scheduler.timers.size, 0);
        assert.deepEqual(page.link.sent.filter(([tag]) => tag !== "s"), []);
    });
}

test("without anything to stop it the pad's glide runs its course", () => {
    const page = pad();
    page.flickUp();
    page.scheduler.advance(100);
    const early = page.wheel();
    page.scheduler.advance(5000);
    assert.ok(page.wheel() > early + 10);
    assert.equal(page.scheduler.timers.size, 0);
});
