import { test } from "node:test";
import assert from "node:assert/strict";
import { Session } from "../../src/core/session.js";
import { Backoff } from "../../src/core/backoff.js";
import { FakeScheduler } from "./fake-scheduler.mjs";
import { PING_EVERY_MS, SILENCE_LIMIT_MS } from "../../src/core/tunables.js";

// A transport the test plays the computer's side of.
class FakeLink {
    constructor() {
        this.opened = [];
    }

    open = (handlers) => {
        const link = { handlers, sent: [], closed: false };
        link.send = (message) => link.sent.push(message);
        link.close = () => (link.closed = true);
        this.opened.push(link);
        return link;
    };

    get last() {
        return this.opened.at(-1);
    }
}

function setUp() {
    const scheduler = new FakeScheduler();
    const link = new FakeLink();
    const log = { states: [], notices: [], quality: [], rejected: 0 };
    const session = new Session({
        open: link.open,
        token: "T0KEN",
        scheduler,
        backoff: new Backoff({ first: 500, max: 4000, jitter: 0 }),
        onState: (state, detail) => log.states.push(detail.retryIn ? `${state} ${detail.retryIn}` : state),
        onNotice: (kind) => log.notices.push(kind),
        onQuality: (report) => log.quality.push(report),
        onRejected: () => log.rejected++,
    });
    return { scheduler, link, log, session };
}

function connect({ busy = false } = {}) {
    const world = setUp();
    world.session.start();
    world.link.last.handlers.onOpen();
    world.link.last.handlers.onMessage({ auth: true, busy });
    return world;
}

test("the token is the first message and commands flow once it is accepted", () => {
    const { link, log, session } = setUp();
    session.start();
    assert.equal(session.send(["m", 1, 2, 3]), false);
    link.last.handlers.onOpen();
    link.last.handlers.onMessage({ auth: true, busy: false });
    assert.equal(session.send(["m", 1, 2, 3]), true);
    assert.deepEqual(link.last.sent, [{ token: "T0KEN" }, ["m", 1, 2, 3]]);
    assert.deepEqual(log.states, ["connecting", "online"]);
    assert.deepEqual(log.notices, ["free"]);
});

test("a refused token stops the session without retrying", () => {
    const { scheduler, link, log, session } = setUp();
    session.start();
    link.last.handlers.onOpen();
    link.last.handlers.onMessage({ auth: false });
    scheduler.advance(60000);
    assert.equal(log.rejected, 1);
    assert.equal(link.opened.length, 1);
    assert.equal(session.state, "stopped");
});

test("notices and quality reports reach the screens; kicked ends the session", () => {
    const { link, log, session, scheduler } = connect({ busy: true });
    const handlers = link.last.handlers;
    handlers.onMessage({ t: "taken" });
    handlers.onMessage({ t: "free" });
    handlers.onMessage({ t: "q", n: 10, l: 0, d: 30, j: 2 });
    handlers.onMessage({ t: "something new" });
    handlers.onMessage(["not", "an", "object"]);
    handlers.onMessage({ t: "kicked" });
    scheduler.advance(60000);
    assert.deepEqual(log.notices, ["busy", "taken", "free", "kicked"]);
    assert.deepEqual(log.quality, [{ t: "q", n: 10, l: 0, d: 30, j: 2 }]);
    assert.equal(link.opened.length, 1);
    assert.equal(session.send(["e"]), false);
});

test("take asks for control", () => {
    const { link, session } = connect({ busy: true });
    session.take();
    assert.deepEqual(link.last.sent.at(-1), { t: "take" });
});

test("pings go out while visible and measure the round trip", () => {
    const { link, scheduler, session } = connect();
    scheduler.advance(PING_EVERY_MS);
    assert.deepEqual(link.last.sent.at(-1), { t: "ping", i: 1 });
    scheduler.advance(40);
    link.last.handlers.onMessage({ t: "pong", i: 1 });
    assert.equal(session.rtt, 40);
    session.setVisible(false);
    const count = link.last.sent.length;
    scheduler.advance(PING_EVERY_MS * 5);
    assert.equal(link.last.sent.length, count);
});

test("a silent computer is given up and reconnected with growing delays", () => {
    const { link, log, scheduler } = connect();
    let waited = 0;
    while (!link.opened[0].closed && waited < 60000) {
        scheduler.advance(100);
        waited += 100;
    }
    // Given up at the first ping after the silence limit, not before.
    assert.ok(waited > SILENCE_LIMIT_MS && waited <= SILENCE_LIMIT_MS + PING_EVERY_MS);
    assert.equal(log.states.at(-1), "offline 500");
    assert.equal(link.opened.length, 1);
    // Each new attempt fails to open: 500, then 1000, then 2000 ms later.
    scheduler.advance(500);
    assert.equal(link.opened.length, 2);
    link.last.handlers.onClose();
    assert.equal(log.states.at(-1), "offline 1000");
    scheduler.advance(1000);
    link.last.handlers.onClose();
    assert.equal(log.states.at(-1), "offline 2000");
});

test("a successful connection resets the delays", () => {
    const { link, log, scheduler } = connect();
    link.last.handlers.onClose();
    scheduler.advance(500);
    link.last.handlers.onClose();
    scheduler.advance(1000);
    link.last.handlers.onOpen();
    link.last.handlers.onMessage({ auth: true, busy: false });
    link.last.handlers.onClose();
    assert.equal(log.states.at(-1), "offline 500");
});

test("a connection that never opens is abandoned", () => {
    const { link, scheduler, session } = setUp();
    session.start();
    scheduler.advance(10000);
    assert.ok(link.opened.length >= 2);
    assert.equal(link.opened[0].closed, true);
});

test("coming back to the page reconnects at once", () => {
    const { link, scheduler, session } = connect();
    link.last.handlers.onClose();
    scheduler.advance(500);
    link.last.handlers.onClose();
    const opened = link.opened.length;
    session.setVisible(true);
    assert.equal(link.opened.length, opened + 1);
});

test("a stale link's late events change nothing", () => {
    const { link, log, scheduler } = connect();
    const stale = link.last;
    stale.handlers.onClose();
    scheduler.advance(500);
    stale.handlers.onMessage({ t: "taken" });
    stale.handlers.onClose();
    assert.deepEqual(log.notices, ["free"]);
    assert.equal(log.states.at(-1), "connecting");
});

test("typed text waits through a short drop; motion does not", () => {
    const { link, scheduler, session } = connect();
    link.last.handlers.onClose();
    session.send(["m", 5, 5, 1]);
    session.send(["a", "text", { text: "é" }]);
    session.send(["a", "click", {}]);
    scheduler.advance(500);
    link.last.handlers.onOpen();
    link.last.handlers.onMessage({ auth: true, busy: false });
    assert.deepEqual(link.last.sent, [{ token: "T0KEN" }, ["a", "text", { text: "é" }]]);
});

test("typed text older than the limit is not replayed", () => {
    const { link, scheduler, session } = connect();
    link.last.handlers.onClose();
    session.send(["a", "key", { keys: ["enter"] }]);
    scheduler.advance(15000);
    link.last.handlers.onOpen();
    link.last.handlers.onMessage({ auth: true, busy: false });
    assert.deepEqual(link.last.sent, [{ token: "T0KEN" }]);
});
