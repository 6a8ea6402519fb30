// The phone application against the real program on loopback, on an X server of its own:
// pairing with the code the overlay shows, the pad moving and clicking the X pointer, accented
// text and keys, the window switcher, forgetting the computer, two phones taking control from
// each other, the computer's hotkey disconnecting every phone, the tries left on a code and a code
// that runs out.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { gzipSync } from "node:zlib";
import { CODE_LIFE_MS, NO_TRIES_LEFT, RENEWED, SAME_CODE_WITHIN_MS } from "../../../src/core/pairing-flow.js";
import { Fingers, SHOTS_DIR, launchPhone, rememberToken, until } from "../harness.mjs";
import { Desktop, WITNESS_TITLE } from "./desktop.mjs";
import { noteOnline, online, padCentre, pointerMovedBy, pointerSettles, slowSwipe } from "./pad-steps.mjs";
import { PHONE_SIZES, codeNeverShown, fitsOnScreen, wrongCode } from "./pairing-steps.mjs";
import { SCROLL_UNITS_PER_PX } from "../../../src/core/tunables.js";

const BINARY = process.env.SORVANEL_BINARY;
const PROBE = process.env.SORVANEL_X11_PROBE;

let desktop;
// Codes already typed: the overlay can still show one for a moment after it was used.
const usedCodes = new Set();
const tokens = [];

before(async () => {
    assert.ok(BINARY && PROBE, "SORVANEL_BINARY and SORVANEL_X11_PROBE name the program and the witness window");
    mkdirSync(SHOTS_DIR, { recursive: true });
    desktop = await Desktop.start({ binary: BINARY, probe: PROBE });
});

after(async () => {
    await desktop?.stop();
});

const shot = (page, name) => page.screenshot({ path: join(SHOTS_DIR, name) });

async function storedToken(page) {
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("sorvanel.tokens"))) ?? "{}");
    return stored[new URL(desktop.url).host]?.token;
}

async function withPhones(count, body) {
    const phones = [];
    try {
        for (let i = 0; i < count; i += 1) phones.push(await launchPhone());
        for (const phone of phones) {
            await noteOnline(phone.context);
            phone.fingers = await Fingers.on(phone.page);
        }
        await body(...phones);
    } finally {
        for (const phone of phones) await phone.close();
    }
}

// A phone that was paired before: its token is in its storage when the page loads.
async function openPaired(phone, token) {
    await rememberToken(phone.context, desktop.url, token, "");
    await phone.page.goto(desktop.url);
    return online(phone.page);
}

// Waits for a code on the overlay that was not typed yet. The computer draws a new code at most
// every 2 s, so a phone that asked just after another one was paired asks again, as a user would.
async function newCodeOnScreen(page) {
    let askedAt = Date.now();
    return until(async () => {
        const code = await desktop.shownCode();
        if (code && !usedCodes.has(code)) return code;
        if (Date.now() - askedAt > 2500) {
            askedAt = Date.now();
            await page.locator("#pair-again").click();
        }
        return null;
    }, "a new code on the overlay", 200);
}

async function pairThroughScreen(phone) {
    await phone.page.goto(desktop.url);
    await phone.page.locator("#pairing").waitFor();
    const code = await newCodeOnScreen(phone.page);
    usedCodes.add(code);
    await phone.page.locator("#pair-code").pressSequentially(code);
    await online(phone.page);
    const token = await storedToken(phone.page);
    tokens.push(token);
    return token;
}

function witnessSince(mark) {
    return desktop.witnessLines().slice(mark);
}

function bundleBytes() {
    const folder = join(dirname(BINARY), "web");
    return ["index.html", "app.js", "app.css"]
        .map((file) => gzipSync(readFileSync(join(folder, file)), { level: 9 }).length)
        .reduce((sum, size) => sum + size, 0);
}

