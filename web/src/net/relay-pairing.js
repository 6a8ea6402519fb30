// Pairing through the relay, with the same calls as the local network's HTTP routes so the
// pairing screen works on both: the code is asked for and checked inside an encrypted session of
// its own, and the answers become the same results and ApiError texts.
import { ApiError } from "./http-api.js";
import { RELAY_REQUEST_TIMEOUT_MS } from "../core/tunables.js";

export const NOT_VERIFIED =
    "Cet ordinateur n’a pas pu être vérifié : quelqu’un d’autre répond à sa place. Rien ne lui a été envoyé. Scanne à nouveau le QR code affiché sur ton ordinateur.";
const UNREACHABLE =
    "L’ordinateur ne répond pas par internet. Vérifie qu’il est allumé, que Sorvanel tourne et qu’il est connecté.";
const WRONG_CODE = "Code incorrect";
const LOCKED_OUT =
    "Trop de codes faux par internet : l’appairage par internet est bloqué 15 minutes. Il se débloque depuis la fenêtre de Sorvanel sur l’ordinateur.";

const PAIRING_CLOSED =
    "Trop de codes faux : l’appairage est bloqué. Sur l’ordinateur, clique sur ROUVRIR L’APPAIRAGE dans l’avis en haut à gauche, ou sur NOUVEAU QR CODE dans la fenêtre de Sorvanel.";

export class RelayPairingApi {
    // `openChannel(handlers)` starts a RelayChannel on the computer's brokers.
    constructor({ openChannel, scheduler }) {
        this.openChannel = openChannel;
        this.scheduler = scheduler;
        this.channel = null;
        this.opening = null;
        this.waiters = [];
    }

    async pairStart() {
        const answer = await this.#request({ t: "pair_start" }, "pair");
        // Earlier programs never close pairing and send no status.
        if (answer.status === 429) throw new ApiError(429, PAIRING_CLOSED);
        return { name: answer.name };
    }

    async pairCancel() {
        this.channel?.send({ t: "pair_cancel" });
        return {};
    }

    async pairConfirm(code) {
        const answer = await this.#request({ t: "pair_confirm", code }, "pair_result");
        if (typeof answer.token === "string" && answer.token) {
            this.close();
            return { token: answer.token, name: answer.name };
        }
        if (answer.status === 429) throw new ApiError(429, LOCKED_OUT);
        throw new ApiError(401, WRONG_CODE);
    }

    close() {
        this.channel?.close();
        this.channel = null;
        this.opening = null;
        this.#failAll(new ApiError(0, UNREACHABLE));
    }

    async #request(message, answerKind) {
        const channel = await this.#ready();
        return new Promise((resolve, reject) => {
            const waiter = { answerKind, resolve, reject };
            waiter.timer = this.scheduler.setTimeout(() => {
                this.waiters = this.waiters.filter((other) => other !== waiter);
                reject(new ApiError(0, UNREACHABLE));
            }, RELAY_REQUEST_TIMEOUT_MS);
            this.waiters.push(waiter);
            channel.send(message);
        });
    }

    #ready() {
        if (this.channel?.open) return Promise.resolve(this.channel);
        if (this.opening) return this.opening;
        this.opening = new Promise((resolve, reject) => {
            const timer = this.scheduler.setTimeout(() => {
                this.close();
                reject(new ApiError(0, UNREACHABLE));
            }, RELAY_REQUEST_TIMEOUT_MS);
            const channel = this.openChannel({
                onOpen: () => {
                    this.scheduler.clearTimeout(timer);
                    this.opening = null;
                    resolve(channel);
                },
                onMessage: (message) => this.#answer(message),
                // The computer forgot this session: the next request makes a new one.
                onClose: () => {
                    if (this.channel === channel) this.channel = null;
                },
                onRefused: () => {
                    this.scheduler.clearTimeout(timer);
                    this.close();
                    reject(new ApiError(0, NOT_VERIFIED));
                },
            });
            this.channel = channel;
        });
        return this.opening;
    }

    #answer(message) {
        const waiter = this.waiters.find((candidate) => candidate.answerKind === message.t);
        if (!waiter) return;
        this.waiters = this.waiters.filter((other) => other !== waiter);
        this.scheduler.clearTimeout(waiter.timer);
        waiter.resolve(message);
    }

    #failAll(error) {
        for (const waiter of this.waiters.splice(0)) {
            this.scheduler.clearTimeout(waiter.timer);
            waiter.reject(error);
        }
    }
}
