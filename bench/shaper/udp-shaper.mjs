#!/usr/bin/env node
// The router of shaped-network: reads every IP packet between the computer's namespace and the
// phone's from the tun device (through tun_pipe) and gives each back after a one-way delay drawn
// from a profile, so that datagrams cross one another as on a real path, a lost one never comes,
// and a stall holds them all. TCP between the two sides meets the same losses and resends on its
// own.
//
//   bench/shaper/shaped-network node bench/shaper/udp-shaper.mjs --tun-pipe BUILD/bench/tun_pipe \
//       --profile 4g [--seed 1]
// (in a shaped network, it takes the device and the phone's address from the environment).
import { spawn } from "node:child_process";
import { once } from "node:events";
import { performance } from "node:perf_hooks";
import { parseArgs } from "node:util";
import { mainOf, runUntilStopped } from "./command-line.mjs";
import { LinkModel } from "./link-model.mjs";
import { resolveProfile } from "./profiles.mjs";
import { createRandom, deriveSeed } from "./random.mjs";

// Splits tun_pipe's output into packets: each is framed by its length in two bytes.
class FrameReader {
    constructor(onPacket) {
        this.onPacket = onPacket;
        this.pending = Buffer.alloc(0);
    }

    push(data) {
        this.pending = Buffer.concat([this.pending, data]);
        while (this.pending.length >= 2) {
            const size = this.pending.readUInt16BE(0);
            if (this.pending.length < 2 + size)
                return;
            this.onPacket(this.pending.subarray(2, 2 + size));
            this.pending = this.pending.subarray(2 + size);
        }
    }
}

const frame = (packet) => Buffer.concat([Buffer.from([packet.length >> 8, packet.length & 0xff]), packet]);
const ipv4Destination = (packet) => (packet.length >= 20 && packet[0] >> 4 === 4 ? packet.subarray(16, 20).join(".") : null);
const emptyCounts = () => ({ packets: 0, lost: 0, stalled: 0 });

// Starts shaping the packets of `device`; resolves to { close, stats } once tun_pipe holds it.
// "down" is towards `phoneAddress`, "up" the other way; packets other than IPv4 are dropped.
export async function startUdpShaper({ tunPipe, device, phoneAddress, profile, seed = 1 }) {
    const table = resolveProfile(profile);
    const clock = () => performance.now();
    const epoch = clock();
    const models = {
        up: new LinkModel(table, createRandom(deriveSeed(seed, 0)), epoch),
        down: new LinkModel(table, createRandom(deriveSeed(seed, 1)), epoch),
    };
    const counts = { up: emptyCounts(), down: emptyCounts() };
    const timers = new Set();
    const pipe = spawn(tunPipe, [device], { stdio: ["pipe", "pipe", "pipe"] });

    const reader = new FrameReader((packet) => {
        const destination = ipv4Destination(packet);
        if (!destination)
            return;
        const direction = destination === phoneAddress ? "down" : "up";
        const arrival = models[direction].arrival(clock());
        const stats = counts[direction];
        stats.packets += 1;
        stats.stalled += arrival.stalled ? 1 : 0;
        // A datagram lost on the way is gone: whoever cares resends it.
        if (arrival.lost) {
            stats.lost += 1;
            return;
        }
        const copy = Buffer.from(packet);
        const timer = setTimeout(() => {
            timers.delete(timer);
            pipe.stdin.write(frame(copy));
        }, arrival.at - clock());
        timers.add(timer);
    });
    pipe.stdout.on("data", (data) => reader.push(data));

    // Its first words are "ready", or why it could not open the device.
    const [said] = await Promise.race([once(pipe.stderr, "data"), once(pipe, "exit"), once(pipe, "error")]);
    if (String(said) !== "ready\n")
        throw new Error(`${tunPipe} ${device}: ${String(said).trim()}`);
    pipe.stderr.pipe(process.stderr);

    return {
        stats: () => structuredClone(counts),
        close: () =>
            new Promise((resolve) => {
                for (const timer of timers)
                    clearTimeout(timer);
                pipe.once("exit", () => resolve());
                pipe.stdin.end();
            }),
    };
}

async function main() {
    const { values } = parseArgs({
        options: {
            "tun-pipe": { type: "string" },
            device: { type: "string", default: process.env.SORVANEL_SHAPER_DEVICE },
            phone: { type: "string", default: process.env.SORVANEL_PHONE_ADDRESS },
            profile: { type: "string", default: "4g" },
            seed: { type: "string", default: "1" },
        },
    });
    if (!values["tun-pipe"] || !values.device || !values.phone) {
        console.error("usage: udp-shaper.mjs --tun-pipe PATH [--device NAME] [--phone ADDRESS] [--profile NAME] [--seed N]");
        process.exit(2);
    }
    const shaper = await startUdpShaper({
        tunPipe: values["tun-pipe"],
        device: values.device,
        phoneAddress: values.phone,
        profile: values.profile,
        seed: Number(values.seed),
    });
    console.log(`shaping ${values.device} (${values.profile}, seed ${values.seed})`);
    runUntilStopped(shaper);
}

mainOf(import.meta.url, main);
