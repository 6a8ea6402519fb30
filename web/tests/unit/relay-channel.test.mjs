// The relay session on a mesh of brokers that the test plays: the exchange, the counter in
// every nonce, replies read only when addressed to this session and counted once however many
// brokers deliver them, and "rekey".
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { bytesToHex, utf8ToBytes } from "@noble/hashes/utils.js";
import { Box, DH_G, DOWN, UP, confirmation, modPow, sessionKey, unb64u } from "../../src/relay/crypto.js";
import { RelayChannel } from "../../src/relay/channel.js";
import { relayTransport } from "../../src/net/relay-transport.js";
import { NOT_VERIFIED, RelayPairingApi } from "../../src/net/relay-pairing.js";
import { HANDSHAKE_RETRY_MS, HANDSHAKE_TIMEOUT_MS, REPLY_WINDOW } from "../../src/core/tunables.js";
import { FakeScheduler } from "./fake-scheduler.mjs";

const ROW = JSON.parse(readFileSync(new URL("./relay-vectors.json", import.meta.url), "utf8")).handshakes[0];
const KEY = unb64u(ROW.key);

const settle = () => new Promise((done) => setImmediate(done));

let serial = 0;
const random = (n) => Uint8Array.from({ length: n }, () => (serial = (serial * 73 + 41) % 251));

// Brokers and computer in one: records what the phone publishes and answers as the computer.
// A current computer numbers each session's replies (a prefix of the session's own and a
// counter); an older one, `numbered: false`, draws every nonce at random.
class FakeRelay {
    constructor({ numbered = true } = {}) {
        this.numbered = numbered;
        this.connected = true;
        this.listeners = new Set();
        this.published = [];
        this.roomBox = new Box(KEY);
        this.sessions = new Map();
    }

    listen(listener) {
        this.listeners.add(listener);
        return () => this.listeners.delete(listener);
    }

    publish(payload) {
        this.published.push(payload);
    }

    deliver(payload, copies = 1) {
        for (let i = 0; i < copies; i += 1) for (const listener of [...this.listeners]) listener.onPayload(payload);
    }

    // What the phone sent: {sid, counter, message}, opened with the room box or a session's box.
    opened() {
        return this.published.map((payload) => {
            const sid = bytesToHex(payload.subarray(0, 8));
            const box = this.sessions.get(sid)?.box ?? this.roomBox;
            const { nonce, plaintext } = box.open(UP, payload) ?? this.roomBox.open(UP, payload);
            const counter = new DataView(nonce.buffer, nonce.byteOffset).getUint32(8);
            return { sid, counter, message: JSON.parse(new TextDecoder().decode(plaintext)) };
        });
    }

    // Answers the last "dh" as the computer of the table does; `forged` replaces members of the
    // reply, as someone who holds only the room key would.
    answerKeyExchange({ identity = ROW.identity, forged = {} } = {}) {
        const { sid, message } = this.opened().findLast((sent) => sent.message.t === "dh");
        const phonePub = BigInt(`0x${message.pub}`);
        const x = BigInt(`0x${ROW.computer_secret}`);
        const secret = BigInt(`0x${identity}`);
        const [X, ID] = [modPow(DH_G, x), modPow(DH_G, secret)];
        const sidBytes = Uint8Array.from(sid.match(/../g), (pair) => parseInt(pair, 16));
        const key = sessionKey(KEY, sidBytes, phonePub, X, ID, modPow(phonePub, x), modPow(phonePub, secret));
        this.sessions.set(sid, { box: new Box(key), prefix: crypto.getRandomValues(new Uint8Array(8)), counter: 0 });
        const reply = { t: "dh", pub: X.toString(16), id: ID.toString(16), c: confirmation(key, sidBytes), to: sid, ...forged };
        const sealed = this.seal(this.roomBox, reply);
        this.deliver(sealed);
        return { sid, sealed };
    }

