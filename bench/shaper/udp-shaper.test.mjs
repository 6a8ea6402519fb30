// Runs inside bench/shaper/shaped-network, with SORVANEL_TUN_PIPE naming the built tun_pipe.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { startUdpShaper } from "./udp-shaper.mjs";

const probe = fileURLToPath(new URL("./datagram-probe.mjs", import.meta.url));
const inNamespace = (holder, ...args) =>
    spawn("nsenter", ["-t", holder, "-n", "--", process.execPath, probe, ...args], {
        stdio: ["ignore", "pipe", "inherit"],
    });
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The tolerances are wide: a loaded two-core machine may run a timer a hundred milliseconds late.
// They still part a router that applies its delay, spread and loss from one that skips any.
test("datagrams from the phone take their drawn delays, cross one another, and some are lost", async () => {
    const profile = { oneWayMs: 40, jitter: { kind: "uniform", halfWidthMs: 20 }, loss: 0.25 };
    const shaper = await startUdpShaper({
        tunPipe: process.env.SORVANEL_TUN_PIPE,
        device: process.env.SORVANEL_SHAPER_DEVICE,
        phoneAddress: process.env.SORVANEL_PHONE_ADDRESS,
        profile,
        seed: 3,
    });
    try {
        const receiver = inNamespace(process.env.SORVANEL_COMPUTER_NETNS_PID, "receive", "5005", "1000");
        const lines = createInterface({ input: receiver.stdout })[Symbol.asyncIterator]();
        assert.equal((await lines.next()).value, "ready");
        const count = 200;
        inNamespace(process.env.SORVANEL_PHONE_NETNS_PID, "send", process.env.SORVANEL_COMPUTER_ADDRESS, "5005", String(count), "3");
        const received = [];
        for await (const line of { [Symbol.asyncIterator]: () => lines })
            received.push(line.split(" ").map(Number));

        const delays = received.map(([, sentAt, receivedAt]) => receivedAt - sentAt);
        const floorMs = profile.oneWayMs - profile.jitter.halfWidthMs;
        assert.ok(Math.min(...delays) >= floorMs - 2, `a datagram came early: ${delays}`);
        assert.ok(median(delays) >= profile.oneWayMs - 5 && median(delays) < profile.oneWayMs + 60, `median ${median(delays)} ms`);
        const share = received.length / count;
        assert.ok(share >= 0.6 && share <= 0.9, `${received.length} of ${count} came`);
        // Overtaken by a clear margin, not by two timers firing in the same millisecond.
        const overtaken = received.filter(([sequence, , receivedAt]) =>
            received.some(([later, , laterAt]) => later > sequence && laterAt <= receivedAt - 10),
        );
        assert.ok(overtaken.length >= 5, `only ${overtaken.length} datagrams were overtaken`);
        assert.equal(shaper.stats().up.lost, count - received.length);
    } finally {
        await shaper.close();
    }
});
