// The published page opened from its icon while its computer cannot be reached, against the real
// program through a mosquitto of the test's own, the page served from a static copy of the built
// folder as the published one is. The phone pairs once; later it opens the page without network,
// then while both the site and the program are gone. The page comes from its service worker,
// names the computer that does not answer, keeps trying, and drives the computer once it is back.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Fingers, SHOTS_DIR, WEB_DIR, launchPhone, serveStatic, until } from "../harness.mjs";
import { Desktop } from "./desktop.mjs";
import { Mosquitto } from "./mosquitto.mjs";
import { pointerMovedBy, pointerSettles, slowSwipe } from "./pad-steps.mjs";
import { codeOnScreen, qrLink, relayConnections } from "./relay-steps.mjs";

const BINARY = process.env.SORVANEL_BINARY;
const PROBE = process.env.SORVANEL_X11_PROBE;
const VIEWPORTS = [
    [390, 844],
    [844, 390],
    [320, 568],
];
// Polls of 50 ms: the phone retries with growing delays, a few seconds apart at most.
const PATIENCE = 600;

let broker;
let site;
let desktop;
let phone;
let link;

before(async () => {
    assert.ok(BINARY && PROBE, "SORVANEL_BINARY and SORVANEL_X11_PROBE name the program and the witness window");
    mkdirSync(SHOTS_DIR, { recursive: true });
    broker = await Mosquitto.start();
    site = await serveStatic(WEB_DIR);
    const config = { relays: [broker.row], relays_phone: [broker.webSocketUrl], app_check: false, app_url: `${site.url}/` };
    desktop = await Desktop.start({ binary: BINARY, probe: PROBE, config });
    await until(() => relayConnections(desktop) > 0, "the program on the broker");
    phone = await pairedPhone();
});

after(async () => {
    await phone?.close();
    await desktop?.stop();
    await site?.close();
    await broker?.stop();
});

// The page writes down every state of its link, on every load, so that the test sees the tries
// that come and go between two of its polls.
function noteStates(context) {
    return context.addInitScript(() => {
        window.sorvanelStates = [];
        new MutationObserver(() => {
            const state = document.getElementById("conn")?.dataset.state;
            if (state !== window.sorvanelStates.at(-1)) window.sorvanelStates.push(state);
        }).observe(document, { subtree: true, attributes: true, attributeFilter: ["data-state"] });
    });
}

async function pairedPhone() {
    link = await qrLink(desktop, { broker, site });
    const paired = await launchPhone();
    await noteStates(paired.context);
    paired.fingers = await Fingers.on(paired.page);
    const { page } = paired;
    await page.goto(link.url);
    await page.locator("#pairing").waitFor();
    await page.locator("#pair-code").pressSequentially(await codeOnScreen(desktop, page));
    await onlineAgain(page);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await until(() => page.evaluate(() => Boolean(navigator.serviceWorker.controller)), "the page under its worker");
    return paired;
}

async function onlineAgain(page) {
    await until(async () => (await page.locator("#conn").getAttribute("data-state")) === "online", "the pad online", PATIENCE);
}

// The screen names the computer, and the page has failed, tried again and failed again.
async function saysTheComputerIsAway(page) {
    const screen = page.locator("#offline");
    await screen.waitFor({ timeout: 20000 });
    assert.equal(await page.locator("#offline-title").innerText(), `${link.name} ne répond pas — lance Sorvanel sur l'ordinateur`);
    assert.match(await page.locator("#offline-retry").innerText(), /^Nouvel essai/);
    await until(
        () => page.evaluate(() => window.sorvanelStates.filter((state) => state === "offline").length >= 2),
        "a second try that failed",
        PATIENCE,
    );
}

async function drives() {
    await desktop.xdotool("mousemove", "400", "300");
    const start = await pointerSettles(desktop);
    const expected = await slowSwipe(phone, { dx: 60, dy: 30 });
    await pointerMovedBy(desktop, start, expected);
}

test("opened from its icon without network, the page says which computer does not answer, fits the screen, and drives it once the network is back", async () => {
    const { context, page } = phone;
    await context.setOffline(true);
    await page.goto(`${site.url}/`);
    await saysTheComputerIsAway(page);
    // Without network the screen says so too: its fullest form.
    for (const [width, height] of VIEWPORTS) {
        await page.setViewportSize({ width, height });
        for (const id of ["offline-title", "offline-retry", "offline-network", "offline-pad"]) {
            const box = await page.locator(`#${id}`).boundingBox();
            assert.ok(box && box.y >= 0 && box.y + box.height <= height && box.x >= 0 && box.x + box.width <= width, `${id} at ${width}x${height}`);
        }
        await page.screenshot({ path: join(SHOTS_DIR, `offline-${width}x${height}.png`) });
    }
    await page.setViewportSize({ width: 390, height: 844 });

    await context.setOffline(false);
    await onlineAgain(page);
    assert.equal(await page.locator("#offline").isHidden(), true);
    await drives();
});

test("with the site and the program both gone, the icon still opens the application, which finds the computer when Sorvanel starts", async () => {
    const { page } = phone;
    const port = Number(new URL(site.url).port);
    await site.close();
    await desktop.stopProgram();
    await page.goto(`${site.url}/`);
    await saysTheComputerIsAway(page);

    const connected = relayConnections(desktop);
    await desktop.startProgram();
    await until(() => relayConnections(desktop) > connected, "the started program on the broker", PATIENCE);
    await onlineAgain(page);
    assert.equal(await page.locator("#offline").isHidden(), true);
    await drives();

    site = await serveStatic(WEB_DIR, "127.0.0.1", port);
    await page.reload();
    await onlineAgain(page);
});
