// Every screen of the phone application at the sizes of real phones, upright and on their side:
// each control is on screen (not pushed off it, not hidden in a scrolled-away corner), the pad
// keeps a size a finger can use, and every text reads at 4.5:1 or more against what is behind it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Fingers, SHOTS_DIR, WEB_DIR, answerAsComputer, launchPhone, rememberToken, serveStatic, until } from "./harness.mjs";

const VIEWPORTS = [
    { width: 390, height: 844 },
    { width: 844, height: 390 },
    { width: 320, height: 568 },
    { width: 568, height: 320 },
];

// A touchpad a thumb can sweep: no side shorter than this, and at least this share of the screen.
const PAD_MIN_SIDE = 140;
const PAD_MIN_SHARE = 0.25;
const CONTRAST_MIN = 4.5;

let server;
before(async () => {
    mkdirSync(SHOTS_DIR, { recursive: true });
    server = await serveStatic(WEB_DIR);
});
after(() => server.close());

// A phone that has no token, on the pairing screen.
async function pairingScreen(page) {
    await page.goto(server.url);
    await page.locator("#pairing").waitFor();
    return "#pairing";
}

// A paired phone on the pad, talking to the computer.
async function padScreen(page, sheet) {
    // The presentation tab shows only for a computer that can present.
    await answerAsComputer(page.context(), sheet === "present" ? ["present"] : null);
    await page.goto(server.url);
    await page.locator("#pad").waitFor();
    await until(async () => (await page.locator("#conn").getAttribute("data-state")) === "online", "online");
    if (sheet) {
        await page.locator(`[data-sheet="${sheet}"]`).click();
        await page.locator(`#sheet-${sheet}`).waitFor();
        // The phone's own keyboard would take half the screen: the sizes here are without it.
        await page.evaluate(() => document.activeElement?.blur());
    }
    return "#pad";
}

const SCREENS = [
    { name: "pairing", open: pairingScreen },
    { name: "pad", open: (page) => padScreen(page), pad: true },
    ...["keyboard", "media", "windows", "present", "settings"].map((sheet) => ({
        name: sheet,
        open: (page) => padScreen(page, sheet),
        pad: true,
    })),
];

// Controls of the screen that are drawn but lie outside the viewport or outside the visible part
// of a box that scrolls, whose label does not fit, or that lie over another; the list of windows
// scrolls by design and is left out.
function controlsOutOfSight(screen) {
    const { innerWidth, innerHeight } = window;
    const seen = (box, area) =>
        box.left >= area.left - 0.5 && box.right <= area.right + 0.5 && box.top >= area.top - 0.5 && box.bottom <= area.bottom + 0.5;
    const out = [];
    const controls = document.querySelector(screen).querySelectorAll("button, input, select, textarea, output");
    for (const control of controls) {
        if (control.closest("#windows-list") || control.getClientRects().length === 0) continue;
        const box = control.getBoundingClientRect();
        let visible = seen(box, { left: 0, top: 0, right: innerWidth, bottom: innerHeight });
        for (let parent = control.parentElement; parent && visible; parent = parent.parentElement) {
            const style = getComputedStyle(parent);
            if (/(auto|scroll|hidden)/.test(style.overflowX + style.overflowY)) visible = seen(box, parent.getBoundingClientRect());
        }
        // A label wider than its control is cut off, or spills over its neighbours.
        if (control.scrollWidth > control.clientWidth + 1) visible = false;
        if (!visible) out.push(`${control.outerHTML.slice(0, 60)} at ${Math.round(box.left)},${Math.round(box.top)} ${Math.round(box.width)}x${Math.round(box.height)}`);
    }
    // Controls drawn over each other take each other's touches.
    const drawn = [...controls].filter((control) => control.getClientRects().length > 0 && !control.closest("#windows-list"));
    for (const [i, one] of drawn.entries()) {
        const a = one.getBoundingClientRect();
        for (const other of drawn.slice(i + 1)) {
            const b = other.getBoundingClientRect();
            const apart = a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;
            if (!apart && !one.contains(other) && !other.contains(one)) {
                out.push(`${one.outerHTML.slice(0, 40)} over ${other.outerHTML.slice(0, 40)}`);
            }
        }
    }
    return out;
}

