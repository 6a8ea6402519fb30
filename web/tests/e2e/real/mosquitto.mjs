// A mosquitto broker of the test's own on free loopback ports: plain MQTT for the program,
// MQTT over WebSocket for the browser.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort } from "./desktop.mjs";
import { until } from "../harness.mjs";

function accepts(port) {
    return new Promise((done) => {
        const socket = connect(port, "127.0.0.1");
        socket.on("connect", () => {
            socket.destroy();
            done(true);
        });
        socket.on("error", () => done(false));
    });
}

export class Mosquitto {
    static async start() {
        const broker = new Mosquitto();
        broker.tcpPort = await freePort();
        broker.wsPort = await freePort();
        broker.dir = mkdtempSync(join(tmpdir(), "sorvanel-mosquitto-"));
        const config = join(broker.dir, "mosquitto.conf");
        writeFileSync(
            config,
            [
                // Run as root, mosquitto would otherwise switch to a user this machine may not have.
                "user root",
                "persistence false",
                "allow_anonymous true",
                "log_dest stderr",
                "log_type error",
                `listener ${broker.tcpPort} 127.0.0.1`,
                `listener ${broker.wsPort} 127.0.0.1`,
                "protocol websockets",
                "",
            ].join("\n"),
        );
        broker.process = spawn("/usr/sbin/mosquitto", ["-c", config], { stdio: ["ignore", "ignore", "pipe"] });
        process.on("exit", () => broker.process.kill("SIGKILL"));
        await until(async () => (await accepts(broker.tcpPort)) && (await accepts(broker.wsPort)), "mosquitto listening");
        return broker;
    }

    // The program's broker row: plain MQTT, no TLS.
    get row() {
        return ["127.0.0.1", this.tcpPort, "tcp", "", false];
    }

    get webSocketUrl() {
        return `ws://127.0.0.1:${this.wsPort}/mqtt`;
    }

    async stop() {
        if (this.process.exitCode === null) {
            this.process.kill("SIGKILL");
            await new Promise((done) => this.process.on("exit", done));
        }
        rmSync(this.dir, { recursive: true, force: true });
    }
}
