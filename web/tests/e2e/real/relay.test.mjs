// The phone application through the relay against the real program: a mosquitto of the test's
// own (plain MQTT for the program, MQTT over WebSocket for the browser), the page served from a
// static copy of the built folder as the published one is, and the program on an X server of its
// own. The phone opens the QR link, pairs with the code the overlay shows, moves the pointer and
// types; the program is killed and started again, and the phone comes back by itself. Pairing
// through the relay counts its tries, renews a code that ran out, and after a disconnection waits
// for the user before asking for a code.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import mqtt from "mqtt";
import { Box, DH_G, DOWN, UP, fingerprintOfPublic, modPow, roomOf, unb64u } from "../../../src/relay/crypto.js";
import { NOT_VERIFIED } from "../../../src/net/relay-pairing.js";
import { Fingers, SHOTS_DIR, WEB_DIR, launchPhone, serveStatic, until } from "../harness.mjs";
import { Desktop } from "./desktop.mjs";
import { Mosquitto } from "./mosquitto.mjs";
import { noteOnline, online, pointerMovedBy, pointerSettles, slowSwipe } from "./pad-steps.mjs";
import { CODE_LIFE_MS, NO_TRIES_LEFT, RENEWED, triesLeftText } from "../../../src/core/pairing-flow.js";
import { codeNeverShown, wrongCode } from "./pairing-steps.mjs";
import { codeOnScreen, qrLink as linkOf, relayConnections } from "./relay-steps.mjs";

const BINARY = process.env.SORVANEL_BINARY;
const PROBE = process.env.SORVANEL_X11_PROBE;

let broker;
let site;
let desktop;
let phone;

before(async () => {
    assert.ok(BINARY && PROBE, "SORVANEL_BINARY and SORVANEL_X11_PROBE name the program and the witness window");
    mkdirSync(SHOTS_DIR, { recursive: true });
    broker = await Mosquitto.start();
    site = await serveStatic(WEB_DIR);
    desktop = await startDesktop();
});

after(async () => {
    await phone?.close();
    await desktop?.stop();
    await site?.close();
    await broker?.stop();
});

const qrLink = (computer) => linkOf(computer, { broker, site });

const shot = (page, name) => page.screenshot({ path: join(SHOTS_DIR, name) });

// `pageCheck`: the program checks the page at app_url, as it does by default.
async function startDesktop({ pageCheck = false } = {}) {
    const config = { relays: [broker.row], relays_phone: [broker.webSocketUrl], app_url: `${site.url}/` };
    if (!pageCheck) config.app_check = false;
    const computer = await Desktop.start({ binary: BINARY, probe: PROBE, config });
    await until(() => /relais connecte : 127\.0\.0\.1/.test(computer.log()), "the program on the broker");
    return computer;
}

// What the computer sends under the room box (key exchanges and "rekey"), read off the broker
// as anyone holding the QR code could, and the session id of every phone message (in the clear
// in its nonce) with whether it was a key exchange (under the room box) or a session message.
async function watchRoom(key) {
    const keyBytes = unb64u(key);
    const box = new Box(keyBytes);
    const seen = [];
    const up = [];
    const room = roomOf(keyBytes);
    const client = mqtt.connect(`mqtt://127.0.0.1:${broker.tcpPort}`, { protocolVersion: 4 });
    await new Promise((done) => client.on("connect", done));
    await client.subscribeAsync([`sorvanel/${room}/down`, `sorvanel/${room}/up`]);
    client.on("message", (topic, payload) => {
        const bytes = new Uint8Array(payload);
        if (topic.endsWith("/up")) {
            up.push({ sid: Buffer.from(bytes.subarray(0, 8)).toString("hex"), exchange: Boolean(box.open(UP, bytes)) });
            return;
        }
        const opened = box.open(DOWN, bytes);
        if (opened) seen.push(JSON.parse(new TextDecoder().decode(opened.plaintext)));
    });
    return { seen, up, close: () => client.endAsync() };
}

// The phone drives through a session that the program answered a key exchange for after the
// rekey: it sends only its token there until the program accepts it, so a second session message
// means it has moved.
function drivesNewSession(room, since) {
    const answered = room.seen.slice(since).filter((message) => message.t === "dh").map((message) => message.to);
    return answered.some((sid) => room.up.filter((sent) => sent.sid === sid && !sent.exchange).length >= 2);
}

