// The phone application in Chromium against a static copy of the built folder: the pairing
// screen and the pad, with their screenshots. Where the pad needs the computer's WebSocket, the
// test answers as the computer's protocol does.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Fingers, SHOTS_DIR, WEB_DIR, launchPhone, rememberToken, serveStatic, until } from "./harness.mjs";

let server;
before(async () => {
    mkdirSync(SHOTS_DIR, { recursive: true });
    server = await serveStatic(WEB_DIR);
});
after(() => server.close());

async function withPhone(body) {
    const phone = await launchPhone();
    try {
        await body(phone);
    } finally {
        await phone.close();
    }
}

// Plays the computer's side of "/ws": accepts the token, records every message.
// A phone that remembers TOKEN-1 for "Bureau", opened on the page, with the computer's socket
// standing in for the program.
async function pairedPhone(context, page, { busy = false } = {}) {
    await rememberToken(context, server.url, "TOKEN-1", "Bureau");
    const computer = await fakeComputerSocket(context, { token: "TOKEN-1", busy });
    await page.goto(server.url);
    return computer;
}

async function online(page) {
    await until(async () => (await page.locator("#conn").getAttribute("data-state")) === "online", "online");
}

async function fakeComputerSocket(context, { token, busy = false }) {
    const link = { received: [], socket: null };
    await context.routeWebSocket(/\/ws$/, (socket) => {
        link.socket = socket;
        socket.onMessage((text) => {
            const message = JSON.parse(text);
            link.received.push(message);
            if (message.token !== undefined) socket.send(JSON.stringify({ auth: message.token === token, busy }));
            if (message.t === "ping") socket.send(JSON.stringify({ t: "pong", i: message.i }));
        });
    });
    link.commands = () => link.received.filter(Array.isArray);
    return link;
}

test("a phone without a token sees the pairing screen with a numeric code field", async () => {
    await withPhone(async ({ context, page }) => {
        await context.route("**/api/pair/start", (route) => route.fulfill({ json: { name: "Bureau" } }));
        await page.goto(server.url);
        await page.locator("#pairing").waitFor();
        assert.equal(await page.locator("#pad").isHidden(), true);
        const field = page.locator("#pair-code");
        assert.equal(await field.getAttribute("inputmode"), "numeric");
        assert.match(await page.locator(".help").innerText(), /code affiché en haut à gauche de l’écran/);
        await field.fill("12a3");
        await field.dispatchEvent("input");
        assert.equal(await field.inputValue(), "123");
        await page.locator("#pair-submit").click();
        assert.equal(await page.locator("#pair-message").innerText(), "Le code a six chiffres.");
        await page.screenshot({ path: join(SHOTS_DIR, "pairing.png") });
    });
});

test("a paired phone gets the full-screen pad and drives the computer", async () => {
    await withPhone(async ({ context, page }) => {
        const computer = await pairedPhone(context, page);
        await page.locator("#pad").waitFor();
        await online(page);
        assert.deepEqual(computer.received[0], { token: "TOKEN-1" });
        assert.equal(await page.locator("#computer-name").innerText(), "Bureau");

        const surface = await page.locator("#surface").boundingBox();
        assert.ok(surface.height > 844 * 0.6 && surface.width > 390 * 0.9, JSON.stringify(surface));

        const fingers = await Fingers.on(page);
        const y = surface.y + surface.height / 2;
        await fingers.swipe([[100, y]], [[250, y + 30]]);
        const moves = await until(async () => {
            const commands = computer.commands();
            return commands.some((c) => c[0] === "e") && commands.filter((c) => c[0] === "m");
        }, "motion then end");
        const dx = moves.reduce((sum, m) => sum + m[1], 0);
        assert.ok(dx > 150, `pointer moved ${dx} px for 150 px of finger`);
        for (const move of moves) assert.equal(move.length, 4);
        for (let i = 1; i < moves.length; i += 1) assert.ok(moves[i][3] > moves[i - 1][3], "finger times rise");

        await fingers.tap([[200, y]]);
        await until(() => computer.commands().some((c) => c[1] === "click"), "click");
        assert.deepEqual(computer.commands().at(-1), ["a", "click", { button: "left", count: 1 }]);

        await fingers.swipe([[150, y], [230, y]], [[150, y - 120], [230, y - 120]]);
        const wheel = await until(() => computer.commands().filter((c) => c[0] === "s"), "wheel");
        assert.ok(wheel.reduce((sum, s) => sum + s[1], 0) < -120, "natural scrolling: fingers up, wheel toward the user");

        await page.screenshot({ path: join(SHOTS_DIR, "pad.png") });
    });
});

