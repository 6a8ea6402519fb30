// The phone's relay cryptography against the table that the computer's own code computed
// (tests/relay/phone_vectors_test.cpp checks the same table on the computer's side).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { bytesToHex, hexToBytes, utf8ToBytes } from "@noble/hashes/utils.js";
import {
    Box,
    DH_G,
    DH_P,
    DOWN,
    UP,
    b64u,
    confirmation,
    fingerprintOfPublic,
    modPow,
    roomOf,
    sessionKey,
    unb64u,
} from "../../src/relay/crypto.js";
import { Handshake, IdentityError } from "../../src/relay/handshake.js";

const TABLE = JSON.parse(readFileSync(new URL("./relay-vectors.json", import.meta.url), "utf8"));
const big = (hex) => BigInt(`0x${hex}`);
const direction = (name) => (name === "up" ? UP : DOWN);

test("the group is the computer's", () => {
    assert.equal(DH_P.toString(16), TABLE.prime);
});

for (const [index, row] of TABLE.handshakes.entries()) {
    test(`handshake ${index}: room, fingerprint, public values, session key and confirmation`, () => {
        const kb = unb64u(row.key);
        assert.equal(b64u(kb), row.key);
        const sid = hexToBytes(row.sid);
        const [y, x, identity] = [row.phone_secret, row.computer_secret, row.identity].map(big);
        const Y = modPow(DH_G, y);
        const X = modPow(DH_G, x);
        const ID = modPow(DH_G, identity);
        assert.equal(roomOf(kb), row.room);
        assert.equal(fingerprintOfPublic(ID), row.fingerprint);
        assert.deepEqual([Y, X, ID].map((v) => v.toString(16)), [row.phone_pub, row.computer_pub, row.identity_pub]);
        // The phone computes the shared values from its own side: X^y and ID^y.
        const key = sessionKey(kb, sid, Y, X, ID, modPow(X, y), modPow(ID, y));
        assert.equal(bytesToHex(key), row.session_key);
        assert.equal(confirmation(key, sid), row.confirm);
    });
}

for (const [index, row] of TABLE.seals.entries()) {
    test(`seal ${index}: ${row.direction}, ${utf8ToBytes(row.plaintext).length} bytes`, () => {
        const box = new Box(hexToBytes(row.key));
        const sealed = box.seal(direction(row.direction), hexToBytes(row.nonce), utf8ToBytes(row.plaintext));
        assert.equal(bytesToHex(sealed), row.sealed);
        const opened = box.open(direction(row.direction), hexToBytes(row.sealed));
        assert.equal(new TextDecoder().decode(opened.plaintext), row.plaintext);
        assert.equal(bytesToHex(opened.nonce), row.nonce);
    });
}

test("open refuses the other direction, another key, short data and any altered byte", () => {
    const row = TABLE.seals[1];
    const box = new Box(hexToBytes(row.key));
    const sealed = hexToBytes(row.sealed);
    assert.equal(box.open(UP, sealed), null);
    assert.equal(new Box(new Uint8Array(32)).open(DOWN, sealed), null);
    assert.equal(box.open(DOWN, box.seal(DOWN, new Uint8Array(12), new Uint8Array(0))), null);
    assert.notEqual(box.open(DOWN, box.seal(DOWN, new Uint8Array(12), Uint8Array.of(1))), null);
    for (const at of [0, 11, 12, sealed.length - 33, sealed.length - 1]) {
        const altered = sealed.slice();
        altered[at] ^= 1;
        assert.equal(box.open(DOWN, altered), null, `byte ${at}`);
    }
});

test("unb64u refuses what is not URL-safe base64", () => {
    for (const bad of ["ab+c", "ab/c", "abc=", "a", "é"]) assert.throws(() => unb64u(bad), bad);
});

// The computer's side of one exchange, from the table's secrets, to answer a Handshake.
function computerReply(row, handshake, change = {}) {
    const kb = unb64u(row.key);
    const x = big(row.computer_secret);
    const identity = big(row.identity);
    const X = modPow(DH_G, x);
    const ID = modPow(DH_G, identity);
    const key = sessionKey(kb, handshake.sid, handshake.pub, X, ID, modPow(handshake.pub, x), modPow(handshake.pub, identity));
    const reply = { t: "dh", pub: X.toString(16), id: ID.toString(16), c: confirmation(key, handshake.sid), to: handshake.sidText };
    return { reply: { ...reply, ...change }, key };
}

function newHandshake(row) {
    let serial = 0;
    const random = (n) => Uint8Array.from({ length: n }, () => (serial += 37) & 255);
    return new Handshake({ keyBytes: unb64u(row.key), fingerprint: row.fingerprint, random });
}

test("a handshake accepts the computer of the link and derives its session key", () => {
    const row = TABLE.handshakes[0];
    const handshake = newHandshake(row);
    assert.equal(handshake.sidText.length, 16);
    assert.equal(handshake.request().t, "dh");
    const { reply, key } = computerReply(row, handshake);
    const box = handshake.accept(reply);
    const nonce = new Uint8Array(12);
    const sealed = new Box(key).seal(DOWN, nonce, utf8ToBytes("{}"));
    assert.deepEqual(box.open(DOWN, sealed).plaintext, utf8ToBytes("{}"));
});

test("a handshake reply is refused unless it comes from the computer of the link", () => {
    const row = TABLE.handshakes[0];
    const other = TABLE.handshakes[1];
    const handshake = newHandshake(row);
    const { reply } = computerReply(row, handshake);
    const impostor = computerReply({ ...row, identity: other.identity }, handshake).reply;
    const cases = [
        ["another phone's reply", { to: "0000000000000000" }, null],
        ["not a key exchange", { t: "rekey" }, null],
        ["an identity other than the link's", { id: impostor.id, c: impostor.c }, IdentityError],
        ["the right identity with a confirmation it cannot make", { c: impostor.c }, IdentityError],
        ["a degenerate public value", { pub: "1" }, IdentityError],
        ["p - 1 as public value", { pub: (DH_P - 1n).toString(16) }, IdentityError],
        ["no confirmation", { c: undefined }, IdentityError],
    ];
    for (const [name, change, outcome] of cases) {
        const changed = { ...reply, ...change };
        if (outcome === null) assert.equal(handshake.accept(changed), null, name);
        else assert.throws(() => handshake.accept(changed), outcome, name);
    }
});
