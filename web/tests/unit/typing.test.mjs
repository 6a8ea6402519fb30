import { test } from "node:test";
import assert from "node:assert/strict";
import { diffText } from "../../src/core/textdiff.js";
import { SENTINEL, TextMirror } from "../../src/core/typing.js";
import { StickyModifiers } from "../../src/core/keys.js";

const diffCases = [
    { before: "", after: "a", expect: { erase: 0, type: "a" } },
    { before: "bonjou", after: "bonjour", expect: { erase: 0, type: "r" } },
    { before: "bonjour", after: "bonjou", expect: { erase: 1, type: "" } },
    { before: "teh ", after: "the ", expect: { erase: 3, type: "he " } },
    { before: "ca va", after: "ça va", expect: { erase: 5, type: "ça va" } },
    { before: "e", after: "é", expect: { erase: 1, type: "é" } },
    { before: "ok 👍🏽", after: "ok ", expect: { erase: 1, type: "" } },
    { before: "famille 👨‍👩‍👧", after: "famille ", expect: { erase: 1, type: "" } },
    { before: "same", after: "same", expect: { erase: 0, type: "" } },
];
for (const { before, after, expect } of diffCases) {
    test(`diff ${JSON.stringify(before)} -> ${JSON.stringify(after)}`, () => {
        assert.deepEqual(diffText(before, after), expect);
    });
}

function mirror() {
    const sent = [];
    const modifiers = new StickyModifiers();
    return { sent, modifiers, mirror: new TextMirror({ send: (c) => sent.push(c), modifiers }) };
}

test("typing reaches the computer as text and corrections as Backspace", () => {
    const { sent, mirror: m } = mirror();
    m.change(SENTINEL + "Ca");
    m.change(SENTINEL + "Ca ");
    m.change(SENTINEL + "Ça ");
    assert.deepEqual(sent, [
        ["a", "text", { text: "Ca" }],
        ["a", "text", { text: " " }],
        ["a", "key", { keys: ["backspace"] }],
        ["a", "key", { keys: ["backspace"] }],
        ["a", "key", { keys: ["backspace"] }],
        ["a", "text", { text: "Ça " }],
    ]);
});

test("deleting in an empty field sends Backspace and the field gets its sentinel back", () => {
    const { sent, mirror: m } = mirror();
    assert.equal(m.change(""), SENTINEL);
    assert.equal(m.change(""), SENTINEL);
    assert.deepEqual(sent, [["a", "key", { keys: ["backspace"] }], ["a", "key", { keys: ["backspace"] }]]);
});

test("Enter goes to the computer and empties the field", () => {
    const { sent, mirror: m } = mirror();
    m.change(SENTINEL + "salut");
    assert.equal(m.enter(), SENTINEL);
    m.change(SENTINEL + "x");
    assert.deepEqual(sent.slice(1), [["a", "key", { keys: ["enter"] }], ["a", "text", { text: "x" }]]);
});

test("a letter typed with a held modifier is a shortcut and stays off the field", () => {
    const { sent, modifiers, mirror: m } = mirror();
    m.change(SENTINEL + "ab");
    modifiers.toggle("ctrl");
    assert.equal(m.change(SENTINEL + "abC"), SENTINEL + "ab");
    m.change(SENTINEL + "abd");
    assert.deepEqual(sent.slice(1), [["a", "key", { keys: ["ctrl", "c"] }], ["a", "text", { text: "d" }]]);
});

test("a locked modifier stays for every key until tapped again", () => {
    const modifiers = new StickyModifiers();
    modifiers.toggle("shift");
    modifiers.toggle("shift");
    modifiers.toggle("alt");
    assert.deepEqual(modifiers.combine("tab"), ["alt", "shift", "tab"]);
    assert.deepEqual(modifiers.combine("tab"), ["shift", "tab"]);
    modifiers.toggle("shift");
    assert.equal(modifiers.any, false);
});

test("a long paste is typed in pieces the computer accepts whole", () => {
    const { sent, mirror: m } = mirror();
    m.change(SENTINEL + "é".repeat(4500));
    assert.deepEqual(sent.map((c) => Array.from(c[2].text).length), [2000, 2000, 500]);
});

test("a long field is trimmed from the front without sending anything", () => {
    const { sent, mirror: m } = mirror();
    const field = m.change(SENTINEL + "x".repeat(1000));
    assert.ok(field.length < 1000 && field.startsWith(SENTINEL));
    m.change(field + "y");
    assert.deepEqual(sent.at(-1), ["a", "text", { text: "y" }]);
    assert.equal(sent.length, 2);
});
