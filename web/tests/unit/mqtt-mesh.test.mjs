// The mesh loads its MQTT client library on first use: until then it is simply not connected,
// a failed load is tried again, and a broker address the library refuses leaves the others.
import { test } from "node:test";
import assert from "node:assert/strict";
import { EventEmitter } from "node:events";
import { MqttMesh } from "../../src/net/mqtt-mesh.js";

const random = (count) => new Uint8Array(count);

class FakeClient extends EventEmitter {
    constructor(url) {
        super();
        this.url = url;
        this.ended = false;
    }
    end() {
        this.ended = true;
    }
}

function library() {
    const made = [];
    const connect = (url) => {
        if (url.includes("refused")) throw new Error("bad address");
        const client = new FakeClient(url);
        made.push(client);
        return client;
    };
    return { made, connect };
}

const settle = () => new Promise((resume) => setTimeout(resume, 0));

test("a failed load is retried, and a refused address leaves the others", async () => {
    const { made, connect } = library();
    let loads = 0;
    const loadConnect = async () => {
        loads += 1;
        if (loads === 1) throw new Error("offline");
        return connect;
    };
    const mesh = new MqttMesh({ urls: ["wss://one", "wss://refused", "wss://two"], room: "r", random, loadConnect });
    assert.equal(mesh.connected, false);
    mesh.publish(new Uint8Array(60)); // nothing to send through yet, and nothing breaks
    await new Promise((resume) => setTimeout(resume, 1300));
    assert.equal(loads, 2);
    assert.deepEqual(made.map((client) => client.url), ["wss://one", "wss://two"]);
    mesh.close();
    assert.ok(made.every((client) => client.ended));
});

test("a mesh closed before the library arrives makes no client", async () => {
    const { made, connect } = library();
    let arrive;
    const mesh = new MqttMesh({ urls: ["wss://one"], room: "r", random, loadConnect: () => new Promise((resolve) => (arrive = resolve)) });
    mesh.close();
    arrive(connect);
    await settle();
    assert.deepEqual(made, []);
});
