// Pairing through the relay gives the pairing screen the same results and texts as the local
// network's routes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { RelayPairingApi, NOT_VERIFIED } from "../../src/net/relay-pairing.js";
import { FakeScheduler } from "./fake-scheduler.mjs";
import { RELAY_REQUEST_TIMEOUT_MS } from "../../src/core/tunables.js";

// Channels the test opens and answers as the computer would.
function setUp() {
    const scheduler = new FakeScheduler();
    const channels = [];
    const api = new RelayPairingApi({
        scheduler,
        openChannel: (handlers) => {
            const channel = { handlers, sent: [], open: false, closed: false };
            channel.send = (message) => channel.sent.push(message);
            channel.close = () => (channel.closed = true);
            channels.push(channel);
            return channel;
        },
    });
    const opened = () => {
        const channel = channels.at(-1);
        channel.open = true;
        channel.handlers.onOpen();
        return channel;
    };
    return { api, scheduler, channels, opened };
}

const settle = () => new Promise((done) => setImmediate(done));

test("a code is asked for and confirmed inside one session; the answers read as on the local network", async () => {
    const cases = [
        [{ t: "pair_result", token: "TOKEN", name: "Bureau", cum: true }, { token: "TOKEN", name: "Bureau" }],
        [{ t: "pair_result", status: 401 }, { status: 401, message: "Code incorrect" }],
        [{ t: "pair_result", status: 429 }, { status: 429, message: /bloqué 15 minutes/ }],
    ];
    for (const [answer, outcome] of cases) {
        const { api, opened, channels } = setUp();
        const started = api.pairStart();
        const channel = opened();
        await settle();
        channel.handlers.onMessage({ t: "pair", name: "Bureau" });
        assert.deepEqual(await started, { name: "Bureau" });
        const confirmed = api.pairConfirm("123456");
        await settle();
        channel.handlers.onMessage(answer);
        if (outcome.token) assert.deepEqual(await confirmed, outcome);
        else await assert.rejects(confirmed, outcome);
        assert.deepEqual(channel.sent, [{ t: "pair_start" }, { t: "pair_confirm", code: "123456" }]);
        assert.equal(channels.length, 1);
    }
});

test("a computer that cannot be verified, or does not answer, is said in words", async () => {
    const refused = setUp();
    const asked = refused.api.pairStart();
    refused.channels[0].handlers.onRefused(new Error("identité"));
    await assert.rejects(asked, { status: 0, message: NOT_VERIFIED });

    const silent = setUp();
    const waiting = silent.api.pairStart();
    silent.scheduler.advance(RELAY_REQUEST_TIMEOUT_MS);
    await assert.rejects(waiting, { status: 0, message: /ne répond pas par internet/ });
});

test("a computer whose pairing is closed says so when asked for a code; earlier ones send no status", async () => {
    const cases = [
        [{ t: "pair", name: "Bureau", status: 429 }, { status: 429, message: /l’appairage est bloqué/ }],
        [{ t: "pair", name: "Bureau" }, { name: "Bureau" }],
    ];
    for (const [answer, outcome] of cases) {
        const { api, opened } = setUp();
        const started = api.pairStart();
        const channel = opened();
        await settle();
        channel.handlers.onMessage(answer);
        if (outcome.name) assert.deepEqual(await started, outcome);
        else await assert.rejects(started, outcome);
    }
});