test("typed text and keys reach the computer as actions", async () => {
    await withPhone(async ({ context, page }) => {
        const computer = await pairedPhone(context, page);
        await online(page);
        await page.locator('[data-sheet="keyboard"]').click();
        await page.keyboard.type("Ça été");
        await page.keyboard.press("Backspace");
        await page.keyboard.press("Enter");
        await page.locator('[data-mod="ctrl"]').click();
        await page.locator('[data-key="left"]').click();
        await page.locator('[data-combo="ctrl v"]').click();
        await until(() => computer.commands().length >= 10, "typing");
        const typed = computer.commands().filter((c) => c[1] === "text").map((c) => c[2].text).join("");
        assert.equal(typed, "Ça été");
        assert.deepEqual(computer.commands().slice(-4), [
            ["a", "key", { keys: ["backspace"] }],
            ["a", "key", { keys: ["enter"] }],
            ["a", "key", { keys: ["ctrl", "left"] }],
            ["a", "key", { keys: ["ctrl", "v"] }],
        ]);
        await page.screenshot({ path: join(SHOTS_DIR, "keyboard.png") });
    });
});

test("a key of the panel starts the text field afresh, and an empty field shows its hint", async () => {
    await withPhone(async ({ context, page }) => {
        const computer = await pairedPhone(context, page);
        await online(page);
        await page.locator('[data-sheet="keyboard"]').click();
        const hint = page.locator(".typing-hint");
        assert.ok(await hint.isVisible(), "an empty field says what it is for");
        await page.keyboard.type("abc");
        assert.ok(!(await hint.isVisible()), "the hint gives way to the text");
        await page.locator('[data-key="backspace"]').click();
        assert.equal(await page.locator("#typing").inputValue(), "\u200B");
        assert.ok(await hint.isVisible());
        await page.keyboard.type("d");
        await until(() => computer.commands().length >= 5, "typing");
        assert.deepEqual(computer.commands().slice(-2), [
            ["a", "key", { keys: ["backspace"] }],
            ["a", "text", { text: "d" }],
        ]);
    });
});

test("another phone driving shows the banner, and taking control asks for it", async () => {
    await withPhone(async ({ context, page }) => {
        const computer = await pairedPhone(context, page, { busy: true });
        await page.locator("#banner").waitFor();
        assert.match(await page.locator("#banner-text").innerText(), /Un autre téléphone pilote/);
        await page.screenshot({ path: join(SHOTS_DIR, "busy.png") });
        await page.locator("#take").click();
        await until(() => computer.received.some((m) => m.t === "take"), "take");
        computer.socket.send(JSON.stringify({ t: "free" }));
        await page.locator("#banner").waitFor({ state: "hidden" });
        computer.socket.send(JSON.stringify({ t: "kicked" }));
        await page.locator("#pairing").waitFor();
        assert.equal(await page.locator("#pair-title").innerText(), "Déconnecté");
        assert.match(await page.locator("#pair-notice").innerText(), /déconnecté depuis l’ordinateur/);
        const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("sorvanel.tokens")));
        assert.deepEqual(Object.values(stored), [{ token: "", name: "Bureau", away: "kicked" }]);
    });
});

test("a token the computer refuses is forgotten, and the phone says so without asking for a code", async () => {
    await withPhone(async ({ context, page }) => {
        const pairingCalls = [];
        page.on("request", (request) => request.url().includes("/api/pair/") && pairingCalls.push(request.url()));
        await rememberToken(context, server.url, "OLD", "Bureau");
        await fakeComputerSocket(context, { token: "OTHER" });
        await page.goto(server.url);
        await page.locator("#pairing").waitFor();
        assert.equal(await page.locator("#pair-title").innerText(), "Déconnecté");
        assert.match(await page.locator("#pair-notice").innerText(), /ne reconnaît plus ce téléphone/);
        assert.deepEqual(pairingCalls, []);
        await page.locator("#pair-restart").click();
        await until(() => pairingCalls.some((url) => url.endsWith("/api/pair/start")), "a code asked for on request");
        assert.equal(await page.locator("#pair-code").isVisible(), true);
    });
});

// The built folder as the published page on HTTPS, answered by the browser's own request
// routing: nothing leaves the machine.
const PUBLISHED = "https://sorvanel.test";

async function publishedPage(context) {
    await context.route(`${PUBLISHED}/**`, async (route) => {
        const path = new URL(route.request().url()).pathname;
        const answer = await fetch(server.url + path);
        route.fulfill({ status: answer.status, headers: Object.fromEntries(answer.headers), body: Buffer.from(await answer.arrayBuffer()) });
    });
}

test("the published page opened by hand asks for the QR code; the QR link turns it to pairing", async () => {
    await withPhone(async ({ context, page }) => {
        await publishedPage(context);
        await page.goto(`${PUBLISHED}/`);
        await page.locator("#scan").waitFor();
        assert.equal(await page.locator("#pairing").isHidden(), true);
        await page.screenshot({ path: join(SHOTS_DIR, "scan.png") });

        // A broker address on a closed loopback port: the page may try it, and reaches nothing.
        const link = new URLSearchParams({ k: "A".repeat(43), f: "B".repeat(22), n: "Bureau", l: "10.0.0.2:8765", b: "ws://127.0.0.1:9/mqtt" });
        await page.goto(`${PUBLISHED}/#${link}`);
        await page.locator("#pairing").waitFor();
        assert.equal(await page.locator("#scan").isHidden(), true);
        assert.equal(await page.locator("#pair-name").innerText(), "Bureau");
        assert.equal(new URL(page.url()).hash, "");
    });
});