test("a phone pairs with the code the overlay shows, after a wrong one is refused", async () => {
    await withPhones(1, async (phone) => {
        const { page } = phone;
        await page.goto(desktop.url);
        await page.locator("#pairing").waitFor();
        const code = await newCodeOnScreen(page);
        assert.equal(await page.locator("#pair-message").innerText(), "Le code est affiché sur l’ordinateur.");
        await shot(page, "live-pairing.png");

        await page.locator("#pair-code").pressSequentially(wrongCode(code));
        await until(async () => (await page.locator("#pair-message").innerText()) === "Code incorrect", "refusal");
        assert.equal(await page.locator("#pair-code").inputValue(), "");

        usedCodes.add(code);
        await page.locator("#pair-code").pressSequentially(code);
        await online(page);
        const token = await storedToken(page);
        assert.match(token, /^[A-Za-z0-9_-]{32}$/);
        tokens.push(token);
        const { name } = await (await fetch(`${desktop.url}/api/ping`)).json();
        assert.equal(await page.locator("#computer-name").innerText(), name);
        assert.match(desktop.log(), /telephone appaire/);
        await until(async () => (await desktop.shownCode()) === null, "the overlay closing once the code is used");
        assert.equal(await desktop.focusedWindow(), desktop.witnessId, "the keyboard stays with the user's window");
    });
});

test("with a stored token the pad drives at once: a swipe moves the X pointer, a tap clicks", async (t) => {
    await withPhones(1, async (phone) => {
        const firstMs = await openPaired(phone, tokens[0]);
        await phone.page.reload();
        const againMs = await online(phone.page);
        const load = `${Math.round(firstMs)} ms in a fresh browser, ${Math.round(againMs)} ms reloaded`;
        t.diagnostic(`page load to usable pad: ${load}; bundle gzip -9: ${bundleBytes()} bytes`);

        await desktop.xdotool("mousemove", "400", "300");
        const start = await pointerSettles(desktop);
        const expected = await slowSwipe(phone, { dx: 80, dy: 40 });
        await pointerMovedBy(desktop, start, expected);
        await shot(phone.page, "live-touchpad.png");

        const mark = desktop.witnessLines().length;
        const resting = await pointerSettles(desktop);
        const centre = await padCentre(phone.page);
        await phone.fingers.tap([[centre.x, centre.y]]);
        await until(() => witnessSince(mark).includes("release 1"), "a click in the witness window");
        assert.deepEqual(witnessSince(mark), ["press 1", "release 1"]);
        assert.deepEqual(await desktop.pointer(), resting);
    });
});

// Wheel notches of one X button (4 away from the user, 5 toward) that the witness window saw
// since mark, once no more come.
async function notchesAtRest(mark, button) {
    const count = () => witnessSince(mark).filter((line) => line === `press ${button}`).length;
    let last = -1;
    return until(async () => {
        await new Promise((done) => setTimeout(done, 400));
        const now = count();
        const still = now === last;
        last = now;
        return still && { notches: now };
    }, "the wheel at rest").then(({ notches }) => notches);
}

test("a two-finger flick glides on after the fingers lift, and a touch stops it without a click", async () => {
    await withPhones(1, async (phone) => {
        await openPaired(phone, tokens[0]);
        const { x, y } = await padCentre(phone.page);
        // Two fingers thrown 240 px up the pad in 160 ms: with natural scrolling the wheel turns
        // toward the user, and the fingers alone make 240 px of wheel units.
        const flick = () =>
            phone.fingers.swipe(
                [[x - 30, y + 120], [x + 30, y + 120]],
                [[x - 30, y - 120], [x + 30, y - 120]],
                { steps: 10, stepMs: 16 },
            );
        const byFingers = (240 * SCROLL_UNITS_PER_PX) / 120;

        let mark = desktop.witnessLines().length;
        await flick();
        const glided = await notchesAtRest(mark, 5);
        assert.ok(glided > byFingers + 5, `${glided} notches for ${byFingers} of the fingers' own`);
        assert.ok(!witnessSince(mark).includes("press 4"));

        mark = desktop.witnessLines().length;
        await flick();
        await phone.fingers.tap([[x, y]]);
        const stopped = await notchesAtRest(mark, 5);
        assert.ok(stopped < glided, `${stopped} notches once stopped, ${glided} for a whole glide`);
        assert.ok(!witnessSince(mark).includes("press 1"), "the touch that stopped the glide clicked");
    });
});