    seal(box, object) {
        return box.seal(DOWN, this.#nonceFor(box), utf8ToBytes(JSON.stringify(object)));
    }

    // The short cycle of the test's `random` would repeat nonces within a few hundred replies.
    #nonceFor(box) {
        const session = [...this.sessions.values()].find((candidate) => candidate.box === box);
        if (!this.numbered || !session) return crypto.getRandomValues(new Uint8Array(12));
        const nonce = new Uint8Array(12);
        nonce.set(session.prefix);
        new DataView(nonce.buffer).setUint32(8, session.counter);
        session.counter += 1;
        return nonce;
    }

    sessionBox(sid) {
        return this.sessions.get(sid).box;
    }
}

function openChannel(relay) {
    const scheduler = new FakeScheduler();
    const log = { opened: 0, messages: [], closed: 0, refused: [] };
    const channel = new RelayChannel({
        mesh: relay,
        computer: { keyBytes: KEY, fingerprint: ROW.fingerprint },
        random,
        scheduler,
        onOpen: () => log.opened++,
        onMessage: (message) => log.messages.push(message),
        onClose: () => log.closed++,
        onRefused: (error) => log.refused.push(error),
    });
    channel.start();
    return { channel, scheduler, log };
}

test("every nonce carries the session id and a counter that only goes up, the repeated requests included", () => {
    const relay = new FakeRelay();
    const { channel, scheduler, log } = openChannel(relay);
    scheduler.advance(HANDSHAKE_RETRY_MS * 2);
    assert.equal(channel.send({ t: "ping" }), false, "nothing but the exchange before the computer is verified");
    relay.answerKeyExchange();
    assert.equal(log.opened, 1);
    channel.send({ t: "ping", i: 1 });
    channel.send(["m", 1, 2, 3]);
    scheduler.advance(HANDSHAKE_RETRY_MS * 3);
    const sent = relay.opened();
    assert.deepEqual(
        sent.map(({ counter, message }) => [counter, message.t ?? message[0]]),
        [[0, "dh"], [1, "dh"], [2, "dh"], [3, "ping"], [4, "m"]],
    );
    assert.ok(sent.every(({ sid }) => sid === channel.sid));
    assert.equal(new Set(sent.filter((s) => s.message.t === "dh").map((s) => s.message.pub)).size, 1);
});

test("replies are read once, and only when addressed to this session", () => {
    const relay = new FakeRelay();
    const { channel, log } = openChannel(relay);
    const { sid, sealed } = relay.answerKeyExchange();
    relay.deliver(sealed, 3);
    assert.equal(log.opened, 1, "the copies of the exchange's reply from other brokers change nothing");
    const box = relay.sessionBox(sid);
    const cases = [
        ["for this session, through three brokers", relay.seal(box, { t: "pong", i: 1, to: sid }), 3, 1],
        ["for another phone", relay.seal(box, { t: "pong", i: 2, to: "0123456789abcdef" }), 1, 0],
        ["without an address", relay.seal(box, { t: "pong", i: 3 }), 1, 0],
        ["under the room box", relay.seal(relay.roomBox, { t: "pong", i: 4, to: sid }), 1, 0],
        ["altered", Uint8Array.from(relay.seal(box, { t: "pong", i: 5, to: sid }), (b, i) => (i === 20 ? b ^ 1 : b)), 1, 0],
    ];
    for (const [name, payload, copies, read] of cases) {
        const before = log.messages.length;
        relay.deliver(payload, copies);
        assert.equal(log.messages.length - before, read, name);
    }
    assert.deepEqual(log.messages, [{ t: "pong", i: 1, to: sid }]);
    assert.equal(channel.open, true);
});

// Anyone who has seen the QR code can seal a reply with the room key, but cannot compute the
// confirmation of the computer's identity.
const FORGERIES = [
    ["another identity", { identity: "5".repeat(64) }],
    ["a wrong confirmation", { forged: { c: "0".repeat(64) } }],
    ["the link's identity with another computer's value", { forged: { pub: (2n ** 64n).toString(16) } }],
];

