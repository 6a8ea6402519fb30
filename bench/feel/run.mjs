#!/usr/bin/env node
// The benchmark of feel: finger gestures replayed as real touches into the phone page in Chromium,
// over the local WebSocket and over the relay, each behind the network shaper on every profile,
// with the program's smoother on and off; the X pointer is recorded a thousand times a second and
// compared with the ideal path. Writes results.json, a table and plots into the output folder.
//
//   node bench/feel/run.mjs --build build [--out docs/feel] [--profiles wifi,4g,4g-lossless,4g-bad]
//                           [--paths local,relay] [--smoother on,off] [--seed 1]
//
// Run it from the repository root under scripts/offline (loopback only). The direct link needs
// network namespaces and runs with --paths direct inside bench/shaper/shaped-network (see
// bench/feel/README.md).
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { launchPhone, rememberToken, serveStatic, until } from "../../web/tests/e2e/harness.mjs";
import { Desktop, freePort } from "../../web/tests/e2e/real/desktop.mjs";
import { Mosquitto } from "../../web/tests/e2e/real/mosquitto.mjs";
import { noteOnline, online, padCentre, pointerSettles } from "../../web/tests/e2e/real/pad-steps.mjs";
import { codeOnScreen, qrLink, relayConnections } from "../../web/tests/e2e/real/relay-steps.mjs";
import { startTcpShaper } from "../shaper/tcp-shaper.mjs";
import { gestures } from "./gestures.mjs";
import { idealPath, recordPointerEvents, takePointerEvents } from "./ideal.mjs";
import { endError, measure } from "./metrics.mjs";
import { writeReport } from "./report.mjs";

const { values: options } = parseArgs({
    options: {
        build: { type: "string", default: "build" },
        out: { type: "string", default: "docs/feel" },
        profiles: { type: "string", default: "wifi,4g,4g-lossless,4g-bad" },
        paths: { type: "string", default: process.env.SORVANEL_PHONE_NETNS_PID ? "direct" : "local,relay" },
        smoother: { type: "string", default: "on,off" },
        seed: { type: "string", default: "1" },
    },
});
const list = (text) => text.split(",").filter(Boolean);
const build = resolve(options.build);
const seed = Number(options.seed);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The gestures at 60 Hz, and the circle again at 120 Hz, as a recent phone's screen samples it.
const GESTURES = [
    ...gestures(60, seed).map((gesture) => ({ ...gesture, hz: 60 })),
    ...gestures(120, seed)
        .filter((gesture) => gesture.name === "cercle")
        .map((gesture) => ({ ...gesture, name: "cercle 120 Hz", hz: 120 })),
];

// The X pointer, recorded until stopped: [{ t, x, y }] on the wall clock.
async function recordPointer(desktop) {
    const child = spawn(join(build, "bench/pointer_trace"), [], { env: desktop.env, stdio: ["ignore", "pipe", "pipe"] });
    const samples = [];
    let pending = "";
    child.stdout.on("data", (chunk) => {
        pending += chunk;
        const lines = pending.split("\n");
        pending = lines.pop();
        for (const line of lines) {
            const [t, x, y] = line.split(" ").map(Number);
            samples.push({ t, x, y });
        }
    });
    let errors = "";
    child.stderr.on("data", (chunk) => (errors += chunk));
    await until(() => errors.includes("ready"), "the pointer recorder");
    return {
        samples,
        stop: () =>
            new Promise((done) => {
                child.on("exit", done);
                child.kill("SIGTERM");
            }),
    };
}

// The pointer counts as having arrived once it has not moved for longer than any stall of the
// networks modelled (300 ms, or a resend behind one).
const REST_MS = 1200;

async function restingFor(recorder, ms) {
    const since = Date.now();
    await until(
        () => Date.now() - Math.max(since, recorder.samples.at(-1)?.t ?? 0) > ms,
        "the pointer at rest",
        200,
    );
}

