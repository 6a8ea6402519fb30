import { test } from "node:test";
import assert from "node:assert/strict";
import { Backoff } from "../../src/core/backoff.js";
import {
    DIRECT_GATHER_DEADLINE_MS,
    DIRECT_OPEN_TIMEOUT_MS,
    DIRECT_PROBE_AFTER_MS,
    DIRECT_SILENCE_LIMIT_MS,
} from "../../src/core/tunables.js";
import { DirectLink } from "../../src/net/direct-link.js";
import { FakeScheduler } from "./fake-scheduler.mjs";

const RETRY_MS = 2000;

// A data channel the test opens, fills and closes as the computer's side would.
class FakeChannel {
    constructor(label, options) {
        this.label = label;
        this.options = options;
        this.readyState = "connecting";
        this.sent = [];
    }

    send(text) {
        if (this.readyState !== "open") throw new Error("InvalidStateError");
        this.sent.push(JSON.parse(text));
    }

    open() {
        this.readyState = "open";
        this.onopen?.();
    }

    closeFromFar() {
        this.readyState = "closed";
        this.onclose?.();
    }
}

// An RTCPeerConnection whose gathering, answer and connection state the test drives.
class FakePeer {
    constructor() {
        this.channels = [];
        this.closed = false;
        this.signalingState = "stable";
        this.iceGatheringState = "new";
        this.connectionState = "new";
        this.localDescription = null;
        this.remoteDescription = null;
    }

    createDataChannel(label, options = {}) {
        const channel = new FakeChannel(label, options);
        this.channels.push(channel);
        return channel;
    }

    async createOffer() {
        return { type: "offer", sdp: "v=0 offer" };
    }

    async setLocalDescription(description) {
        this.signalingState = "have-local-offer";
        this.iceGatheringState = "gathering";
        this.localDescription = { ...description };
    }

    finishGathering() {
        this.localDescription.sdp += " a=candidate:host";
        this.iceGatheringState = "complete";
        this.onicegatheringstatechange?.();
    }

    async setRemoteDescription(description) {
        if (description.sdp === "unreadable") throw new Error("InvalidAccessError");
        this.signalingState = "stable";
        this.remoteDescription = description;
    }

    enterState(state) {
        this.connectionState = state;
        this.onconnectionstatechange?.();
    }

    close() {
        this.closed = true;
        this.signalingState = "closed";
    }

    get channel() {
        return this.channels[0];
    }
}

const settle = () => new Promise((done) => setImmediate(done));

function setUp() {
    const scheduler = new FakeScheduler();
    const world = { scheduler, peers: [], offers: [], received: [], paths: [], refusals: 0 };
    world.link = new DirectLink({
        createPeer: () => {
            if (world.refusals > 0) {
                world.refusals -= 1;
                throw new Error("NotSupportedError");
            }
            const peer = new FakePeer();
            world.peers.push(peer);
            return peer;
        },
        scheduler,
        sendOffer: (message) => world.offers.push(message),
        onMessage: (message) => world.received.push(message),
        onPath: (path) => world.paths.push(path),
        backoff: new Backoff({ first: RETRY_MS, max: 8000, jitter: 0 }),
    });
    world.peer = () => world.peers.at(-1);
    return world;
}

// Authenticated, offered, answered and open, as on a shared network.
async function openLink(caps = []) {
    const world = setUp();
    assert.equal(world.link.heard({ auth: true, cum: true, busy: false, caps }), false, "the session still reads it");
    await settle();
    world.peer().finishGathering();
    await settle();
    assert.equal(world.link.heard({ t: "rtc", sdp: "v=0 answer" }), true);
    await settle();
    world.peer().channel.open();
    return world;
}

test("nothing is offered before the computer accepts the token", async () => {
    const world = setUp();
    world.link.heard({ auth: false });
    world.link.heard({ t: "free" });
    await settle();
    world.scheduler.advance(60000);
    assert.equal(world.peers.length, 0);
    assert.equal(world.link.send(["m", 1, 1]), false);
});