test("a computer other than the link's is refused at the exchange's deadline, and nothing but the exchange is sent to it", () => {
    for (const [name, forgery] of FORGERIES) {
        const relay = new FakeRelay();
        const { channel, scheduler, log } = openChannel(relay);
        relay.answerKeyExchange(forgery);
        scheduler.advance(HANDSHAKE_TIMEOUT_MS - 1);
        assert.equal(log.refused.length, 0, `${name}: still waiting for the real computer`);
        const asked = relay.published.length;
        assert.ok(asked > 1, `${name}: the request goes out again`);
        scheduler.advance(1);
        assert.equal(log.refused.length, 1, name);
        assert.equal(log.opened, 0, name);
        assert.equal(channel.send({ token: "T" }), false, name);
        scheduler.advance(HANDSHAKE_RETRY_MS * 3);
        assert.ok(relay.opened().every(({ message }) => message.t === "dh"), name);
        assert.equal(relay.published.length, asked, `${name}: no request goes out after the refusal`);
    }
});

test("a forged handshake reply that arrives first does not beat the real one", () => {
    for (const [name, forgery] of FORGERIES) {
        const relay = new FakeRelay();
        const { channel, scheduler, log } = openChannel(relay);
        relay.answerKeyExchange(forgery);
        relay.answerKeyExchange();
        scheduler.advance(HANDSHAKE_TIMEOUT_MS * 2);
        assert.deepEqual([log.opened, log.refused.length, channel.open], [1, 0, true], name);
    }
});

test("pairing waits past a forged handshake reply for the real computer; with none, it says the computer could not be verified", async () => {
    const cases = [
        ["a forged reply, then the real one", true, { name: "Bureau" }],
        ["a forged reply only", false, { status: 0, message: NOT_VERIFIED }],
    ];
    for (const [name, realAnswers, outcome] of cases) {
        const relay = new FakeRelay();
        const scheduler = new FakeScheduler();
        const openPairingChannel = (handlers) => {
            const channel = new RelayChannel({ mesh: relay, computer: { keyBytes: KEY, fingerprint: ROW.fingerprint }, random, scheduler, ...handlers });
            channel.start();
            return channel;
        };
        const api = new RelayPairingApi({ openChannel: openPairingChannel, scheduler });
        let settled = false;
        const started = api.pairStart().finally(() => (settled = true));
        relay.answerKeyExchange(FORGERIES[0][1]);
        scheduler.advance(HANDSHAKE_TIMEOUT_MS - 1);
        await settle();
        assert.equal(settled, false, `${name}: still waiting`);
        if (realAnswers) {
            const { sid } = relay.answerKeyExchange();
            await settle();
            relay.deliver(relay.seal(relay.sessionBox(sid), { t: "pair", name: "Bureau", to: sid }));
            assert.deepEqual(await started, outcome, name);
        } else {
            scheduler.advance(1);
            await assert.rejects(started, outcome, name);
        }
    }
});

// Anyone with the QR code can seal {"t":"rekey"} with the room key, so a rekey only starts a new
// exchange; the computer that really forgot the session (it restarted) answers that exchange, and
// the phone moves to the new session once it is verified.
const rekey = (relay, sid) => relay.deliver(relay.seal(relay.roomBox, { t: "rekey", to: sid }));
const exchanges = (relay) => new Set(relay.opened().filter(({ message }) => message.t === "dh").map(({ sid }) => sid));

test("a rekey starts one new exchange while the session stays in use; with nothing to present, the session moves once the new one is verified", () => {
    const relay = new FakeRelay();
    const { channel, log } = openChannel(relay);
    const first = relay.answerKeyExchange();
    rekey(relay, "0000000000000000");
    assert.equal(exchanges(relay).size, 1, "a rekey for another phone starts nothing");
    rekey(relay, first.sid);
    rekey(relay, first.sid);
    assert.equal(exchanges(relay).size, 2, "one new exchange however many rekeys come meanwhile");
    assert.equal(channel.send({ t: "ping", i: 1 }), true, "the session in use goes on");
    const second = relay.answerKeyExchange();
    assert.notEqual(second.sid, first.sid);
    channel.send({ t: "ping", i: 2 });
    relay.deliver(relay.seal(relay.sessionBox(first.sid), { t: "pong", i: 1, to: first.sid }));
    relay.deliver(relay.seal(relay.sessionBox(second.sid), { t: "pong", i: 2, to: second.sid }));
    const name = (sid) => (sid === first.sid ? "first" : "second");
    assert.deepEqual(
        relay.opened().map(({ sid, counter, message }) => [name(sid), counter, message.t]),
        [["first", 0, "dh"], ["second", 0, "dh"], ["first", 1, "ping"], ["second", 1, "ping"]],
    );
    assert.deepEqual(log.messages.map((message) => message.i), [1, 2], "a reply already on its way in the old session is still read");
    assert.deepEqual([log.opened, log.closed, channel.sid], [1, 0, second.sid]);
});