// Sends the trace's touches into the page, each when the page would get it, with its finger time.
// The touches are not awaited one by one: the browser acknowledges each only once its frame has
// handled it, and waiting for that would hold the next touch back. They still arrive in order.
// Returns the wall time of finger time 0 and how late the latest touch left.
async function play(page, session, events) {
    const centre = await padCentre(page);
    const startedAt = Date.now() + 100;
    const sent = [];
    let lateMs = 0;
    for (const event of events) {
        const early = startedAt + event.deliverAt - Date.now();
        if (early > 0) await sleep(early);
        lateMs = Math.max(lateMs, Date.now() - startedAt - event.deliverAt);
        const touchPoints = event.points.map(([x, y], id) => ({ x: centre.x + x, y: centre.y + y, id }));
        sent.push(
            session.send("Input.dispatchTouchEvent", {
                type: event.type,
                touchPoints,
                timestamp: (startedAt + event.at) / 1000,
            }),
        );
    }
    await Promise.all(sent);
    return { startedAt, lateMs };
}

// The quality word the page shows, with the delay and spread it shows when touched.
async function qualityShown(page) {
    const quality = page.locator("#quality");
    if (!(await quality.isVisible())) return "";
    if (!(await quality.innerText()).includes("délai")) await quality.click();
    return (await quality.innerText()).trim();
}

// Plays every gesture on a page that is online, and measures each. `program` gathers every
// gesture since the program started, when it had no fraction of a pixel left over: the end error
// is judged over all of them.
async function playAll(desktop, page, program) {
    const session = await page.context().newCDPSession(page);
    const results = [];
    for (const gesture of GESTURES) {
        await desktop.xdotool("mousemove", String(gesture.from.x), String(gesture.from.y));
        const from = await pointerSettles(desktop);
        const recorder = await recordPointer(desktop);
        await takePointerEvents(page);
        const { startedAt, lateMs } = await play(page, session, gesture.events);
        await restingFor(recorder, REST_MS);
        await recorder.stop();
        // Motion that comes after the rest, behind a longer stall, is still this gesture's: the
        // next one starts by placing the pointer, which would wipe it out unseen.
        await sleep(400);
        const settled = await desktop.pointer();
        const last = recorder.samples.at(-1) ?? from;
        const movedLate = settled.x !== last.x || settled.y !== last.y;
        if (movedLate) recorder.samples.push({ t: Date.now(), x: settled.x, y: settled.y });
        const ideal = idealPath(await takePointerEvents(page), startedAt);
        const measured = measure({ ideal, startedAt, pointer: recorder.samples, from });
        program.push({ moved: measured.moved, total: ideal.total });
        Object.assign(measured, endError(program));
        const tenth = (ms) => Math.round(ms * 10) / 10;
        // The circles' pointer paths are kept for the plots; the rest is in the figures.
        const circle = gesture.name.startsWith("cercle");
        const pointer = circle ? recorder.samples.map((s) => ({ ...s, t: tenth(s.t - startedAt) })) : [];
        const idealSteps = circle ? ideal.steps.map(({ at, x, y }) => ({ at: tenth(at), x: tenth(x), y: tenth(y) })) : [];
        results.push({
            gesture: gesture.name,
            hz: gesture.hz,
            ...measured,
            pointer,
            ideal: idealSteps,
            total: ideal.total,
            from,
            sendLateMs: lateMs,
            pageDelayMs: await pageDelay(page),
            movedLate,
        });
    }
    results.quality = await qualityShown(page);
    return results;
}

// The network the phone's path crosses: on loopback a TCP shaper in front of what the phone
// connects to; inside shaped-network (the direct link) the router's IP shaper for everything.
const namespaces = process.env.SORVANEL_PHONE_NETNS_PID
    ? {
          host: process.env.SORVANEL_COMPUTER_ADDRESS,
          browser: resolve("bench/feel/phone-chromium"),
          // The router's shaper, started in its namespace for one profile; resolves once it shapes.
          async shape(profile) {
              const child = spawn(
                  "nsenter",
                  ["-t", process.env.SORVANEL_ROUTER_NETNS_PID, "-n", "--", process.execPath, "bench/shaper/udp-shaper.mjs",
                   "--tun-pipe", join(build, "bench/tun_pipe"), "--profile", profile, "--seed", String(seed)],
                  { stdio: ["ignore", "pipe", "inherit"] },
              );
              let said = "";
              child.stdout.on("data", (chunk) => (said += chunk));
              await until(() => said.includes("shaping"), "the router's shaper", 200);
              return () =>
                  new Promise((done) => {
                      child.on("exit", done);
                      child.kill("SIGTERM");
                  });
          },
      }
    : null;

