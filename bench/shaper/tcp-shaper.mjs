#!/usr/bin/env node
// A TCP proxy on loopback that makes the path to its target feel like another network: each
// chunk, each way, arrives after a one-way delay drawn from a profile, in order, with losses
// costing a resend and the link's stalls. It works on bytes, so WebSockets and MQTT go through
// unchanged.
//
//   node bench/shaper/tcp-shaper.mjs --profile 4g --listen 0 --target 127.0.0.1:1883 [--seed 1]
import net from "node:net";
import { performance } from "node:perf_hooks";
import { parseArgs } from "node:util";
import { mainOf, runUntilStopped } from "./command-line.mjs";
import { LinkModel } from "./link-model.mjs";
import { resolveProfile } from "./profiles.mjs";
import { createRandom, deriveSeed } from "./random.mjs";
import { ShapedLane } from "./shaped-lane.mjs";

function parseTarget(target) {
    if (typeof target !== "string")
        return target;
    const colon = target.lastIndexOf(":");
    if (colon < 0)
        throw new Error(`target "${target}" is not host:port`);
    return { host: target.slice(0, colon), port: Number(target.slice(colon + 1)) };
}

const emptyCounts = () => ({ chunks: 0, lost: 0, stalled: 0, bytes: 0 });

// Starts the proxy; resolves to { port, close, stats } once it listens. `target` is "host:port"
// or { host, port }; `profile` a name from profiles.mjs or a table of the same form. Connection n
// draws from seeds derived from `seed`, so a run that opens its connections in the same order
// meets the same network again.
export async function startTcpShaper({ listenPort = 0, listenHost = "127.0.0.1", target, profile, seed = 1 }) {
    const table = resolveProfile(profile);
    const destination = parseTarget(target);
    const clock = () => performance.now();
    const epoch = clock();
    const counts = { connections: 0, up: emptyCounts(), down: emptyCounts() };
    const open = new Set();

    // Half-open: each side's end reaches the other only after the data ahead of it.
    const server = net.createServer({ allowHalfOpen: true }, (phoneSide) => {
        const index = counts.connections++;
        const targetSide = net.connect({ ...destination, allowHalfOpen: true });
        phoneSide.setNoDelay(true);
        targetSide.setNoDelay(true);
        const lane = (source, sink, direction, stats) =>
            new ShapedLane({
                source,
                destination: sink,
                model: new LinkModel(table, createRandom(deriveSeed(seed, 2 * index + direction)), epoch),
                clock,
                stats,
            });
        const lanes = [lane(phoneSide, targetSide, 0, counts.up), lane(targetSide, phoneSide, 1, counts.down)];
        const connection = { phoneSide, targetSide, lanes };
        open.add(connection);
        // A reset or error on either side ends both at once: there is nothing left to shape. A
        // clean close has already passed both ends through the lanes.
        const teardown = () => {
            open.delete(connection);
            for (const shaped of lanes)
                shaped.close();
            phoneSide.destroy();
            targetSide.destroy();
        };
        for (const socket of [phoneSide, targetSide]) {
            socket.on("error", teardown);
            socket.on("close", (hadError) => {
                if (hadError)
                    teardown();
                else if (phoneSide.closed && targetSide.closed)
                    open.delete(connection);
            });
        }
    });

    await new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(listenPort, listenHost, resolve);
    });

    return {
        port: server.address().port,
        stats: () => structuredClone(counts),
        close: () =>
            new Promise((resolve) => {
                for (const { phoneSide, targetSide } of open) {
                    phoneSide.destroy();
                    targetSide.destroy();
                }
                server.close(() => resolve());
            }),
    };
}

async function main() {
    const { values } = parseArgs({
        options: {
            profile: { type: "string", default: "4g" },
            listen: { type: "string", default: "0" },
            host: { type: "string", default: "127.0.0.1" },
            target: { type: "string" },
            seed: { type: "string", default: "1" },
        },
    });
    if (!values.target) {
        console.error("usage: tcp-shaper.mjs --target HOST:PORT [--profile NAME] [--listen PORT] [--seed N]");
        process.exit(2);
    }
    const shaper = await startTcpShaper({
        listenPort: Number(values.listen),
        listenHost: values.host,
        target: values.target,
        profile: values.profile,
        seed: Number(values.seed),
    });
    // The first line names the port, for a benchmark that starts this and reads it.
    console.log(`listening ${values.host}:${shaper.port} -> ${values.target} (${values.profile}, seed ${values.seed})`);
    runUntilStopped(shaper);
}

mainOf(import.meta.url, main);
