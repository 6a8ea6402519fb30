import { test } from "node:test";
import assert from "node:assert/strict";
import { Backoff } from "../../src/core/backoff.js";
import { QualityMeter } from "../../src/core/quality.js";
import { DEFAULT_SETTINGS, loadSettings, saveSettings } from "../../src/core/settings.js";
import { TokenStore } from "../../src/core/tokens.js";

class MemoryStorage {
    constructor(entries = {}) {
        this.entries = { ...entries };
    }
    getItem(key) {
        return key in this.entries ? this.entries[key] : null;
    }
    setItem(key, value) {
        this.entries[key] = String(value);
    }
}

test("backoff doubles up to its ceiling and starts over after reset", () => {
    const backoff = new Backoff({ first: 400, max: 8000, jitter: 0 });
    assert.deepEqual(Array.from({ length: 7 }, () => backoff.next()), [400, 800, 1600, 3200, 6400, 8000, 8000]);
    backoff.reset();
    assert.equal(backoff.next(), 400);
});

test("backoff jitter stays within its share and under the ceiling", () => {
    const low = new Backoff({ first: 1000, max: 1100, jitter: 0.2, random: () => 0 });
    const high = new Backoff({ first: 1000, max: 1100, jitter: 0.2, random: () => 0.999999 });
    assert.equal(low.next(), 800);
    assert.equal(high.next(), 1100);
});

const qualityCases = [
    { reports: [{ n: 30, l: 0, d: 25, j: 3 }], word: "fluide" },
    { reports: [{ n: 30, l: 1, d: 40, j: 9 }, { n: 30, l: 0, d: 38, j: 8 }], word: "correct" },
    { reports: [{ n: 20, l: 4, d: 90, j: 40 }], word: "saccadé" },
    { reports: [{ n: 0, l: 0, d: 30, j: 0 }], word: null },
];
for (const { reports, word } of qualityCases) {
    test(`quality ${JSON.stringify(reports)} reads ${word}`, () => {
        const meter = new QualityMeter();
        let reading = null;
        for (const report of reports) reading = meter.add({ t: "q", ...report });
        assert.equal(reading?.word ?? null, word);
    });
}

test("quality forgets old reports and gives the latest delay", () => {
    const meter = new QualityMeter();
    meter.add({ n: 10, l: 5, d: 120, j: 60 });
    let reading;
    for (let i = 0; i < 6; i += 1) reading = meter.add({ n: 30, l: 0, d: 22, j: 2 });
    assert.deepEqual(reading, { word: "fluide", delay: 22, spread: 2 });
});

test("settings survive a round trip and bad entries fall back to defaults", () => {
    const storage = new MemoryStorage();
    assert.deepEqual(loadSettings(storage), DEFAULT_SETTINGS);
    const spot = { spotSize: 28, spotColor: "#ff2a2a" };
    saveSettings(storage, { pointerSpeed: 1.7, scrollSpeed: 0.5, naturalScroll: false });
    assert.deepEqual(loadSettings(storage), { pointerSpeed: 1.7, scrollSpeed: 0.5, naturalScroll: false, ...spot });
    for (const raw of ["{oops", "[1]", '{"pointerSpeed":"fast","naturalScroll":1}']) {
        assert.deepEqual(loadSettings(new MemoryStorage({ "sorvanel.settings": raw })), DEFAULT_SETTINGS);
    }
    saveSettings(storage, { pointerSpeed: 99, scrollSpeed: -1, naturalScroll: true });
    assert.deepEqual(loadSettings(storage), { pointerSpeed: 2.5, scrollSpeed: 0.4, naturalScroll: true, ...spot });
    // The laser spot: within what the computer draws, and a colour it reads.
    for (const [given, kept] of [
        [{ spotSize: 40.4, spotColor: "#00FF7F" }, { spotSize: 40, spotColor: "#00ff7f" }],
        [{ spotSize: 200, spotColor: "red" }, { spotSize: 96, spotColor: "#ff2a2a" }],
        [{ spotSize: 2, spotColor: "#ff2a2" }, { spotSize: 8, spotColor: "#ff2a2a" }],
        [{ spotSize: "40", spotColor: 0xff0000 }, spot],
    ]) {
        assert.deepEqual(saveSettings(storage, { ...DEFAULT_SETTINGS, ...given }), { ...DEFAULT_SETTINGS, ...kept });
    }
});

test("tokens are kept per computer and forgotten one computer at a time", () => {
    const storage = new MemoryStorage();
    const office = new TokenStore(storage, "192.168.1.20:8765");
    const home = new TokenStore(storage, "192.168.1.30:8765");
    office.set("AAA", "Bureau");
    home.set("BBB", "Salon");
    assert.deepEqual(office.get(), { token: "AAA", name: "Bureau" });
    office.forget();
    assert.equal(office.get(), null);
    assert.deepEqual(home.get(), { token: "BBB", name: "Salon" });
    assert.equal(new TokenStore(new MemoryStorage({ "sorvanel.tokens": "garbage" }), "x").get(), null);
});

test("a phone sent away keeps why, without its token, until a new token comes", () => {
    const office = new TokenStore(new MemoryStorage(), "192.168.1.20:8765");
    office.set("AAA", "Bureau");
    assert.equal(office.away(), "");
    office.forget("kicked");
    assert.deepEqual([office.get(), office.away()], [null, "kicked"]);
    office.set("BBB", "Bureau");
    assert.deepEqual([office.get(), office.away()], [{ token: "BBB", name: "Bureau" }, ""]);
    office.forget("refused");
    office.forget();
    assert.deepEqual([office.get(), office.away()], [null, ""]);
});