test("accented text and the keys panel reach the focused window", async () => {
    await withPhones(1, async (phone) => {
        const { page } = phone;
        await openPaired(phone, tokens[0]);
        const mark = desktop.witnessLines().length;
        await page.locator('[data-sheet="keyboard"]').click();
        await page.keyboard.type("Ça été");
        await page.locator('[data-key="backspace"]').click();
        await page.locator('[data-mod="ctrl"]').click();
        await page.locator('[data-key="left"]').click();
        const expected = ["key Ç", "key a", "key  ", "key é", "key t", "key é", "key BackSpace", "key ctrl+Left"];
        await until(() => witnessSince(mark).length >= expected.length, "every key").catch(() => {});
        assert.deepEqual(witnessSince(mark), expected);
        await shot(page, "live-keys.png");
    });
});

test("the window switcher lists the computer's windows and minimises and raises one", async () => {
    await withPhones(1, async (phone) => {
        const { page } = phone;
        await openPaired(phone, tokens[0]);
        await page.locator('[data-sheet="windows"]').click();
        const row = page.locator("#windows-list li").filter({ hasText: WITNESS_TITLE });
        await row.waitFor();
        await shot(page, "live-windows.png");

        await row.getByRole("button", { name: "Réduire" }).click();
        await until(async () => (await row.getAttribute("class"))?.includes("minimized"), "the window minimised");
        await row.locator(".what").click();
        await until(
            async () => (await row.getAttribute("class")) === "active",
            "the window in front again, no longer minimised",
        );
    });
});

test("forgetting the computer is asked first in the page, and then asks the computer for no code", async () => {
    await withPhones(1, async (phone) => {
        const { page } = phone;
        const dialogs = [];
        page.on("dialog", (dialog) => {
            dialogs.push(dialog.type());
            dialog.dismiss();
        });
        await openPaired(phone, tokens[0]);
        await page.locator('[data-sheet="settings"]').click();
        const question = page.locator("#sheet-settings .confirm");
        for (const size of PHONE_SIZES) {
            await page.setViewportSize(size);
            await page.locator("#forget").click();
            await fitsOnScreen(page, ["#sheet-settings .confirm p", "#sheet-settings .confirm button"]);
            await shot(page, `live-forget-${size.width}x${size.height}.png`);
            await question.getByRole("button", { name: "Annuler" }).click();
            assert.equal(await question.count(), 0);
            assert.equal(await storedToken(page), tokens[0], "nothing forgotten without a yes");
        }

        await page.locator("#forget").click();
        await question.getByRole("button", { name: "Oublier" }).click();
        await page.locator("#pairing").waitFor();
        assert.equal(await page.locator("#pair-title").innerText(), "Déconnecté");
        assert.equal(await page.locator("#pair-notice").innerText(), "Ce téléphone a oublié cet ordinateur.");
        assert.ok(!(await storedToken(page)), "the token left the phone");
        await codeNeverShown(desktop);
        assert.deepEqual(dialogs, [], "no browser dialog");
    });
});

test("a second phone is told the computer is busy and takes control", async () => {
    await withPhones(2, async (first, second) => {
        await openPaired(first, tokens[0]);
        await pairThroughScreen(second);
        await first.page.locator("#banner").waitFor();
        assert.equal(await first.page.locator("#banner-text").innerText(), "Un autre téléphone a pris la main.");

        await first.page.locator("#take").click();
        await first.page.locator("#banner").waitFor({ state: "hidden" });
        await second.page.locator("#banner").waitFor();

        await second.page.reload();
        await online(second.page);
        await second.page.locator("#banner").waitFor();
        const told = await second.page.locator("#banner-text").innerText();
        assert.equal(told, "Un autre téléphone pilote cet ordinateur.");
        await second.page.locator("#take").click();
        await second.page.locator("#banner").waitFor({ state: "hidden" });
        await first.page.locator("#banner").waitFor();

        // Only the phone in control moves the pointer: the first one's swipe is dropped.
        await desktop.xdotool("mousemove", "400", "300");
        const start = await pointerSettles(desktop);
        await slowSwipe(first, { dx: -60, dy: 0, steps: 6 });
        const expected = await slowSwipe(second, { dx: 0, dy: 60 });
        await pointerMovedBy(desktop, start, expected);
    });
});

