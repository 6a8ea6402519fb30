// A mosquitto broker of the test's own on free ports of `host` (loopback unless a test needs an
// address that WebRTC peers also use): plain MQTT for the program, MQTT over WebSocket for the
// browser.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort } from "./desktop.mjs";
import { until } from "../harness.mjs";

function accepts(port, host) {
    return new Promise((done) => {
        const socket = connect(port, host);
        socket.on("connect", () => {
            socket.destroy();
            done(true);
        });
        socket.on("error", () => done(false));
    });
}

export class Mosquitto {
    // `noDelay`: small messages leave at once instead of waiting for the previous one's
    // acknowledgement (mosquitto's default waits; a receiver that delays its acknowledgements
    // then holds a pointer's motion back by up to 40 ms).
    static async start({ host = "127.0.0.1", noDelay = false } = {}) {
        const broker = new Mosquitto();
        broker.host = host;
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
                `set_tcp_nodelay ${noDelay}`,
                `listener ${broker.tcpPort} ${host}`,
                `listener ${broker.wsPort} ${host}`,
                "protocol websockets",
                "",
            ].join("\n"),
        );
        broker.process = spawn("/usr/sbin/mosquitto", ["-c", config], { stdio: ["ignore", "ignore", "pipe"] });
        process.on("exit", () => broker.process.kill("SIGKILL"));
        await until(
            async () => (await accepts(broker.tcpPort, host)) && (await accepts(broker.wsPort, host)),
            "mosquitto listening",
        );
        return broker;
    }

    // The program's broker row: plain MQTT, no TLS.
    get row() {
        return [this.host, this.tcpPort, "tcp", "", false];
    }

    get webSocketUrl() {
        return `ws://${this.host}:${this.wsPort}/mqtt`;
    }

    async stop() {
        if (this.process.exitCode === null) {
            this.process.kill("SIGKILL");
            await new Promise((done) => this.process.on("exit", done));
        }
        rmSync(this.dir, { recursive: true, force: true });
    }
}