async function storedComputer(page) {
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("sorvanel.computers"))) ?? "{}");
    return stored.computers?.find((computer) => computer.id === stored.current);
}

test("the QR link pairs through the relay; the pad moves the pointer, types accented text and turns a slide", async (t) => {
    const link = await qrLink(desktop);
    phone = await launchPhone();
    await noteOnline(phone.context);
    phone.fingers = await Fingers.on(phone.page);
    const { page } = phone;

    await page.goto(link.url);
    await page.locator("#pairing").waitFor();
    assert.equal(new URL(page.url()).hash, "", "the link's secrets leave the address bar");
    await until(async () => (await page.locator("#pair-message").innerText()) === "Le code est affiché sur l’ordinateur.", "a code asked for through the relay");
    assert.equal(await page.locator("#pair-name").innerText(), link.name);
    await shot(page, "relay-pairing.png");

    const code = await codeOnScreen(desktop);
    await page.locator("#pair-code").pressSequentially(code);
    const readyMs = await online(page);
    t.diagnostic(`page load to usable pad through the relay: ${Math.round(readyMs)} ms (pairing included)`);
    assert.equal(await page.locator("#conn-text").innerText(), "Connecté · relais");
    const stored = await storedComputer(page);
    assert.equal(stored.key, link.key);
    assert.match(stored.token, /^[A-Za-z0-9_-]{32}$/);
    assert.match(desktop.log(), /telephone appaire/);

    await desktop.xdotool("mousemove", "400", "300");
    const start = await pointerSettles(desktop);
    const expected = await slowSwipe(phone, { dx: 80, dy: 40 });
    await pointerMovedBy(desktop, start, expected);

    const mark = desktop.witnessLines().length;
    await desktop.xdotool("windowactivate", "--sync", desktop.witnessId);
    await page.locator('[data-sheet="keyboard"]').click();
    await page.keyboard.type("Ça été");
    const typed = ["key Ç", "key a", "key  ", "key é", "key t", "key é"];
    await until(() => desktop.witnessLines().length - mark >= typed.length, "every key").catch(() => {});
    assert.deepEqual(desktop.witnessLines().slice(mark), typed);
    await shot(page, "relay-pad.png");

    // The program says through the relay that it can present.
    await page.locator('[data-sheet="present"]').click();
    const slide = desktop.witnessLines().length;
    await page.locator('[data-slide="next"]').click();
    await until(() => desktop.witnessLines().length > slide, "the slide key").catch(() => {});
    assert.deepEqual(desktop.witnessLines().slice(slide), ["key Next"]);
});

test("a link whose fingerprint is not the computer's is refused in words, and no code is asked for", async () => {
    const link = await qrLink(desktop);
    const impostor = new URL(link.url);
    const fragment = new URLSearchParams(impostor.hash.slice(1));
    fragment.set("f", fingerprintOfPublic(modPow(DH_G, 12345n)));
    impostor.hash = fragment.toString();
    const stranger = await launchPhone();
    try {
        await stranger.page.goto(impostor.toString());
        await stranger.page.locator("#pairing").waitFor();
        await until(async () => (await stranger.page.locator("#pair-message").innerText()) === NOT_VERIFIED, "the refusal", 300);
        assert.equal(await desktop.shownCode(), null, "the computer was never asked for a code");
    } finally {
        await stranger.close();
    }
});

