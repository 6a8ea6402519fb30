import { test } from "node:test";
import assert from "node:assert/strict";
import { GestureRecognizer } from "../../src/core/gestures.js";

// Plays a script of touch steps and returns what was recognised, moves folded into "move".
// Steps: ["down", id, x, y, t, stopsGlide?], ["move", id, x, y, t], ["up", id, t], ["cancel", id, t],
// ["tick", t]
function play(steps) {
    const out = [];
    const recognizer = new GestureRecognizer((gesture) => out.push(gesture));
    for (const [kind, ...args] of steps) {
        if (kind === "tick") recognizer.tick(args[0]);
        else recognizer[kind](...args);
    }
    return { recognizer, out, summary: out.map(summarise) };
}

function summarise(gesture) {
    switch (gesture.type) {
        case "click":
            return `click ${gesture.button} ${gesture.count}`;
        case "move":
            return "move";
        case "scroll":
            return "scroll";
        default:
            return gesture.type;
    }
}

// Runs of motion or wheel steps count once: how finely they are cut is not the point.
const dedupe = (list) => list.filter((item, i) => !["move", "scroll"].includes(item) || list[i - 1] !== item);

const cases = [
    {
        name: "a quick still touch clicks once the double-tap window has passed",
        steps: [["down", 1, 100, 100, 0], ["up", 1, 90], ["tick", 200], ["tick", 400]],
        expect: ["click left 1"],
    },
    {
        name: "a tap's click waits for the double-tap window",
        steps: [["down", 1, 100, 100, 0], ["up", 1, 90], ["tick", 150]],
        expect: [],
    },
    {
        name: "a tiny wobble is still a tap",
        steps: [["down", 1, 100, 100, 0], ["move", 1, 104, 103, 30], ["up", 1, 80], ["tick", 400]],
        expect: ["move", "end", "click left 1"],
    },
    {
        name: "a slow still touch is no tap",
        steps: [["down", 1, 100, 100, 0], ["up", 1, 600], ["tick", 2000]],
        expect: [],
    },
    {
        name: "one finger moves the pointer and lifting ends the gesture",
        steps: [["down", 1, 0, 0, 0], ["move", 1, 20, 0, 16], ["move", 1, 40, 5, 32], ["up", 1, 50], ["tick", 1000]],
        expect: ["move", "end"],
    },
    {
        name: "tap then touch again and move drags",
        steps: [
            ["down", 1, 100, 100, 0], ["up", 1, 80],
            ["down", 2, 100, 100, 150], ["move", 2, 130, 100, 180], ["move", 2, 160, 110, 200],
            ["tick", 500], ["up", 2, 900], ["tick", 2000],
        ],
        expect: ["press", "move", "end", "release"],
    },
    {
        name: "tap then hold still then move still drags",
        steps: [
            ["down", 1, 100, 100, 0], ["up", 1, 80],
            ["down", 2, 100, 100, 150], ["tick", 700], ["move", 2, 140, 100, 900], ["up", 2, 1000],
        ],
        expect: ["press", "move", "end", "release"],
    },
    {
        name: "two quick taps are a double click",
        steps: [["down", 1, 100, 100, 0], ["up", 1, 80], ["down", 2, 102, 101, 180], ["up", 2, 250], ["tick", 1000]],
        expect: ["click left 2"],
    },
    {
        name: "tap then a long still touch gives only the first click",
        steps: [["down", 1, 100, 100, 0], ["up", 1, 80], ["down", 2, 100, 100, 180], ["up", 2, 900], ["tick", 2000]],
        expect: ["click left 1"],
    },
    {
        name: "a touch after the double-tap window is a new tap",
        steps: [["down", 1, 100, 100, 0], ["up", 1, 80], ["down", 2, 100, 100, 500], ["up", 2, 560], ["tick", 1000]],
        expect: ["click left 1", "click left 1"],
    },
    {
        name: "two-finger tap right-clicks",
        steps: [["down", 1, 100, 100, 0], ["down", 2, 160, 100, 40], ["up", 1, 120], ["up", 2, 140], ["tick", 1000]],
        expect: ["click right 1"],
    },
    {
        name: "three-finger tap middle-clicks",
        steps: [
            ["down", 1, 100, 100, 0], ["down", 2, 160, 100, 20], ["down", 3, 220, 100, 30],
            ["up", 1, 100], ["up", 2, 110], ["up", 3, 120],
        ],
        expect: ["click middle 1"],
    },
    {
        name: "a second finger landing late is no two-finger tap",
        steps: [["down", 1, 100, 100, 0], ["down", 2, 160, 100, 400], ["up", 1, 450], ["up", 2, 460], ["tick", 2000]],
        expect: [],
    },
    {
        name: "a two-finger tap held too long is nothing",
        steps: [["down", 1, 100, 100, 0], ["down", 2, 160, 100, 40], ["up", 1, 500], ["up", 2, 520]],
        expect: [],
    },
    {
        name: "two fingers moving together scroll and click nothing",
        steps: [
            ["down", 1, 100, 300, 0], ["down", 2, 160, 300, 20],
            ["move", 1, 100, 280, 40], ["move", 2, 160, 280, 45], ["move", 1, 100, 250, 60], ["move", 2, 160, 250, 65],
            ["up", 1, 100], ["up", 2, 110], ["tick", 1000],
        ],
        expect: ["scroll", "scroll-end"],
    },
    {
        name: "a scroll the browser takes away does not end as a flick",
        steps: [
            ["down", 1, 100, 300, 0], ["down", 2, 160, 300, 20],
            ["move", 1, 100, 250, 40], ["move", 2, 160, 250, 45], ["cancel", 1, 60], ["cancel", 2, 60],
        ],
        expect: ["scroll"],
    },
    {
        name: "a tap that stops a glide clicks nothing",
        steps: [["down", 1, 100, 100, 0, true], ["up", 1, 90], ["tick", 400]],
        expect: [],
    },
    {
        name: "a two-finger tap that stops a glide clicks nothing",
        steps: [["down", 1, 100, 100, 0, true], ["down", 2, 160, 100, 40], ["up", 1, 100], ["up", 2, 110], ["tick", 400]],
        expect: [],
    },
    {
        name: "a touch that stopped a glide can move the pointer at once",
        steps: [["down", 1, 0, 0, 0, true], ["move", 1, 30, 0, 20], ["up", 1, 40]],
        expect: ["move", "end"],
    },
    {
        name: "a second finger during pointer motion ends the motion and scrolls",
        steps: [
            ["down", 1, 0, 0, 0], ["move", 1, 30, 0, 20], ["down", 2, 60, 0, 60],
            ["move", 2, 60, 40, 80], ["up", 1, 100], ["move", 2, 60, 80, 110], ["up", 2, 120],
        ],
        expect: ["move", "end", "scroll", "scroll-end"],
    },
    {
        name: "other fingers do not disturb a drag",
        steps: [
            ["down", 1, 0, 0, 0], ["up", 1, 50], ["down", 2, 0, 0, 100], ["move", 2, 30, 0, 130],
            ["down", 3, 200, 200, 150], ["move", 3, 260, 260, 160], ["up", 3, 170], ["up", 2, 200],
        ],
        expect: ["press", "move", "end", "release"],
    },
    {
        name: "a cancelled touch ends motion and drag without a click",
        steps: [["down", 1, 0, 0, 0], ["up", 1, 50], ["down", 2, 0, 0, 100], ["move", 2, 30, 0, 130], ["cancel", 2, 140]],
        expect: ["press", "move", "end", "release"],
    },
    {
        name: "a cancelled quick touch is no tap",
        steps: [["down", 1, 0, 0, 0], ["cancel", 1, 50], ["tick", 1000]],
        expect: [],
    },
];