test("the offer leaves through the relay only once gathering is complete; the answer is applied", async () => {
    const world = setUp();
    world.link.heard({ auth: true, cum: true, busy: false });
    await settle();
    assert.deepEqual(world.offers, [], "no offer while candidates are still coming");
    assert.equal(world.peer().channel.label, "sorvanel");
    world.peer().finishGathering();
    await settle();
    assert.deepEqual(world.offers, [{ t: "rtc", sdp: "v=0 offer a=candidate:host" }]);
    world.link.heard({ t: "rtc", sdp: "v=0 answer" });
    await settle();
    assert.deepEqual(world.peer().remoteDescription, { type: "answer", sdp: "v=0 answer" });
    assert.equal(world.link.send(["m", 1, 1]), false, "the relay carries until the channel opens");
});

test("gathering that does not finish in time sends what it has", async () => {
    const world = setUp();
    world.link.heard({ auth: true });
    await settle();
    world.scheduler.advance(DIRECT_GATHER_DEADLINE_MS - 1);
    await settle();
    assert.equal(world.offers.length, 0);
    world.scheduler.advance(1);
    await settle();
    assert.deepEqual(world.offers, [{ t: "rtc", sdp: "v=0 offer" }]);
});

test("the open channel carries every message both ways, and the path says direct", async () => {
    const world = await openLink();
    assert.deepEqual(world.paths, ["direct"]);
    const messages = [
        ["M", 3, 4, true, false, 1000],
        ["M", 3, 4, false, false],
        { t: "ping", i: 1 },
        ["a", "text", "é"],
    ];
    for (const message of messages) assert.equal(world.link.send(message), true);
    assert.deepEqual(world.peer().channel.sent, messages);
    world.peer().channel.onmessage({ data: '{"t":"pong","i":1}' });
    world.peer().channel.onmessage({ data: "not json" });
    world.peer().channel.onmessage({ data: '{"t":"q","n":4}' });
    assert.deepEqual(world.received, [{ t: "pong", i: 1 }, { t: "q", n: 4 }]);
});

test("only a computer that says so gets an unordered channel", async () => {
    for (const caps of [undefined, [], ["present"]]) {
        const world = await openLink(caps);
        assert.deepEqual(
            world.peer().channels.map((channel) => channel.label),
            ["sorvanel"],
        );
    }
});

test("finger totals take the unordered channel once it is open, counting what the reliable one took before", async () => {
    const world = await openLink(["present", "unordered-motion"]);
    const [reliable, motion] = world.peer().channels;
    assert.deepEqual([motion.label, motion.options], ["sorvanel-motion", { ordered: false, maxRetransmits: 0 }]);
    assert.equal(world.link.send(["M", 1, 1, true, false, 900]), true);
    motion.open();
    const messages = [
        ["M", 3, 4, true, false, 1000],
        ["a", "button", { down: true }],
        ["M", 5, 4, true, true, 1016],
        ["M", 6, 4, true, true],
        ["M", 6, 4, false, true, 1016],
        ["a", "button", { down: false }],
        ["M", 6, 4, false, false, 1016],
        ["k", "Return"],
    ];
    for (const message of messages) assert.equal(world.link.send(message), true);
    assert.deepEqual(motion.sent, [
        ["M", 3, 4, true, false, 1000, 1],
        ["M", 5, 4, true, true, 1016, 2],
        ["M", 6, 4, true, true, null, 2],
    ]);
    assert.deepEqual(reliable.sent, [["M", 1, 1, true, false, 900], messages[1], ...messages.slice(4)]);
    motion.onmessage({ data: '{"t":"q","n":2}' });
    assert.deepEqual(world.received, [{ t: "q", n: 2 }]);
    motion.closeFromFar();
    assert.equal(world.link.send(["M", 7, 4, true, false, 1032]), true);
    assert.deepEqual(reliable.sent.at(-1), ["M", 7, 4, true, false, 1032], "a closed motion channel leaves the link up");
    assert.deepEqual(world.paths, ["direct"]);
});

const losses = [
    ["the channel closes", (world) => world.peer().channel.closeFromFar()],
    ["the connection drops", (world) => world.peer().enterState("disconnected")],
    ["the connection fails", (world) => world.peer().enterState("failed")],
    ["the connection closes", (world) => world.peer().enterState("closed")],
    [
        "a send fails",
        (world) => {
            world.peer().channel.readyState = "closing";
        },
    ],
];

