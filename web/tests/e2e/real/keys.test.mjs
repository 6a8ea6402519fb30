// The keys panel against the real program on an X server of its own, as the focused window sees
// it: a held key repeats and stops when the finger lifts, the Windows key goes alone, and every
// key of the panel and of the media sheet is a key the program knows.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Fingers, SHOTS_DIR, launchPhone, rememberToken, until } from "../harness.mjs";
import { pairWithShownCode } from "./pairing-steps.mjs";
import { Desktop } from "./desktop.mjs";

const BINARY = process.env.SORVANEL_BINARY;
const PROBE = process.env.SORVANEL_X11_PROBE;

// What the witness window prints for each key name of the page: the X11 name of the key.
const X11_NAMES = {
    esc: "Escape",
    tab: "Tab",
    backspace: "BackSpace",
    delete: "Delete",
    enter: "Return",
    space: " ",
    home: "Home",
    end: "End",
    pageup: "Prior",
    pagedown: "Next",
    up: "Up",
    down: "Down",
    left: "Left",
    right: "Right",
    f5: "F5",
    f11: "F11",
    volume_down: "XF86AudioLowerVolume",
    volume_mute: "XF86AudioMute",
    volume_up: "XF86AudioRaiseVolume",
    prev: "XF86AudioPrev",
    playpause: "XF86AudioPlay",
    next: "XF86AudioNext",
};

let desktop;
let token;

before(async () => {
    assert.ok(BINARY && PROBE, "SORVANEL_BINARY and SORVANEL_X11_PROBE name the program and the witness window");
    mkdirSync(SHOTS_DIR, { recursive: true });
    desktop = await Desktop.start({ binary: BINARY, probe: PROBE });
    token = await pairWithShownCode(desktop);
});

after(async () => {
    await desktop?.stop();
});

async function withPhone(body) {
    const phone = await launchPhone();
    try {
        await rememberToken(phone.context, desktop.url, token, "");
        await phone.page.goto(desktop.url);
        await until(async () => (await phone.page.locator("#conn").getAttribute("data-state")) === "online", "online");
        await body(phone);
    } finally {
        await phone.close();
    }
}

const keyLines = (mark, name) => desktop.witnessLines().slice(mark).filter((line) => line === `key ${name}`).length;

// The count once nothing more arrives for a while.
async function settled(count) {
    let last = count();
    return until(async () => {
        await new Promise((done) => setTimeout(done, 400));
        const now = count();
        const still = now === last;
        last = now;
        return still && String(now);
    }, "the keys to stop arriving").then(Number);
}

test("a held ⌫ repeats on the computer and stops when the finger lifts", async () => {
    await withPhone(async ({ page }) => {
        await page.locator('[data-sheet="keyboard"]').click();
        const key = await page.locator('[data-key="backspace"]').boundingBox();
        const finger = [{ x: key.x + key.width / 2, y: key.y + key.height / 2, id: 0 }];
        const fingers = await Fingers.on(page);
        const mark = desktop.witnessLines().length;

        await fingers.session.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: finger });
        await until(() => keyLines(mark, "BackSpace") >= 5, "the held key repeating");
        await fingers.session.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });

        const atLift = await settled(() => keyLines(mark, "BackSpace"));
        await new Promise((done) => setTimeout(done, 1000));
        assert.equal(keyLines(mark, "BackSpace"), atLift, "nothing after the lift");
        assert.deepEqual(new Set(desktop.witnessLines().slice(mark)), new Set(["key BackSpace"]));
    });
});

test("Windows tapped twice reaches the computer alone; tapped before a key it holds for that key", async () => {
    await withPhone(async ({ page }) => {
        await page.locator('[data-sheet="keyboard"]').click();
        const mark = desktop.witnessLines().length;
        const windows = page.locator('[data-mod="win"]');
        await windows.click();
        assert.equal(await windows.getAttribute("data-state"), "once");
        await windows.click();
        assert.equal(await windows.getAttribute("data-state"), "off");
        await windows.click();
        await page.locator('[data-key="left"]').click();
        const expected = ["key Super_L", "key super+Left"];
        await until(() => desktop.witnessLines().length >= mark + expected.length, "both keys").catch(() => {});
        assert.deepEqual(desktop.witnessLines().slice(mark), expected);
    });
});

test("every key of the keys panel and of the media sheet is one the program presses", async () => {
    await withPhone(async ({ page }) => {
        const mark = desktop.witnessLines().length;
        const expected = [];
        for (const sheet of ["keyboard", "media"]) {
            await page.locator(`[data-sheet="${sheet}"]`).click();
            for (const button of await page.locator(`#sheet-${sheet} button[data-key]`).all()) {
                const name = await button.getAttribute("data-key");
                assert.ok(name in X11_NAMES, `the X11 name of ${name}`);
                await button.click();
                expected.push(`key ${X11_NAMES[name]}`);
            }
        }
        await until(() => desktop.witnessLines().length >= mark + expected.length, "every key").catch(() => {});
        assert.deepEqual(desktop.witnessLines().slice(mark), expected);
        assert.doesNotMatch(desktop.log(), /touche inconnue/);
    });
});
