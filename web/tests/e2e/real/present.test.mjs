// The presentation tab against the real program on an X server of its own: the tab shows for a
// program that announces it and not for an older one, the laser pad moves the spot where the
// same swipe would move the pointer while the pointer stays, the spot goes once the finger has
// lifted, the air pointer moves it by the phone's turning, the phone's screen stays on while the
// tab is shown, and the slide buttons reach the focused window as the keys the program chose.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Fingers, SHOTS_DIR, answerAsComputer, launchPhone, rememberToken, until } from "../harness.mjs";
import { pairWithShownCode } from "./pairing-steps.mjs";
import { Desktop } from "./desktop.mjs";
import { padCentre, slowSwipe } from "./pad-steps.mjs";

const BINARY = process.env.SORVANEL_BINARY;
const PROBE = process.env.SORVANEL_X11_PROBE;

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

async function onlinePhone({ olderProgram = false } = {}) {
    const phone = await launchPhone();
    // An older program answers the token without saying what it offers.
    if (olderProgram) await answerAsComputer(phone.context);
    await rememberToken(phone.context, desktop.url, token, "");
    await phone.page.goto(desktop.url);
    await until(async () => (await phone.page.locator("#conn").getAttribute("data-state")) === "online", "online");
    phone.fingers = await Fingers.on(phone.page);
    return phone;
}

// The spot's window on the computer's screen, centre and size; null when none shows. The spot
// may go between two questions to the X server: xdotool then fails, and the answer is none.
async function spotOnScreen() {
    try {
        const [id] = (await desktop.xdotool("search", "--onlyvisible", "--name", "^SORVANEL LASER$")).split("\n");
        const shell = await desktop.xdotool("getwindowgeometry", "--shell", id);
        const value = (name) => Number(new RegExp(`${name}=(-?\\d+)`).exec(shell)[1]);
        return { x: value("X") + value("WIDTH") / 2, y: value("Y") + value("HEIGHT") / 2, size: value("WIDTH") };
    } catch {
        return null;
    }
}

async function spotAtRest() {
    let last = null;
    return until(async () => {
        await new Promise((done) => setTimeout(done, 150));
        const now = await spotOnScreen();
        const still = now && last && now.x === last.x && now.y === last.y;
        last = now;
        return still && now;
    }, "the spot at rest");
}

test("an older program shows no presentation tab", async () => {
    const phone = await onlinePhone({ olderProgram: true });
    try {
        assert.equal(await phone.page.locator('[data-sheet="present"]').isVisible(), false);
        assert.equal(await phone.page.locator('[data-sheet="settings"]').isVisible(), true);
    } finally {
        await phone.close();
    }
});

test("the laser moves a spot where the pointer would go, the pointer stays, and the slides turn", async () => {
    const phone = await onlinePhone();
    const { page } = phone;
    try {
        await page.locator('[data-sheet="present"]').click();
        await page.locator("#sheet-present").waitFor();
        await page.screenshot({ path: join(SHOTS_DIR, "present-tab.png") });

        // The phone's screen stays on while the tab is shown, and only then.
        const awake = () => page.locator("#sheet-present").evaluate((sheet) => sheet.hasAttribute("data-awake"));
        await until(awake, "the screen kept on");

        // The spot of the settings: bigger than by default, and of the colour chosen.
        await page.locator('[data-sheet="settings"]').click();
        await until(async () => !(await awake()), "the screen let go");
        await page.locator("#spot-size").fill("40");
        await page.locator('[data-sheet="present"]').click();
        await until(awake, "the screen kept on again");

        const start = await desktop.pointer();
        const expected = await slowSwipe(phone, { dx: 120, dy: -60, steps: 12, stepMs: 40, pad: "#laser-pad" });
        const spot = await spotAtRest();
        assert.equal(spot.size, 40, "the spot of the settings");
        assert.ok(
            Math.abs(spot.x - start.x - expected.x) <= 2 && Math.abs(spot.y - start.y - expected.y) <= 2,
            `spot moved by ${spot.x - start.x},${spot.y - start.y}; expected ${expected.x.toFixed(1)},${expected.y.toFixed(1)}`,
        );
        assert.deepEqual(await desktop.pointer(), start, "the pointer did not move");
        assert.equal(await desktop.focusedWindow(), desktop.witnessId, "the slide show keeps the keyboard");
        // The computer's screen with the spot over the window that has the focus.
        await promisify(execFile)("import", ["-window", "root", join(SHOTS_DIR, "present-spot.png")], { env: desktop.env });
        await until(async () => (await spotOnScreen()) === null, "the spot gone after the lift");

        // The air pointer: a finger holds the spot up while the phone turns right.
        await page.locator("#air-pointer").check();
        const centre = await padCentre(page, "#laser-pad");
        const finger = [{ x: centre.x, y: centre.y, id: 0 }];
        await phone.fingers.session.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: finger });
        const shown = await until(() => spotOnScreen(), "the spot under a held finger");
        await page.evaluate(() => {
            for (let i = 0; i < 10; i += 1) {
                window.dispatchEvent(
                    new DeviceMotionEvent("devicemotion", { rotationRate: { alpha: -20, beta: 0, gamma: 0 }, interval: 16 }),
                );
            }
        });
        // Ten turns of 20°/s for 16 ms: 3.2° to the right, 25 px a degree.
        const turned = await until(async () => {
            const now = await spotOnScreen();
            return now && Math.abs(now.x - shown.x - 80) <= 2 && now;
        }, "the spot turned with the phone");
        assert.equal(turned.y, shown.y);
        await page.screenshot({ path: join(SHOTS_DIR, "present-air.png") });
        await phone.fingers.session.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
        await until(async () => (await spotOnScreen()) === null, "the spot gone after the lift");

        const mark = desktop.witnessLines().length;
        for (const step of ["next", "prev", "start", "black", "end"]) await page.locator(`[data-slide="${step}"]`).click();
        const expectedKeys = ["key Next", "key Prior", "key F5", "key b", "key Escape"];
        await until(() => desktop.witnessLines().length >= mark + expectedKeys.length, "the slide keys").catch(() => {});
        assert.deepEqual(desktop.witnessLines().slice(mark), expectedKeys);
        // Started, then ended: the chronometer holds what the show lasted.
        assert.match(await page.locator("#present-chrono").textContent(), /^00:0\d$/);
        assert.match(await page.locator("#present-time").textContent(), /^\d\d:\d\d$/);
        assert.doesNotMatch(desktop.log(), /ws erreur/);
    } finally {
        await phone.close();
    }
});
