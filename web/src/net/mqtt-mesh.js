// The phone's broker connections: MQTT over WebSocket to every broker at once, each subscribed
// to the room's "down" topic. A message goes out through every broker that is connected, so one
// broker that is slow or gone costs nothing; the computer counts the copies once.
import { bytesToHex } from "@noble/hashes/utils.js";
import { BROKER_CONNECT_TIMEOUT_MS, BROKER_RETRY_MS } from "../core/tunables.js";
import { loadMqttConnect } from "./mqtt-loader.js";

export class MqttMesh {
    // `random(n)` gives n secure random bytes; `loadConnect()` resolves to mqtt.connect, or a
    // stand-in. Until it has, the mesh is simply not connected yet.
    constructor({ urls, room, random, loadConnect = loadMqttConnect }) {
        this.up = `sorvanel/${room}/up`;
        this.down = `sorvanel/${room}/down`;
        this.listeners = new Set();
        this.online = new Set();
        this.clients = [];
        this.closed = false;
        this.#open(urls, random, loadConnect);
    }

    get connected() {
        return this.online.size > 0;
    }

    // `listener` has onPayload(bytes) and onConnect(); returns the function that removes it.
    listen(listener) {
        this.listeners.add(listener);
        return () => this.listeners.delete(listener);
    }

    publish(payload) {
        for (const client of this.clients) {
            if (client.connected) client.publish(this.up, payload, { qos: 0, retain: false });
        }
    }

    close() {
        this.closed = true;
        this.listeners.clear();
        for (const client of this.clients) client.end(true);
    }

    // Until the client library has loaded, retried like a broker that does not answer. A broker
    // address the library refuses is left out; the others still serve.
    async #open(urls, random, loadConnect) {
        let connect = null;
        while (!connect) {
            try {
                connect = await loadConnect();
            } catch {
                await new Promise((resume) => setTimeout(resume, BROKER_RETRY_MS));
            }
            if (this.closed) return;
        }
        for (const url of urls) {
            try {
                this.clients.push(this.#client(url, connect, random));
            } catch {
                // An address that cannot be used at all; the link names others.
            }
        }
    }

    #client(url, connect, random) {
        const client = connect(url, {
            clientId: `sorvanel-phone-${bytesToHex(random(6))}`,
            protocolVersion: 4,
            clean: true,
            keepalive: 30,
            reconnectPeriod: BROKER_RETRY_MS,
            connectTimeout: BROKER_CONNECT_TIMEOUT_MS,
            // A motion queued while a broker was down is stale when it comes back.
            queueQoSZero: false,
        });
        client.on("connect", () => {
            client.subscribe(this.down, { qos: 0 }, (error) => {
                if (error) return;
                this.online.add(url);
                for (const listener of [...this.listeners]) listener.onConnect();
            });
        });
        client.on("close", () => this.online.delete(url));
        // Errors come back as "close" and a new attempt; there is nothing else to do with them.
        client.on("error", () => {});
        client.on("message", (topic, payload) => {
            if (topic !== this.down) return;
            const bytes = new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
            for (const listener of [...this.listeners]) listener.onPayload(bytes);
        });
        return client;
    }
}
