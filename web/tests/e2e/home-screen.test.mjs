// The page on its way to the home screen, in Chromium against a static copy of the built folder:
// the card that guides the user there (the browser's own prompt where it has one, three drawn
// steps elsewhere; never from the icon, never again after "Ne plus afficher"), and the service
// worker that keeps the application on a secure page, serves what is published now, keeps
// nothing but the application's files, and is not asked for on a plain-HTTP page; and the screen
// of a computer that does not answer, which also tells when the phone has no network.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { APP_FILES } from "../../src/offline/app-files.js";
import { SHOTS_DIR, WEB_DIR, launchPhone, rememberToken, serveStatic, until } from "./harness.mjs";

const IPHONE =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1";
const VIEWPORTS = [
    [390, 844],
    [844, 390],
    [320, 568],
];

let server;
before(async () => {
    mkdirSync(SHOTS_DIR, { recursive: true });
    server = await serveStatic(WEB_DIR);
});
after(() => server.close());

async function withPhone(options, body) {
    const phone = await launchPhone(options);
    try {
        await body(phone);
    } finally {
        await phone.close();
    }
}

// Safari has no install prompt of its own: Chromium's is held back before the page hears of it.
async function asIphone({ context, page }) {
    await context.addInitScript(() =>
        window.addEventListener("beforeinstallprompt", (event) => event.stopImmediatePropagation(), true),
    );
    const devtools = await context.newCDPSession(page);
    await devtools.send("Emulation.setUserAgentOverride", { userAgent: IPHONE, platform: "iPhone" });
}

async function started(page) {
    await page.locator("#pairing").waitFor();
}

const leaving = [
    { button: "install-later", back: true },
    { button: "install-never", back: false },
];
for (const { button, back } of leaving) {
    test(`in a Safari tab the card shows three drawn steps on every screen size; "${button}" ${back ? "lasts this visit" : "is for good"}`, async () => {
        await withPhone({ installGuide: true }, async (phone) => {
            await asIphone(phone);
            const { page } = phone;
            await page.goto(server.url);
            await started(page);
            const card = page.locator("#install-guide");
            assert.ok(await card.isVisible());
            const steps = page.locator("#install-steps li");
            assert.equal(await steps.count(), 3);
            assert.equal(await page.locator("#install-steps li svg").count(), 3);
            assert.match(await steps.nth(0).innerText(), /Partager/);
            assert.match(await steps.nth(1).innerText(), /Sur l’écran d’accueil/);
            assert.equal(await page.locator("#install-now").isHidden(), true);
            for (const [width, height] of VIEWPORTS) {
                await page.setViewportSize({ width, height });
                const box = await card.boundingBox();
                assert.ok(box.y >= 0 && box.y + box.height <= height && box.x >= 0 && box.x + box.width <= width, `${width}x${height}`);
                const scrolls = await card.evaluate((element) => element.scrollHeight > element.clientHeight);
                assert.equal(scrolls, false, `every step in view at ${width}x${height}`);
                for (const id of ["install-later", "install-never"]) assert.ok(await page.locator(`#${id}`).isVisible(), id);
                if (back) await page.screenshot({ path: join(SHOTS_DIR, `install-guide-${width}x${height}.png`) });
            }
            await page.locator(`#${button}`).click();
            assert.equal(await card.isHidden(), true);
            await page.reload();
            await started(page);
            assert.equal(await card.isVisible(), back);
        });
    });
}

// What a page opened from its icon sees, here when its address asks for it; the machine has no
// home screen to start it from.
const fromTheIcon = [
    {
        name: "an iPhone's icon (navigator.standalone)",
        iphone: true,
        launch: () => {
            if (location.search === "?icon") Object.defineProperty(Navigator.prototype, "standalone", { get: () => true });
        },
    },
    {
        name: "an Android icon (display-mode standalone)",
        iphone: false,
        launch: () => {
            if (location.search !== "?icon") return;
            const real = window.matchMedia.bind(window);
            window.matchMedia = (query) => (query === "(display-mode: standalone)" ? { matches: true, media: query } : real(query));
        },
    },
];
for (const { name, iphone, launch } of fromTheIcon) {
    test(`opened from ${name}, the page offers no card, and later tabs neither`, async () => {
        await withPhone({ installGuide: true }, async (phone) => {
            if (iphone) await asIphone(phone);
            await phone.context.addInitScript(launch);
            const card = phone.page.locator("#install-guide");
            await phone.page.goto(`${server.url}/?icon`);
            await started(phone.page);
            // Chromium's own prompt, when it comes, must not bring the card either.
            await phone.page.waitForTimeout(1000);
            assert.equal(await card.isHidden(), true);
            await phone.page.goto(server.url);
            await started(phone.page);
            assert.equal(await card.isHidden(), true);
        });
    });
}

