// The QR link's fragment and the computers the phone keeps from it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { DEFAULT_BROKERS, brokersOf, clearFragment, readLink } from "../../src/relay/link.js";
import { ComputerStore } from "../../src/relay/computers.js";
import { roomOf, unb64u } from "../../src/relay/crypto.js";

const KEY = "z7SmiwGI6fR7n2fUHcoCatHYgeH6mUtYVd33I5x07X0";
const FP = "AbCdEfGhIjKlMnOpQrStUv";
// As the computer writes it: form encoding, a space as "+", the colon as %3A.
const LINK = `#k=${KEY}&f=${FP}&n=Bureau+d%27%C3%89lo%C3%AFse&l=192.168.1.20%3A8765`;

test("a link gives the room, the key, the fingerprint, the name and the local address", () => {
    assert.deepEqual(readLink(LINK), {
        id: roomOf(unb64u(KEY)),
        key: KEY,
        fingerprint: FP,
        name: "Bureau d'Éloïse",
        local: "192.168.1.20:8765",
        brokers: [],
    });
});

test("the brokers of b, joined by spaces, replace the default ones; entries that are not WebSocket addresses are left out", () => {
    const cases = [
        ["", DEFAULT_BROKERS],
        ["&b=ws%3A%2F%2F127.0.0.1%3A9001%2Fmqtt", ["ws://127.0.0.1:9001/mqtt"]],
        ["&b=wss%3A%2F%2Fa.example%3A8084%2Fmqtt+ws%3A%2F%2Fb.example%3A80", ["wss://a.example:8084/mqtt", "ws://b.example:80"]],
        ["&b=tcp%3A%2F%2Fa.example%3A1883+ws%3A%2F%2Fb.example", ["ws://b.example"]],
        ["&b=mqtt.example%3A8883", DEFAULT_BROKERS],
    ];
    for (const [extra, brokers] of cases) assert.deepEqual(brokersOf(readLink(LINK + extra)), brokers, extra);
});

test("a fragment that is not a whole link names no computer", () => {
    const cases = [
        "",
        "#",
        `#f=${FP}&n=x`,
        `#k=${KEY}&n=x`,
        `#k=${KEY.slice(1)}&f=${FP}`,
        `#k=${KEY}x&f=${FP}`,
        `#k=${KEY.replace("z", "+")}&f=${FP}`,
        `#k=${KEY}&f=${FP.slice(1)}`,
        `#k=${KEY}&f=${FP}=`,
    ];
    for (const fragment of cases) assert.equal(readLink(fragment), null, fragment);
});

test("the fragment leaves the address bar, path and query kept", () => {
    const calls = [];
    const history = { state: { a: 1 }, replaceState: (...args) => calls.push(args) };
    clearFragment({ hash: LINK, pathname: "/app/", search: "?v=2" }, history);
    clearFragment({ hash: "", pathname: "/app/", search: "" }, history);
    assert.deepEqual(calls, [[{ a: 1 }, "", "/app/?v=2"]]);
});

function memoryStorage() {
    const entries = new Map();
    return { getItem: (key) => entries.get(key) ?? null, setItem: (key, value) => entries.set(key, String(value)) };
}

test("computers are kept with their tokens; the same link again keeps the token, forgetting deletes key and token", () => {
    const store = new ComputerStore(memoryStorage());
    const first = readLink(LINK);
    const second = readLink(`#k=${"A".repeat(43)}&f=${FP}&n=Salon&l=10.0.0.2%3A8765`);
    store.add(first);
    store.update(first.id, { token: "TOKEN-1" });
    store.add(second);
    assert.equal(store.current().id, second.id);
    store.add({ ...first, name: "Bureau" });
    assert.deepEqual([store.current().id, store.current().token, store.current().name], [first.id, "TOKEN-1", "Bureau"]);
    assert.deepEqual(store.list().map((computer) => computer.name), ["Salon", "Bureau"]);
    store.select(second.id);
    store.forget(second.id);
    assert.equal(store.current().id, first.id);
    assert.ok(!JSON.stringify(store.list()).includes(second.key));
});

test("a computer that sent the phone away stays so until its QR code is scanned again", () => {
    const store = new ComputerStore(memoryStorage());
    const link = readLink(LINK);
    store.add(link);
    store.update(link.id, { token: "", away: "kicked" });
    assert.equal(new ComputerStore(store.storage).current().away, "kicked");
    store.add(link);
    assert.equal(store.current().away, "");
});

test("damaged storage counts as no computer at all", () => {
    for (const raw of ["{", "null", '{"computers": 3}', '{"computers": [{"id": 1}]}']) {
        const storage = memoryStorage();
        storage.setItem("sorvanel.computers", raw);
        const store = new ComputerStore(storage);
        assert.deepEqual([store.list(), store.current()], [[], null], raw);
    }
});