test("a new exchange that is not verified in time is given up and the session in use goes on", () => {
    const cases = [
        ["no answer", null],
        ["only a forged answer", FORGERIES[0][1]],
    ];
    for (const [name, forgery] of cases) {
        const relay = new FakeRelay();
        const { channel, scheduler, log } = openChannel(relay);
        const { sid } = relay.answerKeyExchange();
        rekey(relay, sid);
        if (forgery) relay.answerKeyExchange(forgery);
        scheduler.advance(HANDSHAKE_TIMEOUT_MS);
        const asked = relay.published.length;
        scheduler.advance(HANDSHAKE_RETRY_MS * 3);
        assert.equal(relay.published.length, asked, `${name}: the exchange stops asking`);
        channel.send({ t: "ping" });
        relay.deliver(relay.seal(relay.sessionBox(sid), { t: "pong", to: sid }));
        assert.deepEqual([relay.opened().at(-1).sid, log.messages.length], [sid, 1], name);
        assert.deepEqual([log.opened, log.closed, log.refused.length, channel.open], [1, 0, 0, true], name);
    }
});

// The computer that really forgot the session answers the new exchange and the token presented
// to it; whatever a forged rekey starts, the session in use carries everything until then.
for (const numbered of [true, false]) {
    test(`after a rekey from ${numbered ? "a" : "an older"} computer the transport presents the token to a new session and moves there once accepted, its totals from zero`, () => {
        const cases = [
            [{ auth: true, cum: true, busy: false }, "second", ["M", 1, 0, true, false]],
            [{ auth: false }, "first", ["M", 8, 0, true, false]],
        ];
        for (const [answer, carrier, lastMotion] of cases) {
            const relay = new FakeRelay({ numbered });
            const open = relayTransport({ mesh: relay, computer: { keyBytes: KEY, fingerprint: ROW.fingerprint }, random, scheduler: new FakeScheduler(), onRefused: () => {} });
            const events = [];
            const transport = open({
                onOpen: () => {
                    events.push("open");
                    transport.send({ token: "T" });
                },
                onMessage: (message) => events.push(message.t ?? "auth"),
                onClose: () => events.push("closed"),
            });
            const first = relay.answerKeyExchange();
            relay.deliver(relay.seal(relay.sessionBox(first.sid), { auth: true, cum: true, busy: false, to: first.sid }));
            transport.send(["m", 5, 0]);
            rekey(relay, first.sid);
            const second = relay.answerKeyExchange();
            transport.send(["m", 2, 0]);
            relay.deliver(relay.seal(relay.sessionBox(second.sid), { ...answer, to: second.sid }));
            transport.send(["m", 1, 0]);
            const name = (sid) => (sid === first.sid ? "first" : "second");
            assert.deepEqual(
                relay.opened().filter(({ message }) => message.t !== "dh").map(({ sid, message }) => [name(sid), message]),
                [
                    ["first", { token: "T" }],
                    ["first", ["M", 5, 0, true, false]],
                    ["second", { token: "T" }],
                    ["first", ["M", 7, 0, true, false]],
                    [carrier, lastMotion],
                ],
                JSON.stringify(answer),
            );
            assert.deepEqual(events, answer.auth ? ["open", "auth", "auth"] : ["open", "auth"]);
        }
    });
}

