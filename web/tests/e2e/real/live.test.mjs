// The phone application against the real program on loopback, under an X server: pairing with
// the overlay's code, the pad moving and clicking the X pointer, accented text, two phones taking
// control from each other, and every phone disconnected from the computer.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Fingers, launchPhone } from "../harness.mjs";

const BINARY = process.env.SORVANEL_BINARY;
const CODE_FILE = process.env.SORVANEL_PAIR_CODE_FILE;

async function freePort() {
    const server = createServer();
    await new Promise((done) => server.listen(0, "127.0.0.1", done));
    const { port } = server.address();
    await new Promise((done) => server.close(done));
    return port;
}

async function until(check, what, tries = 200) {
    for (let i = 0; i < tries; i += 1) {
        const value = await check();
        if (value) return value;
        await new Promise((done) => setTimeout(done, 50));
    }
    assert.fail(`never happened: ${what}`);
}

function pointer() {
    const out = execFileSync("xdotool", ["getmouselocation", "--shell"], { encoding: "utf8" });
    return { x: Number(/X=(\d+)/.exec(out)[1]), y: Number(/Y=(\d+)/.exec(out)[1]) };
}

// The six digits the overlay shows right now.
async function pairingCode() {
    return until(() => {
        try {
            const code = readFileSync(CODE_FILE, "utf8").trim();
            return /^\d{6}$/.test(code) && code;
        } catch {
            return null;
        }
    }, "a pairing code on screen");
}

// An X window that records the input it receives, as xev prints it.
function inputWitness() {
    const witness = { text: "" };
    witness.process = spawn("xev", ["-geometry", "600x400+0+0", "-event", "button", "-event", "keyboard"]);
    witness.process.stdout.on("data", (chunk) => (witness.text += chunk));
    return witness;
}

let program;
let home;
let url;

before(async () => {
    assert.ok(BINARY && CODE_FILE && process.env.DISPLAY, "SORVANEL_BINARY, SORVANEL_PAIR_CODE_FILE and DISPLAY");
    home = mkdtempSync(join(tmpdir(), "sorvanel-home-"));
    const port = await freePort();
    url = `http://127.0.0.1:${port}`;
    program = spawn(BINARY, ["--hidden", "--no-autostart", "--port", String(port)], {
        env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config") },
        stdio: "ignore",
    });
    await until(async () => {
        try {
            return (await fetch(`${url}/api/ping`)).ok;
        } catch {
            return false;
        }
    }, "the program answering");
});

after(() => {
    program?.kill("SIGKILL");
    rmSync(home, { recursive: true, force: true });
});

async function pairedPhone() {
    const phone = await launchPhone();
    await phone.page.goto(url);
    await phone.page.locator("#pairing").waitFor();
    await phone.page.locator("#pair-code").fill(await pairingCode());
    await phone.page.locator("#pair-code").dispatchEvent("input");
    await phone.page.locator("#pad").waitFor();
    await until(async () => (await phone.page.locator("#conn").getAttribute("data-state")) === "online", "online");
    phone.fingers = await Fingers.on(phone.page);
    phone.surface = await phone.page.locator("#surface").boundingBox();
    return phone;
}

test("a swipe moves the X pointer and a tap clicks where it stopped", async () => {
    const phone = await pairedPhone();
    const witness = inputWitness();
    try {
        execFileSync("xdotool", ["mousemove", "100", "100"]);
        const y = phone.surface.y + phone.surface.height / 2;
        await phone.fingers.swipe([[80, y]], [[230, y + 40]]);
        const moved = await until(() => {
            const now = pointer();
            return now.x > 200 && now.y > 110 && now;
        }, "the pointer moving right and down");
        assert.ok(moved.x > 200);
        await phone.fingers.tap([[200, y]]);
        await until(() => /ButtonPress event[\s\S]*button 1/.test(witness.text), "a left click");
    } finally {
        witness.process.kill();
        await phone.close();
    }
});

test("text with accents is typed as the user wrote it", async () => {
    const phone = await pairedPhone();
    const witness = inputWitness();
    try {
        execFileSync("xdotool", ["mousemove", "300", "200", "click", "1"]);
        await phone.page.locator('[data-sheet="keyboard"]').click();
        await phone.page.keyboard.type("été ça");
        for (const keysym of ["eacute", "ccedilla", "agrave"]) {
            await until(() => witness.text.includes(keysym), keysym);
        }
    } finally {
        witness.process.kill();
        await phone.close();
    }
});

test("a second phone takes control, the first is told, and takes it back", async () => {
    const first = await pairedPhone();
    const second = await pairedPhone();
    try {
        await first.page.locator("#banner").waitFor();
        assert.match(await first.page.locator("#banner-text").innerText(), /a pris la main/);
        await first.page.locator("#take").click();
        await first.page.locator("#banner").waitFor({ state: "hidden" });
        const y = second.surface.y + second.surface.height / 2;
        await second.fingers.swipe([[80, y]], [[120, y]]);
        await second.page.locator("#banner").waitFor();
    } finally {
        await first.close();
        await second.close();
    }
});

test("disconnecting every phone from the computer sends the phone back to pairing", async () => {
    const phone = await pairedPhone();
    try {
        execFileSync("xdotool", ["key", "ctrl+alt+x"]);
        const y = phone.surface.y + phone.surface.height / 2;
        await until(async () => {
            await phone.fingers.swipe([[80, y]], [[120, y]], { steps: 2 });
            return phone.page.locator("#pairing").isVisible();
        }, "the pairing screen", 40);
        assert.match(await phone.page.locator("#pair-notice").innerText(), /déconnecté depuis l’ordinateur/);
    } finally {
        await phone.close();
    }
});
