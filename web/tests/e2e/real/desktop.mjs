// A computer for the phone to drive: an X server of its own with openbox, a window that records
// what reaches it, and the program itself under a fresh home folder. Everything started here is
// stopped by stop(), and killed with the test process if that ends first.
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { until } from "../harness.mjs";

const run = promisify(execFile);

const SCREEN = "1280x800x24";
// The recording window's title, accents included, as the window switcher must show it.
export const WITNESS_TITLE = "Carnet d’essai — é";
export async function freePort() {
    const server = createServer();
    await new Promise((done) => server.listen(0, "127.0.0.1", done));
    const { port } = server.address();
    await new Promise((done) => server.close(done));
    return port;
}

// Children of this test process; a crash of the test still takes them down.
const children = new Set();
process.on("exit", () => {
    for (const child of children) child.kill("SIGKILL");
});

function start(command, args, env) {
    const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    children.add(child);
    child.output = "";
    child.errors = "";
    child.stdout.on("data", (chunk) => (child.output += chunk));
    child.stderr.on("data", (chunk) => (child.errors += chunk));
    child.on("exit", () => children.delete(child));
    child.ended = new Promise((done) => child.on("exit", done));
    return child;
}

async function stopChild(child) {
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    child.kill("SIGTERM");
    const late = setTimeout(() => child.kill("SIGKILL"), 2000);
    await child.ended;
    clearTimeout(late);
}

// Xvfb writes the number of the display it took on the descriptor it is given, so two test runs
// never race for the same one.
async function startXServer() {
    const server = start("Xvfb", ["-displayfd", "1", "-screen", "0", SCREEN, "-nolisten", "tcp"], process.env);
    const number = await until(() => /^(\d+)\n/.exec(server.output)?.[1], "Xvfb choosing a display");
    return { server, display: `:${number}` };
}

export class Desktop {
    // `config`, when given, is the program's "config.json".
    static async start({ binary, probe, config }) {
        const desktop = new Desktop();
        try {
            await desktop.#start(binary, probe, config);
        } catch (error) {
            await desktop.stop();
            throw error;
        }
        return desktop;
    }

    async #start(binary, probe, config) {
        const { server, display } = await startXServer();
        this.xServer = server;
        this.env = { ...process.env, DISPLAY: display };
        delete this.env.WAYLAND_DISPLAY;

        this.windowManager = start("openbox", ["--sm-disable"], this.env);
        await this.#startWitness(probe);

        this.home = mkdtempSync(join(tmpdir(), "sorvanel-home-"));
        this.binary = binary;
        this.port = await freePort();
        this.url = `http://127.0.0.1:${this.port}`;
        this.dataDir = join(this.home, ".config", "Sorvanel");
        this.logPath = join(this.dataDir, "sorvanel.log");
        if (config) {
            mkdirSync(this.dataDir, { recursive: true });
            writeFileSync(join(this.dataDir, "config.json"), JSON.stringify(config));
        }
        await this.startProgram();
    }

    // Ends the program at once, as a crash or a power cut would, and starts it again on the same
    // port with the same data folder.
    async restartProgram() {
        await this.stopProgram();
        await this.startProgram();
    }

    // Starts the program again under another "config.json", with the same port and data folder.
    async restartWith(config) {
        await this.stopProgram();
        writeFileSync(join(this.dataDir, "config.json"), JSON.stringify(config));
        await this.startProgram();
    }

    async stopProgram() {
        this.program.kill("SIGKILL");
        await this.program.ended;
    }

    async startProgram() {
        this.program = start(this.binary, ["--port", String(this.port), "--no-autostart", "--hidden"], {
            ...this.env,
            HOME: this.home,
            XDG_CONFIG_HOME: join(this.home, ".config"),
        });
        await until(async () => {
            try {
                return (await fetch(`${this.url}/api/ping`)).ok;
            } catch {
                return false;
            }
        }, "the program answering");
    }

    // Openbox announces itself before it has finished starting, and a window mapped in between
    // is never managed: the witness is opened again until openbox lists it among its clients.
    async #startWitness(probe) {
        for (let attempt = 0; attempt < 20; attempt += 1) {
            this.witness = start(probe, ["--title", WITNESS_TITLE], this.env);
            const managed = await until(() => this.#managed(), "the witness window managed", 20).catch(() => false);
            if (managed) {
                // The user's window has the keyboard, as after a click on it.
                await this.xdotool("windowactivate", "--sync", this.witnessId);
                return;
            }
            await stopChild(this.witness);
        }
        throw new Error("openbox never managed the witness window");
    }

    async #managed() {
        const id = this.witnessId;
        if (!id) return false;
        const clients = await this.#x("xprop", ["-root", "_NET_CLIENT_LIST"]).catch(() => "");
        return clients.includes(`0x${Number(id).toString(16)}`);
    }

    async stop() {
        await stopChild(this.program);
        await stopChild(this.witness);
        await stopChild(this.windowManager);
        await stopChild(this.xServer);
        if (this.home) rmSync(this.home, { recursive: true, force: true });
    }

    async #x(tool, args) {
        const { stdout } = await run(tool, args, { env: this.env, encoding: "utf8" });
        return stdout;
    }

    xdotool(...args) {
        return this.#x("xdotool", args);
    }

    async pointer() {
        const out = await this.xdotool("getmouselocation", "--shell");
        return { x: Number(/X=(\d+)/.exec(out)[1]), y: Number(/Y=(\d+)/.exec(out)[1]) };
    }

    // Titles of the windows on screen whose title begins with `prefix`, as a screen reader
    // or a window list reads them; xdotool exits with 1 when none matches.
    async titles(prefix) {
        try {
            const out = await this.xdotool("search", "--onlyvisible", "--name", `^${prefix}`, "getwindowname", "%@");
            return out.split("\n").filter(Boolean);
        } catch {
            return [];
        }
    }

    // The six digits the overlay shows now, read from its title "CODE SORVANEL 123 456".
    async shownCode() {
        for (const title of await this.titles("CODE SORVANEL ")) {
            const match = /^CODE SORVANEL (\d{3}) (\d{3})$/.exec(title);
            if (match) return match[1] + match[2];
        }
        return null;
    }

    prefs() {
        return JSON.parse(readFileSync(join(this.dataDir, "prefs.json"), "utf8"));
    }

    log() {
        try {
            return readFileSync(this.logPath, "utf8");
        } catch {
            return "";
        }
    }

    async focusedWindow() {
        return (await this.xdotool("getwindowfocus")).trim();
    }

    // The witness window's id, in decimal as xdotool writes it.
    get witnessId() {
        return /^ready (\d+)$/m.exec(this.witness.output)?.[1];
    }

    // What reached the witness window so far, one event a line ("key é", "press 1").
    witnessLines() {
        return this.witness.output.split("\n").filter(Boolean);
    }
}
