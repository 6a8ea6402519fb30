// Shared pieces of the browser tests: Debian's Chromium as a phone (touch, mobile viewport,
// fresh profile), a static server for a copy of the built folder, and real touch input.
import { chromium } from "playwright-core";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { DISMISSED_KEY } from "../../src/ui/install-guide.js";

export const WEB_DIR = process.env.SORVANEL_WEB_DIR ?? resolve("../build/web");
export const SHOTS_DIR = process.env.SORVANEL_SHOTS_DIR ?? join(tmpdir(), "sorvanel-web-screenshots");

const MIME = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript",
    ".css": "text/css",
    ".png": "image/png",
    ".json": "application/json",
    ".webmanifest": "application/manifest+json",
    ".svg": "image/svg+xml",
};

// Serves `folder` on `host` (loopback by default) as the computer would, with no API behind it;
// on `port` when given, so that a site stopped in a test can come back at the same address.
export async function serveStatic(folder, host = "127.0.0.1", port = 0) {
    const root = resolve(folder);
    const server = createServer((request, response) => {
        const path = new URL(request.url, "http://x").pathname;
        const file = normalize(join(root, path === "/" ? "index.html" : path));
        let body = null;
        try {
            if (file.startsWith(root + sep) && statSync(file).isFile()) body = readFileSync(file);
        } catch {
            body = null;
        }
        if (!body) {
            response.writeHead(404, { "Content-Type": "application/json; charset=utf-8" });
            response.end('{"error": "introuvable"}');
            return;
        }
        response.writeHead(200, { "Content-Type": MIME[extname(file)] ?? "application/octet-stream" });
        response.end(body);
    });
    await new Promise((done) => server.listen(port, host, done));
    return { url: `http://${host}:${server.address().port}`, close: () => new Promise((done) => server.close(done)) };
}

// Polls `check` every 50 ms until it gives something truthy, and returns that.
export async function until(check, what, tries = 100) {
    for (let i = 0; i < tries; i += 1) {
        const value = await check();
        if (value) return value;
        await new Promise((done) => setTimeout(done, 50));
    }
    throw new Error(`never happened: ${what}`);
}

// A phone-sized Chromium with touch, in a profile of its own that is removed on close. Unless
// `installGuide`, the phone has dismissed the card that offers the home screen, as most users
// soon have: it would cover the buttons that the tests touch. `executablePath` may name a wrapper
// that starts Chromium elsewhere, in a network namespace of its own for example.
export async function launchPhone({ installGuide = false, executablePath = "/usr/bin/chromium" } = {}) {
    const profile = mkdtempSync(join(tmpdir(), "sorvanel-chromium-"));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath,
        headless: true,
        args: [
            "--no-sandbox",
            "--disable-gpu",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--no-first-run",
        ],
        viewport: { width: 390, height: 844 },
        deviceScaleFactor: 2,
        hasTouch: true,
        isMobile: true,
        locale: "fr-FR",
    });
    if (!installGuide) {
        await context.addInitScript((key) => {
            try {
                localStorage.setItem(key, "1");
            } catch {
                // A page without storage (about:blank) has no card either.
            }
        }, DISMISSED_KEY);
    }
    const page = context.pages()[0] ?? (await context.newPage());
    return {
        context,
        page,
        close: async () => {
            await context.close();
            rmSync(profile, { recursive: true, force: true });
        },
    };
}

// Stores a token for the computer at `url` before the page loads, as a paired phone has.
export async function rememberToken(context, url, token, name) {
    const host = new URL(url).host;
    await context.addInitScript(
        ([key, value]) => localStorage.setItem(key, value),
        ["sorvanel.tokens", JSON.stringify({ [host]: { token, name } })],
    );
}

// Real touch input through the DevTools protocol: each step is a list of fingers [x, y].
export class Fingers {
    constructor(session) {
        this.session = session;
    }

    static async on(page) {
        return new Fingers(await page.context().newCDPSession(page));
    }

    // Each event carries its own time, and leaves no earlier than that time, so the finger's
    // pace is the same whether the page reads event times or the clock.
    async #send(type, points, at) {
        const early = at - Date.now();
        if (early > 0) await new Promise((done) => setTimeout(done, early));
        const touchPoints = points.map(([x, y], id) => ({ x, y, id }));
        await this.session.send("Input.dispatchTouchEvent", { type, touchPoints, timestamp: at / 1000 });
    }

    // Fingers land on `from`, go to `to` in `steps` moves `stepMs` apart, and lift.
    async swipe(from, to, { steps = 10, stepMs = 16 } = {}) {
        let at = Date.now();
        await this.#send("touchStart", from, at);
        for (let i = 1; i <= steps; i += 1) {
            at += stepMs;
            const points = from.map(([x, y], f) => [x + ((to[f][0] - x) * i) / steps, y + ((to[f][1] - y) * i) / steps]);
            await this.#send("touchMove", points, at);
        }
        await this.#send("touchEnd", [], at + stepMs);
    }

    async tap(points) {
        const at = Date.now();
        await this.#send("touchStart", points, at);
        await this.#send("touchEnd", [], at + 60);
    }
}

// The computer's side of "/ws" for a page served without the program: it takes any token and
// answers pings, so the pad is online. Without `capabilities` it answers as a program that has
// nothing beyond the first version's commands.
export function answerAsComputer(context, capabilities = null) {
    return context.routeWebSocket(/\/ws$/, (socket) => {
        socket.onMessage((text) => {
            const message = JSON.parse(text);
            const caps = capabilities ? { caps: capabilities } : {};
            if (message.token !== undefined) socket.send(JSON.stringify({ auth: true, busy: false, ...caps }));
            if (message.t === "ping") socket.send(JSON.stringify({ t: "pong", i: message.i }));
        });
    });
}
