// The message layer between the screens and whichever transport reaches the computer. It
// authenticates with the token, keeps the link alive with pings, reconnects with backoff, turns
// the computer's replies into notices, and carries input commands. A transport is any function
//   open({onOpen, onMessage, onClose}) -> {send(object), close()}
// that delivers whole JSON messages; the WebSocket is the first one.
import { Backoff } from "./backoff.js";
import { CONNECT_TIMEOUT_MS, PENDING_LIMIT, PENDING_MAX_AGE_MS, PING_EVERY_MS, SILENCE_LIMIT_MS } from "./tunables.js";

export const systemScheduler = {
    now: () => performance.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
};

const NOTICES = new Set(["busy", "taken", "free"]);

// Typed text and keys are worth keeping through a short drop; motion, wheel and clicks are only
// meaningful at the moment they were made.
function worthKeeping(command) {
    return Array.isArray(command) && command[0] === "a" && (command[1] === "text" || command[1] === "key");
}

export class Session {
    constructor({
        open,
        token,
        scheduler = systemScheduler,
        backoff = new Backoff(),
        onState = () => {},
        onNotice = () => {},
        onQuality = () => {},
        onRejected = () => {},
        onCapabilities = () => {},
    }) {
        Object.assign(this, { open, token, scheduler, backoff, onState, onNotice, onQuality, onRejected, onCapabilities });
        this.state = "idle";
        this.transport = null;
        this.authed = false;
        this.visible = true;
        this.stopped = true;
        this.timers = {};
        this.pending = [];
        this.pingSerial = 0;
        this.pingsOut = new Map();
        this.lastHeard = 0;
        this.rtt = null;
    }

    start() {
        this.stopped = false;
        this.#connect();
    }

    stop() {
        this.stopped = true;
        this.#closeTransport();
        this.pending = [];
        this.#setState("stopped");
    }

    // Sends one command; while the link is down, typed text and keys wait for it to come back.
    send(command) {
        if (this.authed) {
            this.transport.send(command);
            return true;
        }
        if (!this.stopped && worthKeeping(command)) {
            this.pending.push({ command, at: this.scheduler.now() });
            if (this.pending.length > PENDING_LIMIT) this.pending.shift();
        }
        return false;
    }

    take() {
        if (this.authed) this.transport.send({ t: "take" });
    }

    // The page went to the background or came back. Hidden pages stop pinging, which lets the
    // phone's radio sleep; a page that comes back checks its link at once.
    setVisible(visible) {
        this.visible = visible;
        if (this.stopped) return;
        if (!visible) {
            this.#clearTimer("ping");
            return;
        }
        if (this.authed) {
            this.lastHeard = this.scheduler.now();
            this.#ping();
        } else if (this.state === "offline") {
            this.backoff.reset();
            this.#connect();
        }
    }

    #connect() {
        this.#closeTransport();
        this.#setState("connecting");
        const handlers = {
            onOpen: () => transport === this.transport && transport.send({ token: this.token }),
            onMessage: (message) => transport === this.transport && this.#receive(message),
            onClose: () => transport === this.transport && this.#lost(),
        };
        let transport = null;
        this.#setTimer("connect", CONNECT_TIMEOUT_MS, () => this.#lost());
        try {
            transport = this.open(handlers);
        } catch {
            transport = null;
        }
        this.transport = transport;
        if (!transport) this.#lost();
    }

    #receive(message) {
        if (message === null || typeof message !== "object" || Array.isArray(message)) return;
        this.lastHeard = this.scheduler.now();
        if (!this.authed) {
            if (message.auth === true) {
                // What the computer offers beyond the commands of every version; an older one
                // says nothing, and offers nothing more.
                this.onCapabilities(Array.isArray(message.caps) ? message.caps.filter((cap) => typeof cap === "string") : []);
                this.#authenticated(Boolean(message.busy));
            }
            else if (message.auth === false) this.#rejected();
            return;
        }
        if (message.t === "pong") this.#pong(message.i);
        else if (message.t === "q") this.onQuality(message);
        else if (message.t === "kicked") this.#kicked();
        else if (NOTICES.has(message.t)) this.onNotice(message.t);
    }

    #authenticated(busy) {
        this.authed = true;
        this.#clearTimer("connect");
        this.backoff.reset();
        this.#setState("online");
        this.onNotice(busy ? "busy" : "free", { onConnect: true });
        const now = this.scheduler.now();
        for (const { command, at } of this.pending.splice(0)) {
            if (now - at <= PENDING_MAX_AGE_MS) this.transport.send(command);
        }
        if (this.visible) this.#schedulePing();
    }

    #rejected() {
        this.stop();
        this.onRejected();
    }

    #kicked() {
        this.stop();
        this.onNotice("kicked");
    }

    #schedulePing() {
        this.#setTimer("ping", PING_EVERY_MS, () => this.#ping());
    }

    #ping() {
        if (this.scheduler.now() - this.lastHeard > SILENCE_LIMIT_MS) {
            this.#lost();
            return;
        }
        this.pingSerial += 1;
        this.pingsOut.set(this.pingSerial, this.scheduler.now());
        if (this.pingsOut.size > 8) this.pingsOut.delete(this.pingsOut.keys().next().value);
        this.transport.send({ t: "ping", i: this.pingSerial });
        this.#schedulePing();
    }

    #pong(serial) {
        const sentAt = this.pingsOut.get(serial);
        if (sentAt === undefined) return;
        this.pingsOut.delete(serial);
        this.rtt = this.scheduler.now() - sentAt;
    }

    #lost() {
        this.#closeTransport();
        if (this.stopped) return;
        const delay = this.backoff.next();
        this.#setState("offline", { retryIn: delay });
        this.#setTimer("retry", delay, () => this.#connect());
    }

    #closeTransport() {
        for (const name of Object.keys(this.timers)) this.#clearTimer(name);
        const transport = this.transport;
        this.transport = null;
        this.authed = false;
        this.pingsOut.clear();
        if (transport) {
            try {
                transport.close();
            } catch {
                // Closing a link that already broke has nothing left to do.
            }
        }
    }

    #setState(state, detail = {}) {
        this.state = state;
        this.onState(state, detail);
    }

    #setTimer(name, ms, fn) {
        this.#clearTimer(name);
        this.timers[name] = this.scheduler.setTimeout(() => {
            delete this.timers[name];
            fn();
        }, ms);
    }

    #clearTimer(name) {
        if (name in this.timers) {
            this.scheduler.clearTimeout(this.timers[name]);
            delete this.timers[name];
        }
    }
}
