// The pairing screen's logic against a computer that follows its code rules, on a clock the test
// moves: the tries left, the code's end, and a phone that was sent away.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ApiError } from "../../src/net/http-api.js";
import {
    CODE_LIFE_MS,
    EXPIRED,
    NEW_CODE_GAP_MS,
    NO_TRIES_LEFT,
    PairingFlow,
    RENEWED,
    SAME_CODE_WITHIN_MS,
    SHOWN,
    TRIES_PER_CODE,
    WRONG,
} from "../../src/core/pairing-flow.js";
import { FakeScheduler } from "./fake-scheduler.mjs";

const RIGHT = "123456";
const settle = () => new Promise((done) => setImmediate(done));

// A computer that answers at once: the right code pairs, any other is refused as the routes do.
// `answers`, when given, replaces that rule for the next confirmations.
function setUp({ answers = [] } = {}) {
    const scheduler = new FakeScheduler();
    const calls = [];
    const views = [];
    const paired = [];
    const api = {
        pairStart: () => {
            calls.push("start");
            return Promise.resolve({ name: "Bureau" });
        },
        pairCancel: () => {
            calls.push("cancel");
            return Promise.resolve({});
        },
        pairConfirm: (code) => {
            calls.push(`confirm ${code}`);
            const answer = answers.length ? answers.shift() : code === RIGHT ? { token: "TOKEN", name: "Bureau" } : null;
            if (typeof answer?.then === "function") return answer;
            return answer?.token ? Promise.resolve(answer) : Promise.reject(answer ?? new ApiError(401, WRONG));
        },
    };
    const flow = new PairingFlow({
        api,
        scheduler,
        render: (view) => views.push(view),
        onPaired: (token, name) => paired.push({ token, name }),
    });
    const view = () => views.at(-1);
    const messages = () => views.map((shown) => shown.message);
    return { flow, scheduler, calls, view, messages, paired };
}

test("each wrong code shows the tries left, and none is invited once the fifth is spent", async () => {
    const { flow, calls, view, scheduler, paired } = setUp();
    flow.start();
    await settle();
    assert.equal(view().message, SHOWN);
    assert.equal(view().tries, "");
    const expected = ["4 essais restants", "3 essais restants", "2 essais restants", "1 essai restant", NO_TRIES_LEFT];
    for (const tries of expected) {
        scheduler.advance(10_000);
        await flow.confirm("000000");
        assert.deepEqual(
            { message: view().message, tries: view().tries, canType: view().canType },
            { message: WRONG, tries, canType: tries !== NO_TRIES_LEFT },
        );
    }
    assert.equal(view().phase, "spent");
    await flow.confirm(RIGHT);
    flow.resume();
    await settle();
    const confirmations = calls.filter((call) => call.startsWith("confirm"));
    assert.equal(confirmations.length, TRIES_PER_CODE, "no sixth try is sent");
    assert.equal(calls.at(-1), "cancel", "the spent code leaves the computer's screen");

    flow.start();
    await settle();
    assert.deepEqual([view().message, view().tries, view().canType], [SHOWN, "", true]);
    await flow.confirm(RIGHT);
    assert.deepEqual(paired, [{ token: "TOKEN", name: "Bureau" }]);
});

test("a code asked again within two seconds, and a little more, is taken for the same code, with its tries", async () => {
    // [gap between the asks, tries left after a wrong code on each, life left after the second ask]
    const cases = [
        [NEW_CODE_GAP_MS - 1, "3 essais restants", CODE_LIFE_MS - (NEW_CODE_GAP_MS - 1)],
        [SAME_CODE_WITHIN_MS - 1, "3 essais restants", CODE_LIFE_MS - (SAME_CODE_WITHIN_MS - 1)],
        [SAME_CODE_WITHIN_MS, "4 essais restants", CODE_LIFE_MS],
    ];
    for (const [gap, tries, life] of cases) {
        const { flow, view, scheduler } = setUp();
        flow.start();
        await settle();
        await flow.confirm("000000");
        flow.leave();
        scheduler.advance(gap);
        flow.resume();
        await settle();
        await flow.confirm("000000");
        assert.equal(view().tries, tries, `asked again ${gap} ms after`);
        scheduler.advance(life - 1);
        assert.equal(view().message, WRONG);
        scheduler.advance(1);
        assert.equal(view().message, EXPIRED, "the code still ends when the computer ends it");
    }
});

