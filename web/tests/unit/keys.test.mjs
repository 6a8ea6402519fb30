import { test } from "node:test";
import assert from "node:assert/strict";
import { KeyRepeater } from "../../src/core/key-repeat.js";
import { StickyModifiers } from "../../src/core/keys.js";
import { KEY_REPEAT_DELAY_MS, KEY_REPEAT_EVERY_MS } from "../../src/core/tunables.js";
import { HeldKeys } from "../../src/ui/keyboard.js";
import { FakeScheduler } from "./fake-scheduler.mjs";

const BACKSPACE = ["a", "key", { keys: ["backspace"] }];

// A key of the panel, 100 px wide at the top left of the page.
class FakeKey extends EventTarget {
    constructor(key) {
        super();
        this.dataset = { key };
    }

    getBoundingClientRect() {
        return { left: 0, top: 0, right: 100, bottom: 50 };
    }
}

function pointer(type, fields = {}) {
    return Object.assign(new Event(type), { pointerId: 7, button: 0, clientX: 50, clientY: 25, detail: 1, ...fields });
}

// One repeating key on a page whose link delivers while `link.up`.
function heldKey() {
    const clock = new FakeScheduler();
    const sent = [];
    const link = { up: true };
    const key = new FakeKey("backspace");
    const page = Object.assign(new EventTarget(), { hidden: false });
    const view = new EventTarget();
    const held = new HeldKeys({
        buttons: [key],
        send: (command) => link.up && sent.push(command) > 0,
        pressed: () => BACKSPACE,
        scheduler: clock,
        feel: () => {},
        page,
        view,
    });
    return { clock, sent, link, key, page, view, held };
}

test("a held key goes at the touch, again after the repeat delay, then about 30 times a second", () => {
    const { clock, sent, key } = heldKey();
    key.dispatchEvent(pointer("pointerdown"));
    assert.equal(sent.length, 1);
    clock.advance(KEY_REPEAT_DELAY_MS - 1);
    assert.equal(sent.length, 1, "a short touch is one key");
    clock.advance(1);
    assert.equal(sent.length, 2);
    clock.advance(1000);
    const perSecond = sent.length - 2;
    assert.ok(perSecond >= 25 && perSecond <= 35, `${perSecond} repeats in a second`);
    assert.deepEqual(new Set(sent.map((command) => JSON.stringify(command))), new Set([JSON.stringify(BACKSPACE)]));
});

// Each way the finger may stop being on the key, and what the page sees of it.
const ENDINGS = [
    { how: "the finger lifts", end: ({ key }) => key.dispatchEvent(pointer("pointerup")) },
    { how: "the browser takes the finger", end: ({ key }) => key.dispatchEvent(pointer("pointercancel")) },
    { how: "the finger slides off", end: ({ key }) => key.dispatchEvent(pointer("pointerleave")) },
    { how: "the finger moves out while captured", end: ({ key }) => key.dispatchEvent(pointer("pointermove", { clientX: 140 })) },
    {
        how: "the page is hidden",
        end: ({ page }) => {
            page.hidden = true;
            page.dispatchEvent(new Event("visibilitychange"));
        },
    },
    { how: "the page is left", end: ({ view }) => view.dispatchEvent(new Event("pagehide")) },
    { how: "the link drops", end: ({ held }) => held.stop() },
    { how: "the link refuses a repeat", end: ({ link }) => (link.up = false) },
];

for (const { how, end } of ENDINGS) {
    test(`a held key stops repeating when ${how}`, () => {
        const keyPage = heldKey();
        const { clock, sent, key, held } = keyPage;
        key.dispatchEvent(pointer("pointerdown"));
        clock.advance(KEY_REPEAT_DELAY_MS + 3 * KEY_REPEAT_EVERY_MS);
        const before = sent.length;
        assert.equal(before, 5);
        end(keyPage);
        clock.advance(10000);
        assert.equal(sent.length, before);
        assert.equal(held.holding, false);
        assert.equal(clock.timers.size, 0, "no timer left behind");
    });
}

test("moving within the key, or another finger lifting, keeps the repeat going", () => {
    const { clock, sent, key } = heldKey();
    key.dispatchEvent(pointer("pointerdown"));
    key.dispatchEvent(pointer("pointermove", { clientX: 90, clientY: 40 }));
    key.dispatchEvent(pointer("pointerup", { pointerId: 8 }));
    clock.advance(KEY_REPEAT_DELAY_MS);
    assert.equal(sent.length, 2);
});

test("a key pressed while the link is down does not repeat once the link is back", () => {
    const { clock, sent, link, key, held } = heldKey();
    link.up = false;
    key.dispatchEvent(pointer("pointerdown"));
    assert.equal(held.holding, false);
    link.up = true;
    clock.advance(2000);
    assert.deepEqual(sent, []);
});

test("a click no finger made (screen reader, keyboard) presses the key once", () => {
    const { clock, sent, key } = heldKey();
    key.dispatchEvent(pointer("click", { detail: 0 }));
    key.dispatchEvent(pointer("click", { detail: 1 }));
    clock.advance(2000);
    assert.deepEqual(sent, [BACKSPACE]);
});

test("the repeater on its own: a new press replaces the held one", () => {
    const clock = new FakeScheduler();
    const sent = [];
    const repeater = new KeyRepeater({ send: (command) => sent.push(command) > 0, scheduler: clock });
    repeater.press(["a", "key", { keys: ["left"] }]);
    repeater.press(["a", "key", { keys: ["right"] }]);
    clock.advance(KEY_REPEAT_DELAY_MS);
    assert.deepEqual(sent.map((command) => command[2].keys[0]), ["left", "right", "right"]);
});

// Taps on the modifier buttons, and the keys each tap sends at once.
const MODIFIER_TAPS = [
    { taps: ["win"], sent: [null], after: { win: "once" } },
    { taps: ["win", "win"], sent: [null, ["win"]], after: { win: "off" } },
    { taps: ["ctrl", "ctrl"], sent: [null, null], after: { ctrl: "locked" } },
    { taps: ["ctrl", "ctrl", "ctrl"], sent: [null, null, null], after: { ctrl: "off" } },
];
for (const { taps, sent, after } of MODIFIER_TAPS) {
    test(`modifier taps ${taps.join(", ")}`, () => {
        const modifiers = new StickyModifiers();
        assert.deepEqual(taps.map((name) => modifiers.toggle(name)), sent);
        for (const [name, state] of Object.entries(after)) assert.equal(modifiers.state(name), state);
    });
}

test("Windows held for the next key still makes a combination, and a long press locks it", () => {
    const modifiers = new StickyModifiers();
    modifiers.toggle("win");
    assert.deepEqual(modifiers.combine("e"), ["win", "e"]);
    assert.equal(modifiers.state("win"), "off");
    modifiers.lock("win");
    assert.deepEqual(modifiers.combine("left"), ["win", "left"]);
    assert.deepEqual(modifiers.combine("right"), ["win", "right"]);
    assert.equal(modifiers.toggle("win"), null);
    assert.equal(modifiers.any, false);
});