test("after the first answer with cum the motion goes as running totals, from zero; a later cum changes nothing", () => {
    const relay = new FakeRelay();
    const scheduler = new FakeScheduler();
    const open = relayTransport({ mesh: relay, computer: { keyBytes: KEY, fingerprint: ROW.fingerprint }, random, scheduler, onRefused: () => {} });
    const transport = open({ onOpen: () => {}, onMessage: () => {}, onClose: () => {} });
    const { sid } = relay.answerKeyExchange();
    const box = relay.sessionBox(sid);
    const sends = (commands) => {
        const before = relay.published.length;
        for (const command of commands) transport.send(command);
        return relay.opened().slice(before).map(({ message }) => message);
    };
    assert.deepEqual(sends([["m", 1.5, 2, 10], ["e"]]), [["m", 1.5, 2, 10], ["e"]], "plain steps before the computer says cum");
    relay.deliver(relay.seal(box, { auth: true, cum: true, busy: false, to: sid }));
    assert.deepEqual(
        sends([
            ["m", 1.5, 2, 10],
            ["m", 0.25, -4, 26],
            ["e"],
            ["a", "button", { button: "left", down: true }],
            ["m", 0.1, 0.2, 40],
            ["e"],
            ["a", "button", { button: "left", down: false }],
            ["s", 120, 0],
        ]),
        [
            ["M", 1.5, 2, true, false, 10],
            ["M", 1.75, -2, true, false, 26],
            ["M", 1.75, -2, false, false, 26],
            ["a", "button", { button: "left", down: true }],
            ["M", 1.85, -1.8, true, true, 40],
            ["M", 1.85, -1.8, false, true, 40],
            ["a", "button", { button: "left", down: false }],
            ["s", 120, 0],
        ],
    );
    relay.deliver(relay.seal(box, { t: "pair_result", token: "T", name: "B", cum: true, to: sid }));
    assert.deepEqual(sends([["m", 3, 4, 50]]), [["M", 4.85, 2.2, true, false, 50]]);
});

// A phone on the relay whose motion goes as running totals, and what its message layer heard.
function cumulativePhone(relay) {
    const open = relayTransport({ mesh: relay, computer: { keyBytes: KEY, fingerprint: ROW.fingerprint }, random, scheduler: new FakeScheduler(), onRefused: () => {} });
    const heard = [];
    const transport = open({ onOpen: () => {}, onMessage: (message) => heard.push(message), onClose: () => {} });
    const { sid } = relay.answerKeyExchange();
    const box = relay.sessionBox(sid);
    const send = (command) => {
        transport.send(command);
        return relay.opened().at(-1).message;
    };
    return { sid, box, heard, send };
}

// Anyone on the public broker can record the computer's sealed replies and play them again
// later; none may start the phone's totals again while the computer keeps its own.
for (const numbered of [true, false]) {
    for (const pongs of [256, 10000]) {
        test(`the auth reply of ${numbered ? "a" : "an older"} computer played again after ${pongs} pongs changes nothing`, () => {
            const relay = new FakeRelay({ numbered });
            const phone = cumulativePhone(relay);
            const auth = relay.seal(phone.box, { auth: true, cum: true, busy: false, to: phone.sid });
            relay.deliver(auth);
            assert.deepEqual(phone.send(["m", 5, 0]), ["M", 5, 0, true, false]);
            for (let i = 0; i < pongs; i += 1) relay.deliver(relay.seal(phone.box, { t: "pong", i, to: phone.sid }));
            relay.deliver(auth);
            assert.deepEqual(phone.send(["m", 1, 0]), ["M", 6, 0, true, false]);
            if (numbered) {
                const auths = phone.heard.filter((message) => "auth" in message);
                assert.equal(auths.length, 1, "the replay goes no further than the channel");
            }
        });
    }
}

test("replies that brokers deliver out of order are each read once; a reply older than the window is not", () => {
    const relay = new FakeRelay();
    const { channel, log } = openChannel(relay);
    const { sid } = relay.answerKeyExchange();
    const box = relay.sessionBox(sid);
    const last = REPLY_WINDOW + 100;
    const sealed = Array.from({ length: last + 1 }, (_, i) => relay.seal(box, { t: "pong", i, to: sid }));
    const [inside, outside] = [last - REPLY_WINDOW + 1, last - REPLY_WINDOW];
    const order = [2, 0, 1, 0, 2, 5, 3, 4, 3, last, 150, inside, outside, last, 150, 4];
    for (const i of order) relay.deliver(sealed[i]);
    assert.deepEqual(
        log.messages.map((message) => message.i),
        [2, 0, 1, 5, 3, 4, last, 150, inside],
    );
    assert.equal(channel.open, true);
});