test("a code that ran out says so and a new one is asked for by itself, once while nobody types", async () => {
    const { flow, calls, view, scheduler } = setUp();
    flow.start();
    await settle();
    await flow.confirm("000000");
    scheduler.advance(CODE_LIFE_MS - 1);
    assert.equal(view().message, WRONG);
    scheduler.advance(1);
    assert.deepEqual([view().message, view().phase], [EXPIRED, "asking"]);
    await settle();
    assert.deepEqual([view().message, view().tries, view().canType], [RENEWED, "", true]);
    assert.deepEqual(calls, ["start", "confirm 000000", "start"]);

    scheduler.advance(CODE_LIFE_MS);
    await settle();
    assert.deepEqual([view().message, view().phase, view().canType], [EXPIRED, "expired", false]);
    await flow.confirm(RIGHT);
    flow.resume();
    await settle();
    assert.deepEqual(calls, ["start", "confirm 000000", "start"], "a phone left alone draws no more codes");

    flow.start();
    await settle();
    flow.typing();
    scheduler.advance(CODE_LIFE_MS);
    await settle();
    assert.equal(view().message, RENEWED, "someone typing is given a fresh code again");
    assert.equal(calls.filter((call) => call === "start").length, 4);
});

test("the right code typed after the code's end is not sent, even when the timer comes late", async () => {
    const { flow, calls, view, messages, scheduler } = setUp();
    flow.start();
    await settle();
    // A page in the background: the clock moved on, its timers have not run yet.
    scheduler.time += CODE_LIFE_MS;
    await flow.confirm(RIGHT);
    await settle();
    assert.deepEqual(calls, ["start", "start"]);
    assert.deepEqual(messages().slice(-2), [EXPIRED, RENEWED]);
    assert.equal(view().canType, true);
});

test("a refusal that arrives after the code's end counts no try: the code is over", async () => {
    let answer;
    const late = new Promise((_, reject) => (answer = reject));
    const { flow, view, messages, scheduler, calls } = setUp({ answers: [late] });
    flow.start();
    await settle();
    scheduler.advance(CODE_LIFE_MS - 100);
    const checked = flow.confirm("000000");
    scheduler.advance(200);
    assert.equal(view().phase, "checking");
    answer(new ApiError(401, WRONG));
    await checked;
    await settle();
    assert.deepEqual(messages().slice(-2), [EXPIRED, RENEWED]);
    assert.equal(view().tries, "");
    assert.ok(!messages().includes(WRONG));
    assert.deepEqual(calls, ["start", "confirm 000000", "start"]);
});

test("a lockout or a closed pairing invites no try; a computer out of reach leaves the code usable", async () => {
    const cases = [
        [new ApiError(429, "Trop d'essais, réessaie dans quelques minutes."), "refused", false],
        [new ApiError(0, "Ordinateur injoignable."), "open", true],
    ];
    for (const [error, phase, canType] of cases) {
        const { flow, view } = setUp({ answers: [error] });
        flow.start();
        await settle();
        await flow.confirm("000000");
        assert.deepEqual([view().phase, view().message, view().canType, view().tries], [phase, error.message, canType, ""]);
    }
});

test("a computer that refuses to show a code invites no try; one that did not answer may show it", async () => {
    const cases = [
        [new ApiError(429, "Trop de codes faux : l'appairage est bloqué."), "failed", false],
        [new ApiError(0, "Ordinateur injoignable."), "open", true],
    ];
    for (const [error, phase, canType] of cases) {
        const { flow, view, calls } = setUp();
        flow.api.pairStart = () => Promise.reject(error);
        flow.start();
        await settle();
        assert.deepEqual([view().phase, view().message, view().canType], [phase, error.message, canType]);
        await flow.confirm("000000");
        assert.equal(calls.length, canType ? 1 : 0);
    }
});

test("a page out of sight gives its code up and draws no other until it is in sight again", async () => {
    const { flow, calls, view, scheduler } = setUp();
    flow.start();
    await settle();
    flow.leave();
    scheduler.advance(CODE_LIFE_MS * 2);
    await settle();
    assert.deepEqual(calls, ["start", "cancel"]);
    flow.resume();
    await settle();
    assert.deepEqual(calls, ["start", "cancel", "start"]);
    assert.equal(view().message, SHOWN);
});

test("a phone sent away asks for no code until its user does", async () => {
    const { flow, calls, view, scheduler } = setUp();
    flow.start();
    await settle();
    flow.disconnected();
    assert.deepEqual(calls, ["start", "cancel"]);
    assert.deepEqual([view().phase, view().canType], ["disconnected", false]);
    flow.resume();
    scheduler.advance(CODE_LIFE_MS * 3);
    await settle();
    assert.deepEqual(calls, ["start", "cancel"]);

    flow.start();
    await settle();
    assert.deepEqual([view().phase, view().message], ["open", SHOWN]);
});
