import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import net from "node:net";
import { once } from "node:events";
import { performance } from "node:perf_hooks";
import { createInterface } from "node:readline";
import { LinkModel } from "./link-model.mjs";
import { profiles } from "./profiles.mjs";
import { createRandom } from "./random.mjs";
import { startTcpShaper } from "./tcp-shaper.mjs";

// The tolerances are wide: a loaded two-core machine may run a timer a hundred milliseconds late.
// They still part a shaper that applies its delay and loss from one that skips either.

// A target on loopback and one connection to it through a shaper; the test gets both ends.
async function shapedConnection(profile, seed = 7) {
    const target = net.createServer({ allowHalfOpen: true });
    target.listen(0, "127.0.0.1");
    await once(target, "listening");
    const shaper = await startTcpShaper({ target: { host: "127.0.0.1", port: target.address().port }, profile, seed });
    const accepted = once(target, "connection");
    const phone = net.connect({ port: shaper.port, host: "127.0.0.1", allowHalfOpen: true });
    phone.setNoDelay(true);
    const [computer] = await accepted;
    computer.setNoDelay(true);
    const close = async () => {
        phone.destroy();
        computer.destroy();
        await shaper.close();
        target.close();
    };
    return { phone, computer, shaper, close };
}

const lines = (socket) => createInterface({ input: socket })[Symbol.asyncIterator]();

// Sends `count` timestamped lines one at a time, each once the last has arrived, so none waits
// behind another: each measured delay is the one the shaper drew for that chunk.
async function oneWayDelays(from, to, count) {
    const arrivals = lines(to);
    const delays = [];
    for (let sequence = 0; sequence < count; ++sequence) {
        from.write(`${sequence} ${performance.now()}\n`);
        const { value } = await arrivals.next();
        const [received, sentAt] = value.split(" ").map(Number);
        assert.equal(received, sequence);
        delays.push(performance.now() - sentAt);
    }
    return delays;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test("each chunk, each way, takes the delay it is given, and a lost one the resend on top", async () => {
    const profile = { oneWayMs: 40, loss: 0.25 };
    const resendMs = LinkModel.retransmitDelay(profile);
    const { phone, computer, close } = await shapedConnection(profile);
    try {
        const directions = await Promise.all([oneWayDelays(phone, computer, 30), oneWayDelays(computer, phone, 30)]);
        for (const delays of directions) {
            // Timers may fire a millisecond early, never more.
            assert.ok(Math.min(...delays) >= profile.oneWayMs - 2, `a chunk came early: ${delays}`);
            assert.ok(median(delays) < profile.oneWayMs + 60, `median ${median(delays)} ms`);
            const resent = delays.filter((delay) => delay >= profile.oneWayMs + resendMs - 2);
            const share = resent.length / delays.length;
            assert.ok(share >= 0.07 && share <= 0.5, `${resent.length} of ${delays.length} resent: ${delays}`);
        }
    } finally {
        await close();
    }
});

test("chunks with jitter and losses arrive whole and in order, ends after the data", async () => {
    const profile = { oneWayMs: 30, jitter: { kind: "uniform", halfWidthMs: 25 }, loss: 0.1 };
    const { phone, computer, shaper, close } = await shapedConnection(profile);
    try {
        // Up: many small chunks, sent a millisecond apart so that their drawn delays cross.
        const arrivals = (async () => {
            const received = [];
            for await (const line of createInterface({ input: computer }))
                received.push(line.split(" ").map(Number));
            return received;
        })();
        const count = 150;
        for (let sequence = 0; sequence < count; ++sequence) {
            phone.write(`${sequence} ${performance.now()}\n`);
            await new Promise((resolve) => setTimeout(resolve, 1));
        }
        phone.end();
        // Down: a large block, which must also fill and drain the lane.
        const block = randomBytes(3 << 20);
        computer.end(block);
        const hash = createHash("sha256");
        phone.on("data", (chunk) => hash.update(chunk));
        await once(phone, "end");

        const received = await arrivals;
        assert.deepEqual(
            received.map(([sequence]) => sequence),
            Array.from({ length: count }, (_, sequence) => sequence),
        );
        assert.equal(hash.digest("hex"), createHash("sha256").update(block).digest("hex"));
        // The chunks crossed: without order kept, some would have come out of turn above.
        assert.ok(shaper.stats().up.chunks > count / 3, `only ${shaper.stats().up.chunks} chunks`);
    } finally {
        await close();
    }
});

// The models behind the named profiles, on a fake clock: the median one-way delay is the
// table's, losses come at its rate, a stall holds what is sent into it, and a seed repeats.
for (const [name, profile] of Object.entries(profiles)) {
    test(`profile ${name} draws its median delay and its loss rate`, () => {
        const model = new LinkModel(profile, createRandom(11));
        const draws = Array.from({ length: 20000 }, () => model.arrival(0));
        const delays = draws.filter(({ lost }) => !lost).map(({ at }) => at);
        assert.ok(Math.abs(median(delays) - profile.oneWayMs) <= 0.05 * profile.oneWayMs, `median ${median(delays)}`);
        assert.ok(Math.min(...delays) >= 0);
        const lossShare = draws.filter(({ lost }) => lost).length / draws.length;
        assert.ok(Math.abs(lossShare - profile.loss) <= 0.003, `loss ${lossShare}`);
    });
}

test("a stall holds what is sent into it until it ends, then lets the link flow", () => {
    const profile = { oneWayMs: 10, stall: { everyMs: 1000, forMs: 300 } };
    const model = new LinkModel(profile, createRandom(1), 5000);
    const cases = [
        { sentAt: 5500, at: 5510, stalled: false },
        { sentAt: 6000, at: 6310, stalled: true },
        { sentAt: 6250, at: 6310, stalled: true },
        { sentAt: 6300, at: 6310, stalled: false },
        { sentAt: 9100, at: 9310, stalled: true },
    ];
    for (const { sentAt, at, stalled } of cases)
        assert.deepEqual(model.arrival(sentAt), { at, lost: false, stalled }, `sent at ${sentAt}`);
});

test("the same seed draws the same network, another seed another", () => {
    const draw = (seed) => {
        const model = new LinkModel("4g-bad", createRandom(seed));
        return Array.from({ length: 50 }, () => model.arrival(0).at);
    };
    assert.deepEqual(draw(5), draw(5));
    assert.notDeepEqual(draw(5), draw(6));
});