async function main() {
    const out = resolve(options.out);
    mkdirSync(out, { recursive: true });
    const host = namespaces?.host ?? "127.0.0.1";
    // A broker that sends small messages at once, as one tuned for interactive traffic does.
    const broker = await Mosquitto.start({ host, noDelay: true });
    const site = await serveStatic(join(build, "web"), host);
    // On loopback the computer's own link to the broker is a home connection's.
    const computerLink = namespaces
        ? null
        : await startTcpShaper({ target: `127.0.0.1:${broker.tcpPort}`, profile: "wifi", seed });
    const config = (lissage) => ({
        relays: [computerLink ? ["127.0.0.1", computerLink.port, "tcp", "", false] : broker.row],
        relays_phone: [broker.webSocketUrl],
        app_url: `${site.url}/`,
        app_check: false,
        lissage,
    });
    const desktop = await Desktop.start({
        binary: join(build, "sorvanel"),
        probe: join(build, "tests/input/sorvanel_x11_probe"),
        config: config(true),
    });
    const phones = [];
    const runs = [];
    try {
        await until(() => relayConnections(desktop, host) > 0, "the program on the broker", 400);
        // Inside the namespaces nothing crosses the router unless its shaper runs: pairing goes
        // over a home network.
        const unshapePairing = await namespaces?.shape("wifi");
        const paths = {};
        try {
            for (const name of list(options.paths)) {
                paths[name] = await PATHS[name]({ desktop, broker, site });
                phones.push(paths[name].phone);
            }
        } finally {
            await unshapePairing?.();
        }
        for (const smoother of list(options.smoother)) {
            const connections = relayConnections(desktop, host);
            await desktop.restartWith(config(smoother === "on"));
            await until(() => relayConnections(desktop, host) > connections, "the restarted program on the broker", 400);
            const program = [];
            for (const profile of list(options.profiles)) {
                const unshapeAll = await namespaces?.shape(profile);
                try {
                    for (const [pathName, path] of Object.entries(paths)) {
                        const unshape = await path.shape?.(profile);
                        try {
                            const { page } = path.phone;
                            await page.goto(path.url);
                            await online(page);
                            await path.ready?.(page);
                            await takeControl(page);
                            await sleep(1500);
                            const results = await playAll(desktop, page, program);
                            runs.push({ path: pathName, profile, smoother, quality: results.quality, ...pooled(results) });
                            console.log(summaryLine(runs.at(-1)));
                        } finally {
                            await unshape?.();
                        }
                    }
                } finally {
                    await unshapeAll?.();
                }
            }
        }
    } finally {
        // The phones' connections end across the router too.
        const unshapeEnd = await namespaces?.shape("wifi");
        for (const phone of phones) await phone.close();
        await unshapeEnd?.();
        await desktop.stop();
        await computerLink?.close();
        await site.close();
        await broker.stop();
    }
    // Runs of the other paths, measured by another invocation, stay beside these.
    const file = join(out, "results.json");
    const same = (a, b) => a.path === b.path && a.profile === b.profile && a.smoother === b.smoother;
    const kept = existsSync(file) ? JSON.parse(readFileSync(file, "utf8")).runs.filter((old) => !runs.some((run) => same(old, run))) : [];
    const all = [...kept, ...runs];
    writeFileSync(file, JSON.stringify({ seed, gestures: GESTURES.map(({ name, what, hz }) => ({ name, what, hz })), runs: all }));
    writeReport(out, { gestures: GESTURES, runs: all });
}

// The run's gestures, their latencies pooled into the percentiles 0 to 100 of the whole run.
function pooled(results) {
    const all = results.flatMap((g) => g.latencies).sort((a, b) => a - b);
    const latencyPercentiles = all.length
        ? Array.from({ length: 101 }, (_, p) => all[Math.min(all.length - 1, Math.floor((all.length * p) / 100))])
        : [];
    return { latencyPercentiles, gestures: results.map(({ latencies, ...gesture }) => gesture) };
}