test("after the program restarts it asks for a new key exchange, and the phone comes back with its token", async () => {
    assert.ok(phone, "the phone paired in the test before");
    const { page } = phone;
    const { key } = await qrLink(desktop);
    const tokenBefore = (await storedComputer(page)).token;
    await page.locator('[data-sheet="keyboard"]').click();
    const room = await watchRoom(key);
    try {
        const connected = relayConnections(desktop);
        await desktop.restartProgram();
        await until(() => relayConnections(desktop) > connected, "the restarted program on the broker");
        await until(() => room.seen.some((message) => message.t === "rekey"), "a rekey from the restarted program", 300);
        const rekeyedAt = room.seen.findIndex((message) => message.t === "rekey");
        await until(() => drivesNewSession(room, rekeyedAt), "the phone on a new session", 300);
        await until(() => page.evaluate(() => document.getElementById("conn").dataset.state === "online"), "the pad online");
    } finally {
        await room.close();
    }
    assert.equal(await page.locator("#pairing").isHidden(), true, "no new pairing was asked of the user");
    assert.equal((await storedComputer(page)).token, tokenBefore);
    assert.ok(room.seen.some((message) => message.t === "dh"), "a new key exchange after the rekey");

    await desktop.xdotool("mousemove", "500", "400");
    const start = await pointerSettles(desktop);
    const expected = await slowSwipe(phone, { dx: -60, dy: 30 });
    await pointerMovedBy(desktop, start, expected);
});

test("opened without the link, as from the home screen icon, the page finds the computer and drives it", async (t) => {
    assert.ok(phone, "the phone paired in the tests before");
    const { page } = phone;
    await page.goto(`${site.url}/`);
    const readyMs = await online(page);
    t.diagnostic(`page load to usable pad through the relay with a stored token: ${Math.round(readyMs)} ms`);
    assert.equal(await page.locator("#conn-text").innerText(), "Connecté · relais");
    await desktop.xdotool("mousemove", "400", "300");
    const start = await pointerSettles(desktop);
    const expected = await slowSwipe(phone, { dx: 40, dy: -40 });
    await pointerMovedBy(desktop, start, expected);
});

test("two computers are remembered; the phone switches between them and forgets one", async () => {
    assert.ok(phone, "the phone paired with the first computer in the tests before");
    const { page } = phone;
    const second = await startDesktop();
    try {
        const link = await qrLink(second);
        await page.goto(link.url);
        await page.locator("#pairing").waitFor();
        // Asked for a code, the phone can still go back to the computer it knows.
        const offered = page.locator("#pair-computers-list li:not(.active)");
        assert.equal(await offered.getByRole("button", { name: "Utiliser" }).count(), 1);
        await page.locator("#pair-code").pressSequentially(await codeOnScreen(second));
        await page.locator("#pad").waitFor();
        await until(async () => (await page.locator("#conn-text").innerText()) === "Connecté · relais", "the second computer driven");
        assert.equal(await page.locator("#computer-name").innerText(), link.name);

        await page.locator('[data-sheet="settings"]').click();
        const rows = page.locator("#computers-list li");
        assert.equal(await rows.count(), 2);
        await shot(page, "relay-computers.png");
        await page.locator("#computers-list li:not(.active)").getByRole("button", { name: "Utiliser" }).click();
        await until(async () => (await page.locator("#conn").getAttribute("data-state")) === "online", "the first computer driven again");
        assert.equal(await page.locator("#pairing").isHidden(), true, "the first computer still knows this phone");

        // Only the computer in use moves: the second one's pointer stays where it is.
        await page.locator('[data-sheet="settings"]').click();
        await desktop.xdotool("mousemove", "400", "300");
        await second.xdotool("mousemove", "400", "300");
        const start = await pointerSettles(desktop);
        const expected = await slowSwipe(phone, { dx: 50, dy: 50 });
        await pointerMovedBy(desktop, start, expected);
        assert.deepEqual(await second.pointer(), { x: 400, y: 300 });

        await page.locator('[data-sheet="settings"]').click();
        // Forgetting asks first, in the page; "Annuler" keeps the computer.
        const other = page.locator("#computers-list li:not(.active)");
        await other.getByRole("button", { name: "Oublier" }).click();
        await other.locator(".confirm").getByRole("button", { name: "Annuler" }).click();
        assert.equal(await rows.count(), 2, "nothing forgotten without a yes");
        await other.getByRole("button", { name: "Oublier" }).click();
        await other.locator(".confirm").getByRole("button", { name: "Oublier" }).click();
        await until(async () => (await rows.count()) === 1, "the second computer forgotten");
        const stored = await page.evaluate(() => localStorage.getItem("sorvanel.computers"));
        assert.ok(!stored.includes(link.key), "its key left the phone");
        assert.equal(await page.locator("#conn").getAttribute("data-state"), "online");
    } finally {
        await second.stop();
    }
});

