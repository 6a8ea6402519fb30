// Steps of the pairing tests against the real program, whatever the path to it.
import assert from "node:assert/strict";
import { until } from "../harness.mjs";

// The phone sizes where the pairing screen must fit: a common phone and the smallest one.
export const PHONE_SIZES = [
    { width: 390, height: 844 },
    { width: 320, height: 568 },
];

// Another six digits than the code shown.
export function wrongCode(code) {
    return String((Number(code) + 1) % 1000000).padStart(6, "0");
}

// Every element of `selectors` is shown whole inside the phone's window.
export async function fitsOnScreen(page, selectors) {
    const { width, height } = page.viewportSize();
    for (const selector of selectors) {
        for (const element of await page.locator(selector).all()) {
            const box = await element.boundingBox();
            assert.ok(box, `${selector} shown at ${width}x${height}`);
            const inside = box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height;
            assert.ok(inside, `${selector} inside ${width}x${height}: ${JSON.stringify(box)}`);
        }
    }
}

// No pairing code shows on the computer's screen for a few seconds: a phone sent away draws none
// over the windows of the person who took the computer back.
export async function codeNeverShown(computer, ms = 3000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
        assert.deepEqual(await computer.titles("CODE SORVANEL "), [], "a code on the computer's screen");
        await new Promise((done) => setTimeout(done, 100));
    }
}

// Pairs through the local routes with the code the overlay shows, as the pairing screen would;
// returns the token.
export async function pairWithShownCode(desktop) {
    await fetch(`${desktop.url}/api/pair/start`, { method: "POST" });
    const code = await until(() => desktop.shownCode(), "a code on the overlay");
    const answer = await fetch(`${desktop.url}/api/pair/confirm`, { method: "POST", body: JSON.stringify({ code }) });
    const { token } = await answer.json();
    assert.ok(token, "paired");
    return token;
}