// Headless Chromium has nobody to answer its prompt and soon offers it again: only the call to it
// is checked.
test("where the browser offers its own prompt, the card asks for one touch and opens that prompt", async () => {
    await withPhone({ installGuide: true }, async ({ context, page }) => {
        await context.addInitScript(() =>
            window.addEventListener(
                "beforeinstallprompt",
                (event) => {
                    const prompt = event.prompt.bind(event);
                    event.prompt = () => {
                        window.sorvanelPrompted = true;
                        return prompt();
                    };
                },
                true,
            ),
        );
        await page.goto(server.url);
        const install = page.locator("#install-now");
        await install.waitFor();
        assert.equal(await page.locator("#install-steps").isHidden(), true);
        await install.click();
        assert.equal(await page.evaluate(() => window.sorvanelPrompted), true);
    });
});

async function workerReady(page) {
    await page.evaluate(() => navigator.serviceWorker.ready);
    await until(() => page.evaluate(() => Boolean(navigator.serviceWorker.controller)), "the page under its worker");
}

test("a secure page keeps the application, runs what is published now, and keeps nothing else", async () => {
    const site = mkdtempSync(join(tmpdir(), "sorvanel-published-"));
    cpSync(WEB_DIR, site, { recursive: true });
    const published = await serveStatic(site);
    try {
        await withPhone({}, async ({ context, page }) => {
            await page.goto(published.url);
            await started(page);
            await workerReady(page);

            const index = join(site, "index.html");
            writeFileSync(index, readFileSync(index, "utf8").replace("<title>Sorvanel</title>", "<title>Sorvanel 2</title>"));
            await page.reload();
            await started(page);
            assert.equal(await page.title(), "Sorvanel 2", "the published version, not the kept one");

            await published.close();
            await context.setOffline(true);
            await page.reload();
            await started(page);
            assert.equal(await page.title(), "Sorvanel 2", "the kept copy is the latest one seen");

            const kept = await page.evaluate(async () => {
                const urls = [];
                for (const name of await caches.keys()) {
                    for (const request of await (await caches.open(name)).keys()) urls.push(request.url);
                }
                return urls;
            });
            const files = kept.map((url) => new URL(url).pathname.slice(1)).sort();
            assert.deepEqual(files, [...APP_FILES].sort(), "no API answer, no /ws, nothing but the application");
        });
    } finally {
        await published.close();
        rmSync(site, { recursive: true, force: true });
    }
});

const TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript",
    ".css": "text/css",
    ".png": "image/png",
    ".webmanifest": "application/manifest+json",
};

// A name that is not a loopback address is not a secure context over plain HTTP, as the address
// of a computer on the Wi-Fi is not; the browser fetches it from the built folder, on no network.
test("a plain-HTTP page of the local network asks for no worker and works without one", async () => {
    await withPhone({}, async ({ context, page }) => {
        await context.route("http://bureau.lan/**", (route) => {
            const path = new URL(route.request().url()).pathname.slice(1) || "index.html";
            if (!APP_FILES.includes(path) && path !== "sw.js") return route.fulfill({ status: 404, body: "" });
            const body = readFileSync(join(WEB_DIR, path));
            return route.fulfill({ status: 200, contentType: TYPES[extname(path)], body });
        });
        const errors = [];
        page.on("pageerror", (error) => errors.push(error.message));
        const asked = [];
        page.on("request", (request) => asked.push(new URL(request.url()).pathname));
        await page.goto("http://bureau.lan/");
        await started(page);
        assert.equal(await page.evaluate(() => isSecureContext), false);
        await page.waitForTimeout(500);
        assert.deepEqual(errors, []);
        assert.ok(!asked.includes("/sw.js"), "the worker was never fetched");
    });
});

// No computer behind the static copy: the pad's socket is refused, as when the program is not
// running, and the phone's own network comes and goes under the browser's emulation.
test("the screen of a computer that does not answer names it, and tells when the phone has no network", async () => {
    await withPhone({}, async ({ context, page }) => {
        await rememberToken(context, server.url, "TOKEN-1", "Bureau");
        await page.goto(server.url);
        await page.locator("#offline").waitFor();
        assert.equal(await page.locator("#offline-title").innerText(), "Bureau ne répond pas — lance Sorvanel sur l'ordinateur");
        const note = page.locator("#offline-network");
        const noteFollows = () =>
            until(async () => (await note.isVisible()) === !(await page.evaluate(() => navigator.onLine)), "the note following the network");
        await noteFollows();
        await context.setOffline(true);
        await note.waitFor();
        await noteFollows();
        await context.setOffline(false);
        await noteFollows();

        // The pad stays within reach, for its settings or another computer.
        await page.locator("#offline-pad").click();
        assert.equal(await page.locator("#offline").isHidden(), true);
        assert.ok(await page.locator('[data-sheet="settings"]').isVisible());
    });
});