for (const [how, lose] of losses) {
    test(`when ${how}, the relay takes over at once and a new offer follows later`, async () => {
        const world = await openLink();
        const first = world.peer();
        lose(world);
        assert.equal(world.link.send(["M", 5, 0, true, false]), false, "the relay carries this one");
        assert.deepEqual(world.paths, ["direct", "relais"]);
        assert.equal(first.closed, true);
        assert.equal(world.peers.length, 1);
        world.scheduler.advance(RETRY_MS);
        await settle();
        assert.equal(world.peers.length, 2, "offered again");
        first.channel.onclose?.();
        first.enterState("closed");
        world.peer().finishGathering();
        await settle();
        assert.equal(world.offers.length, 2);
        assert.deepEqual(world.paths, ["direct", "relais"], "the old connection's last events change nothing");
    });
}

// How it goes wrong, and how long the phone waits before it knows.
const failures = [
    ["the computer has no direct link", (world) => world.link.heard({ t: "rtc", sdp: "" }), 0],
    ["the answer cannot be applied", (world) => world.link.heard({ t: "rtc", sdp: "unreadable" }), 0],
    ["no answer comes", () => {}, DIRECT_OPEN_TIMEOUT_MS],
];

for (const [how, answer, waited] of failures) {
    test(`when ${how}, the relay carries on and the offer is tried again later`, async () => {
        const world = setUp();
        world.link.heard({ auth: true });
        await settle();
        world.peer().finishGathering();
        await settle();
        answer(world);
        await settle();
        world.scheduler.advance(waited);
        assert.equal(world.peers[0].closed, true);
        world.scheduler.advance(RETRY_MS);
        await settle();
        assert.equal(world.peers.length, 2);
        assert.deepEqual(world.paths, [], "the pointer never left the relay");
    });
}

const probe = { t: "ping", i: "direct" };

test("a channel the computer keeps talking on is never probed nor given up", async () => {
    const world = await openLink();
    for (let elapsed = 0; elapsed < 30000; elapsed += 600) {
        world.scheduler.advance(600);
        world.peer().channel.onmessage({ data: '{"t":"alive"}' });
    }
    assert.deepEqual(world.peer().channel.sent, []);
    assert.deepEqual(world.paths, ["direct"]);
});

test("a quiet channel is pinged; its answer keeps the link and stays inside it", async () => {
    const world = await openLink();
    world.scheduler.advance(DIRECT_PROBE_AFTER_MS + 250);
    assert.deepEqual(world.peer().channel.sent, [probe]);
    world.peer().channel.onmessage({ data: '{"t":"pong","i":"direct"}' });
    world.peer().channel.onmessage({ data: '{"t":"pong","i":7}' });
    assert.deepEqual(world.received, [{ t: "pong", i: 7 }], "the message layer's own pong goes on");
    world.scheduler.advance(DIRECT_SILENCE_LIMIT_MS - 300);
    assert.deepEqual(world.paths, ["direct"]);
    assert.deepEqual(world.peer().channel.sent, [probe, probe], "quiet again, pinged again");
});

test("a channel silent past the limit, its ping unanswered, is given up for the relay", async () => {
    const world = await openLink();
    world.scheduler.advance(DIRECT_SILENCE_LIMIT_MS - 1);
    assert.deepEqual(world.paths, ["direct"]);
    assert.deepEqual(world.peer().channel.sent, [probe], "one ping per quiet spell");
    world.scheduler.advance(250);
    assert.deepEqual(world.paths, ["direct", "relais"]);
    assert.equal(world.peers[0].closed, true);
    assert.equal(world.link.send(["m", 1, 1]), false);
});

test("a browser that cannot make a connection leaves the relay in charge and is asked again later", async () => {
    const world = setUp();
    world.refusals = 1;
    world.link.heard({ auth: true });
    await settle();
    assert.equal(world.peers.length, 0);
    assert.equal(world.link.send(["m", 1, 1]), false);
    world.scheduler.advance(RETRY_MS);
    await settle();
    assert.equal(world.peers.length, 1);
    world.peer().finishGathering();
    await settle();
    assert.equal(world.offers.length, 1);
});