test("a phone disconnected from the computer says so, and asks for no code until its user does", async () => {
    assert.ok(phone, "the phone paired with the first computer in the tests before");
    const { page } = phone;
    await until(async () => (await page.locator("#conn").getAttribute("data-state")) === "online", "the pad online");
    await desktop.xdotool("key", "ctrl+alt+x");
    await page.locator("#pairing").waitFor();
    assert.equal(await page.locator("#pair-title").innerText(), "Déconnecté");
    assert.match(await page.locator("#pair-notice").innerText(), /déconnecté depuis l’ordinateur/);
    await codeNeverShown(desktop);
    // Loaded again, as a phone's browser does with a tab it had put to sleep.
    await page.reload();
    await page.locator("#pair-restart").waitFor();
    await codeNeverShown(desktop, 2000);

    await page.locator("#pair-restart").click();
    await page.locator("#pair-code").pressSequentially(await codeOnScreen(desktop, page));
    await until(async () => (await page.locator("#conn").getAttribute("data-state")) === "online", "paired again");
});

test("the program's page check takes the served copy of the built folder for the published application", async () => {
    const computer = await startDesktop({ pageCheck: true });
    try {
        const online = `page du telephone ${site.url}/ : en ligne`;
        await until(() => computer.log().includes(online), "the page check's verdict", 300);
        assert.ok(!computer.log().includes("INJOIGNABLE"));
    } finally {
        await computer.stop();
    }
});

test("a code past its life through the relay: the phone says so and a new one shows by itself", async () => {
    const latecomer = await launchPhone();
    const { page } = latecomer;
    try {
        // The phone's clock only: the program keeps its own, real one.
        await page.clock.install();
        await page.goto((await qrLink(desktop)).url);
        await until(async () => (await page.locator("#pair-message").innerText()) === "Le code est affiché sur l’ordinateur.", "a code asked for", 300);
        const first = await codeOnScreen(desktop, page);
        // The program draws at most one code every 2 s; a request sooner would keep this one.
        await new Promise((done) => setTimeout(done, 2500));
        await page.clock.fastForward(CODE_LIFE_MS);
        await until(async () => (await page.locator("#pair-message").innerText()) === RENEWED, "the code renewed", 300);
        const second = await until(async () => {
            const shown = await desktop.shownCode();
            return shown !== first && shown;
        }, "a new code on the overlay");
        await page.locator("#pair-code").pressSequentially(second);
        await until(async () => (await page.locator("#conn").getAttribute("data-state")) === "online", "paired with the new code", 300);
    } finally {
        await latecomer.close();
    }
});

// Locks the first computer's relay pairing: it comes last of those on that computer.
test("ten wrong codes through the relay lock relay pairing, and the phone says so in words", async () => {
    const stranger = await launchPhone();
    const { page } = stranger;
    const message = () => page.locator("#pair-message").innerText();
    // Each opening is a new relay session, and the computer counts at most five tries per session.
    try {
        const link = await qrLink(desktop);
        for (let session = 0; session < 3; session += 1) {
            if (session === 0) await page.goto(link.url);
            else await page.reload();
            await page.locator("#pairing").waitFor();
            await until(async () => (await message()) === "Le code est affiché sur l’ordinateur.", "a code asked for", 300);
            const code = await codeOnScreen(desktop, page);
            const tries = session < 2 ? 5 : 1;
            for (let i = 0; i < tries; i += 1) {
                await page.locator("#pair-code").pressSequentially(wrongCode(code));
                await until(async () => (await message()) !== "Vérification…", "the computer's answer", 300);
                const left = 4 - i;
                if (session < 2) assert.equal(await page.locator("#pair-tries").innerText(), left ? triesLeftText(left) : NO_TRIES_LEFT);
            }
            assert.equal(await page.locator("#pair-code").isDisabled(), true, "no try invited once none can succeed");
        }
        assert.match(await message(), /Trop de codes faux par internet : l’appairage par internet est bloqué 15 minutes/);
        assert.match(desktop.log(), /10 codes faux par internet : appairage internet bloque 15 min/);
        await shot(page, "relay-locked.png");
    } finally {
        await stranger.close();
    }
});