test("Ctrl+Alt+X on the computer disconnects every phone, and no code shows until one asks", async () => {
    await withPhones(2, async (first, second) => {
        await openPaired(first, tokens[0]);
        await openPaired(second, tokens[1]);
        await desktop.xdotool("key", "ctrl+alt+x");

        for (const { page } of [first, second]) {
            await page.locator("#pairing").waitFor();
            assert.equal(await page.locator("#pair-title").innerText(), "Déconnecté");
            assert.match(await page.locator("#pair-notice").innerText(), /déconnecté depuis l’ordinateur/);
            assert.equal(await page.locator("#pair-code").isVisible(), false);
        }
        await until(
            async () => (await desktop.titles("SORVANEL ")).includes("SORVANEL TÉLÉPHONE DÉCONNECTÉ"),
            "the toast on the computer's screen",
        );
        assert.match(desktop.log(), /telephones deconnectes depuis l'ordinateur \(2\)/);
        for (const token of tokens) {
            const answer = await fetch(`${desktop.url}/api/check`, { headers: { "X-Token": token } });
            assert.equal(answer.status, 401);
        }

        await codeNeverShown(desktop);
        for (const size of PHONE_SIZES) {
            await first.page.setViewportSize(size);
            await fitsOnScreen(first.page, ["#pair-title", "#pair-notice", "#pair-restart"]);
            await shot(first.page, `live-disconnected-${size.width}x${size.height}.png`);
        }
        await first.page.locator("#pair-restart").click();
        const code = await newCodeOnScreen(first.page);
        usedCodes.add(code);
    });
});

// After every phone was disconnected: these pair phones of their own.
test("each wrong code shows the tries left; after the fifth none is invited, and a new code pairs", async () => {
    await withPhones(1, async ({ page }) => {
        await page.goto(desktop.url);
        const code = await newCodeOnScreen(page);
        // The phone asked for it before it showed.
        const askedBy = Date.now();
        usedCodes.add(code);
        const tries = page.locator("#pair-tries");
        for (const left of ["4 essais restants", "3 essais restants", "2 essais restants", "1 essai restant"]) {
            await page.locator("#pair-code").pressSequentially(wrongCode(code));
            await until(async () => (await tries.isVisible()) && (await tries.innerText()) === left, left);
            assert.equal(await page.locator("#pair-message").innerText(), "Code incorrect");
        }
        await page.locator("#pair-code").pressSequentially(wrongCode(code));
        await until(async () => (await tries.innerText()) === NO_TRIES_LEFT, "no try left");
        assert.equal(await page.locator("#pair-code").isDisabled(), true);
        assert.equal(await page.locator("#pair-submit").isDisabled(), true);
        await until(async () => (await desktop.shownCode()) === null, "the spent code off the computer's screen");
        for (const size of PHONE_SIZES) {
            await page.setViewportSize(size);
            await fitsOnScreen(page, ["#pair-code", "#pair-message", "#pair-tries", "#pair-again"]);
            await shot(page, `live-pairing-spent-${size.width}x${size.height}.png`);
        }

        // Asked again this soon, the phone must take the computer's code for the one it spent
        // (another phone may keep it on the screen): a user asks a few seconds later.
        await new Promise((done) => setTimeout(done, Math.max(0, askedBy + SAME_CODE_WITHIN_MS - Date.now())));
        await page.locator("#pair-again").click();
        const fresh = await newCodeOnScreen(page);
        usedCodes.add(fresh);
        assert.equal(await tries.isHidden(), true, "a new code brings all its tries");
        await page.locator("#pair-code").pressSequentially(fresh);
        await online(page);
    });
});

test("a code past its life is not offered for typing: the phone says so and a new one shows by itself", async () => {
    await withPhones(1, async ({ page }) => {
        // The phone's clock only: the program keeps its own, real one.
        await page.clock.install();
        await page.goto(desktop.url);
        const first = await newCodeOnScreen(page);
        usedCodes.add(first);
        // The program draws at most one code every 2 s; a request sooner would keep this one.
        await new Promise((done) => setTimeout(done, 2500));
        await page.clock.fastForward(CODE_LIFE_MS);
        await until(async () => (await page.locator("#pair-message").innerText()) === RENEWED, "the code renewed");
        const second = await until(async () => {
            const shown = await desktop.shownCode();
            return shown !== first && shown;
        }, "a new code on the overlay");
        usedCodes.add(second);
        await page.locator("#pair-code").pressSequentially(second);
        await online(page);
    });
});