test("a channel that opens during a gesture takes over once the gesture is over", async () => {
    const world = setUp();
    world.link.heard({ auth: true });
    await settle();
    world.peer().finishGathering();
    await settle();
    world.link.heard({ t: "rtc", sdp: "v=0 answer" });
    await settle();
    assert.equal(world.link.send(["M", 2, 0, true, false]), false);
    world.peer().channel.open();
    assert.deepEqual(world.paths, []);
    assert.equal(world.link.send(["M", 4, 0, true, false]), false, "still the relay: the gesture began there");
    assert.equal(world.link.send(["M", 4, 0, false, false]), false, "its end too");
    assert.equal(world.link.send(["M", 1, 0, true, false]), true, "the next gesture goes direct");
    assert.deepEqual(world.paths, ["direct"]);
});

test("closing the transport closes the connection and offers nothing more", async () => {
    const world = await openLink();
    world.link.close();
    assert.equal(world.peer().closed, true);
    assert.deepEqual(world.paths, ["direct", "relais"]);
    assert.equal(world.link.send(["m", 1, 1]), false);
    world.scheduler.advance(120000);
    await settle();
    assert.equal(world.peers.length, 1);
});

test("a second acceptance of the token does not start a second offer", async () => {
    const world = await openLink();
    world.link.heard({ auth: true, cum: true, busy: false });
    await settle();
    assert.equal(world.peers.length, 1);
    assert.equal(world.peer().closed, false);
});

// After a rekey the relay moves to a new session on the computer: an offer that went through the
// old one may have reached a computer that forgot it, while an open channel still works.
test("when the relay moves to a new session, an offer still waiting is made again at once; an open channel stays", async () => {
    const waiting = setUp();
    waiting.link.heard({ auth: true });
    await settle();
    waiting.peer().finishGathering();
    await settle();
    waiting.link.moved();
    await settle();
    assert.deepEqual([waiting.peers.length, waiting.peers[0].closed], [2, true]);

    const open = await openLink();
    open.link.moved();
    await settle();
    assert.deepEqual([open.peers.length, open.peer().closed, open.link.send(["m", 1, 1])], [1, false, true]);
});

// SHA-256 of each offer's text, its first 16 bytes in hexadecimal, as computed apart (Python's
// hashlib) and as the computer names the offer its answer is for.
const FIRST_OFFER = "01081bd2ca382666f13919b0aed0687a";
const SECOND_OFFER = "0a9e53810554e600e4bce487575b17d1";

test("an answer is applied only to the offer it names, and only once", async () => {
    const world = setUp();
    world.link.heard({ auth: true });
    await settle();
    world.peer().finishGathering();
    await settle();
    const first = { t: "rtc", sdp: "v=0 first answer", for: FIRST_OFFER };
    world.scheduler.advance(DIRECT_OPEN_TIMEOUT_MS + RETRY_MS);
    await settle();
    assert.equal(world.peers.length, 2, "the first answer was lost: a second offer followed");
    world.peer().localDescription.sdp = "v=0 second offer";
    world.peer().finishGathering();
    await settle();
    assert.equal(world.offers.at(-1).sdp, "v=0 second offer a=candidate:host");

    assert.equal(world.link.heard(first), true, "the first offer's answer, late or played again");
    await settle();
    assert.equal(world.peer().remoteDescription, null);
    assert.equal(world.peer().closed, false, "the awaited offer is still pending");

    world.link.heard({ t: "rtc", sdp: "v=0 second answer", for: SECOND_OFFER });
    await settle();
    assert.deepEqual(world.peer().remoteDescription, { type: "answer", sdp: "v=0 second answer" });
    // As while a browser is still applying the answer: its state has not moved on yet.
    world.peer().signalingState = "have-local-offer";
    world.link.heard({ t: "rtc", sdp: "", for: SECOND_OFFER });
    await settle();
    assert.equal(world.peer().closed, false, "the same answer again changes nothing");
    assert.equal(world.peers.length, 2);
});