// The contrast of each drawn text against the colours behind it, from the computed styles: the
// text's colour over the backgrounds of its ancestors, each laid over the next, opacity included.
function textContrasts(screen) {
    const rgba = (text) => {
        const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
        return { r, g, b, a };
    };
    const over = (top, bottom) => ({
        r: top.r * top.a + bottom.r * (1 - top.a),
        g: top.g * top.a + bottom.g * (1 - top.a),
        b: top.b * top.a + bottom.b * (1 - top.a),
        a: 1,
    });
    const luminance = ({ r, g, b }) => {
        const [R, G, B] = [r, g, b].map((v) => {
            const c = v / 255;
            return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * R + 0.7152 * G + 0.0722 * B;
    };
    const behind = (element) => {
        const layers = [];
        for (let node = element; node; node = node.parentElement) layers.push(rgba(getComputedStyle(node).backgroundColor));
        return layers.reverse().reduce((below, layer) => over(layer, below), { r: 255, g: 255, b: 255, a: 1 });
    };
    const opacity = (element) => {
        let value = 1;
        for (let node = element; node; node = node.parentElement) value *= Number(getComputedStyle(node).opacity);
        return value;
    };
    const results = [];
    for (const element of document.querySelector(screen).querySelectorAll("*")) {
        const own = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
        if (!own || element.getClientRects().length === 0 || getComputedStyle(element).visibility === "hidden") continue;
        // A control that cannot be used yet is exempt, as the contrast guidelines make it.
        if (element.closest(":disabled")) continue;
        const background = behind(element);
        const colour = rgba(getComputedStyle(element).color);
        const text = over({ ...colour, a: colour.a * opacity(element) }, background);
        const [light, dark] = [luminance(text), luminance(background)].sort((a, b) => b - a);
        results.push({ text: element.textContent.trim().slice(0, 40), ratio: (light + 0.05) / (dark + 0.05) });
    }
    return results;
}

for (const viewport of VIEWPORTS) {
    const size = `${viewport.width}x${viewport.height}`;
    test(`every screen fits ${size}, with a usable pad`, async (t) => {
        const phone = await launchPhone();
        try {
            await phone.page.setViewportSize(viewport);
            await rememberToken(phone.context, server.url, "TOKEN-1", "Bureau du salon");
            for (const screen of SCREENS) {
                await t.test(screen.name, async () => {
                    const page = screen.name === "pairing" ? await phone.context.newPage() : phone.page;
                    if (page !== phone.page) {
                        await page.setViewportSize(viewport);
                        await page.addInitScript(() => localStorage.clear());
                    }
                    const selector = await screen.open(page);
                    await page.screenshot({ path: join(SHOTS_DIR, `layout-${size}-${screen.name}.png`) });
                    assert.deepEqual(await page.evaluate(controlsOutOfSight, selector), []);
                    const faint = (await page.evaluate(textContrasts, selector)).filter(({ ratio }) => ratio < CONTRAST_MIN);
                    assert.deepEqual(faint, []);
                    if (screen.pad) {
                        const pad = await page.locator("#surface").boundingBox();
                        const share = (pad.width * pad.height) / (viewport.width * viewport.height);
                        const usable = Math.min(pad.width, pad.height) >= PAD_MIN_SIDE && share >= PAD_MIN_SHARE;
                        assert.ok(usable, `pad ${Math.round(pad.width)}x${Math.round(pad.height)}`);
                    }
                    if (page !== phone.page) await page.close();
                });
            }
        } finally {
            await phone.close();
        }
    });
}

test("a drag shows on the pad while it holds the button, readable, and goes with the finger", async () => {
    const phone = await launchPhone();
    try {
        const { page } = phone;
        await rememberToken(phone.context, server.url, "TOKEN-1", "Bureau");
        await padScreen(page);
        const fingers = await Fingers.on(page);
        const pad = await page.locator("#surface").boundingBox();
        const x = pad.x + pad.width / 2;
        const y = pad.y + pad.height / 2;
        // The page tells a tap from the start of a drag by the events' own times, but lets a tap
        // go as a click when its double-tap window has passed on the page's clock. Stamped a
        // second ahead, the window closes on the page's clock a second after the tap, so a loaded
        // machine that holds an event back cannot turn the drag into two taps.
        const at = Date.now() + 1000;
        const touch = (type, points, stamp) =>
            fingers.session.send("Input.dispatchTouchEvent", {
                type,
                touchPoints: points.map(([px, py], id) => ({ x: px, y: py, id })),
                timestamp: stamp / 1000,
            });
        const sign = page.locator(".drag-sign");

        await touch("touchStart", [[x, y]], at);
        await touch("touchEnd", [], at + 60);
        await touch("touchStart", [[x, y]], at + 160);
        for (let step = 1; step <= 5; step += 1) await touch("touchMove", [[x + step * 8, y]], at + 160 + step * 16);
        await sign.waitFor();
        await page.screenshot({ path: join(SHOTS_DIR, "layout-drag.png") });
        const faint = (await page.evaluate(textContrasts, "#pad")).filter(({ ratio }) => ratio < CONTRAST_MIN);
        assert.deepEqual(faint, []);

        await touch("touchEnd", [], Math.max(Date.now(), at + 260));
        await sign.waitFor({ state: "hidden" });
        await until(async () => (await page.locator("#surface").getAttribute("data-dragging")) === null, "the pad at rest");
    } finally {
        await phone.close();
    }
});

// The phone's own keyboard takes the lower part of the screen; a browser that fits the page to
// what is left gives it this size (a phone on its side keeps about 170 px, upright about 420).
const KEYBOARD_UP = [
    { before: { width: 844, height: 390 }, viewport: { width: 844, height: 170 } },
    { before: { width: 390, height: 844 }, viewport: { width: 390, height: 420 } },
];
for (const { before: full, viewport } of KEYBOARD_UP) {
    test(`with the phone's keyboard up (${viewport.width}x${viewport.height}), a strip of keys and a usable pad`, async () => {
        const phone = await launchPhone();
        try {
            const { page } = phone;
            await page.setViewportSize(full);
            await rememberToken(phone.context, server.url, "TOKEN-1", "Bureau");
            await padScreen(page, "keyboard");
            await page.locator("#typing").focus();
            await page.setViewportSize(viewport);
            await page.screenshot({ path: join(SHOTS_DIR, `layout-${viewport.width}x${viewport.height}-typing.png`) });

            const inSight = async (selector) => {
                const box = await page.locator(selector).boundingBox();
                return box && box.y >= 0 && box.y + box.height <= viewport.height && box.x >= 0 && box.x + box.width <= viewport.width;
            };
            for (const selector of ["#typing", '[data-key="backspace"]', '[data-key="enter"]', '[data-combo="ctrl v"]']) {
                assert.ok(await inSight(selector), `${selector} in sight`);
            }
            // The keys that do not fit are one sideways swipe away, in the same strip.
            const rows = await page.locator(".keys").evaluate((keys) => new Set([...keys.children].map((key) => key.offsetTop)).size);
            assert.equal(rows, 1);
            const pad = await page.locator("#surface").boundingBox();
            assert.ok(Math.min(pad.width, pad.height) >= PAD_MIN_SIDE, `pad ${Math.round(pad.width)}x${Math.round(pad.height)}`);
        } finally {
            await phone.close();
        }
    });
}