function summaryLine(run) {
    const cells = run.gestures.map(
        (g) =>
            `${g.gesture}: ${g.endErrorPx} px, ${Math.round(g.latencyMedianMs ?? NaN)}/${Math.round(g.latencyP95Ms ?? NaN)} ms, ` +
            `${g.stalls} stalls (touch sent up to ${Math.round(g.sendLateMs)} ms late, page ${Math.round(g.pageDelayMs)} ms)` +
            (g.movedLate ? " (moved after its rest)" : ""),
    );
    return `${run.path} ${run.profile} smoother ${run.smoother} [${run.quality}] ${cells.join("; ")}`;
}

const openPhone = async () => {
    const phone = await launchPhone(namespaces ? { executablePath: namespaces.browser } : {});
    await noteOnline(phone.context);
    await notePageDelay(phone.context);
    await recordPointerEvents(phone.context);
    return phone;
};

// How long each pointer move took from the finger's time to the page's handler: the phone's own
// share of the latency, which a real phone has too (its touch pipeline is a frame or two).
function notePageDelay(context) {
    return context.addInitScript(() => {
        window.sorvanelPageDelays = [];
        addEventListener(
            "pointermove",
            (event) => window.sorvanelPageDelays.push(performance.now() - event.timeStamp),
            { capture: true },
        );
    });
}

// The median of the page's delays since the last call.
async function pageDelay(page) {
    const delays = await page.evaluate(() => window.sorvanelPageDelays.splice(0).sort((a, b) => a - b));
    return delays.length ? delays[Math.floor(delays.length / 2)] : null;
}

async function pairWithCode(desktop, page) {
    await page.locator("#pairing").waitFor();
    await page.locator("#pair-code").pressSequentially(await codeOnScreen(desktop, page));
    await online(page);
}

// The phone of the previous path drove a moment ago: this one takes the control, as its user would.
async function takeControl(page) {
    await sleep(300);
    const banner = page.locator("#banner");
    if (!(await banner.isVisible())) return;
    await page.locator("#take").click();
    await banner.waitFor({ state: "hidden" });
}

// What the status says is carrying the pad: "direct" once the data channel is open.
const carriedBy = (page) => page.evaluate(() => document.getElementById("conn")?.dataset.path);

// Each path: pairs a phone and says how to shape what it crosses.
const PATHS = {
    // Paired on the local network; then it reaches the program through a shaper on a port of its own.
    async local({ desktop }) {
        const phone = await openPhone();
        await phone.page.goto(desktop.url);
        await pairWithCode(desktop, phone.page);
        const stored = JSON.parse(await phone.page.evaluate(() => localStorage.getItem("sorvanel.tokens")));
        const port = await freePort();
        const url = `http://127.0.0.1:${port}/`;
        await rememberToken(phone.context, url, stored[new URL(desktop.url).host].token, "");
        return { phone, url, shape: (profile) => tcpShape(port, `127.0.0.1:${desktop.port}`, profile) };
    },

    // Paired through the relay, the broker behind a shaper of its own; the link names a local
    // address where nothing answers, so the relay carries everything.
    async relay({ desktop, broker, site }) {
        const phone = await openPhone();
        const port = await freePort();
        const unshape = await tcpShape(port, `127.0.0.1:${broker.wsPort}`, "wifi");
        try {
            await pairThroughRelay(desktop, phone, { broker, site, phoneBroker: `ws://127.0.0.1:${port}/mqtt` });
        } finally {
            await unshape();
        }
        return { phone, url: `${site.url}/`, shape: (profile) => tcpShape(port, `127.0.0.1:${broker.wsPort}`, profile) };
    },

    // Paired through the relay; the page opens the data channel by itself once authenticated.
    async direct({ desktop, broker, site }) {
        const phone = await openPhone();
        await pairThroughRelay(desktop, phone, { broker, site });
        return {
            phone,
            url: `${site.url}/`,
            ready: (page) => until(async () => (await carriedBy(page)) === "direct", "the direct link open", 600),
        };
    },
};

async function pairThroughRelay(desktop, phone, { broker, site, phoneBroker }) {
    const link = await qrLink(desktop, { broker, site, phoneBroker, local: `${broker.host}:${await freePort()}` });
    await phone.page.goto(link.url);
    await pairWithCode(desktop, phone.page);
}

async function tcpShape(listenPort, target, profile) {
    const shaper = await startTcpShaper({ listenPort, target, profile, seed });
    return () => shaper.close();
}

await main();