for (const { name, steps, expect } of cases) {
    test(name, () => {
        assert.deepEqual(dedupe(play(steps).summary), expect);
    });
}

test("motion carries the finger's own deltas and times, the first one timed from the touch", () => {
    const { out } = play([["down", 7, 10, 10, 1000], ["move", 7, 13, 6, 1016.5], ["move", 7, 13, 8, 1033]]);
    assert.deepEqual(out, [
        { type: "move", dx: 3, dy: -4, t: 1016.5, dt: 16.5 },
        { type: "move", dx: 0, dy: 2, t: 1033, dt: 16.5 },
    ]);
});

test("scrolling follows the centre of the fingers", () => {
    const { out } = play([
        ["down", 1, 100, 300, 0], ["down", 2, 200, 300, 10],
        ["move", 1, 100, 260, 30], ["move", 2, 200, 260, 31],
    ]);
    assert.deepEqual(out, [
        { type: "scroll", dx: 0, dy: -20, t: 30 },
        { type: "scroll", dx: 0, dy: -20, t: 31 },
    ]);
});

test("the deadline tells when a pending tap must be looked at", () => {
    const { recognizer } = play([["down", 1, 0, 0, 100], ["up", 1, 150]]);
    assert.equal(recognizer.deadline, 380);
    recognizer.tick(380);
    assert.equal(recognizer.deadline, null);
});
