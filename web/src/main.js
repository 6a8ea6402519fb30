// The phone application on the local network: pairing when this phone has no token for the
// computer that served the page, then the pad driving it over the WebSocket.
import { QualityMeter } from "./core/quality.js";
import { Session } from "./core/session.js";
import { loadSettings, saveSettings } from "./core/settings.js";
import { TokenStore } from "./core/tokens.js";
import { ComputerApi } from "./net/http-api.js";
import { localSocketUrl, webSocketTransport } from "./net/ws-transport.js";
import { byId } from "./ui/dom.js";
import { KeyboardSheet, MediaSheet } from "./ui/keyboard.js";
import { PairingScreen } from "./ui/pairing.js";
import { SettingsSheet } from "./ui/settings.js";
import { StatusView } from "./ui/status.js";
import { Touchpad } from "./ui/touchpad.js";
import { WindowsSheet } from "./ui/windows.js";

const KICKED = "Ce téléphone a été déconnecté depuis l’ordinateur. Tape le nouveau code pour le reconnecter.";
const REFUSED = "Cet ordinateur ne reconnaît plus ce téléphone. Tape le code pour l’appairer à nouveau.";

function browserStorage() {
    try {
        return window.localStorage;
    } catch {
        const entries = new Map();
        return { getItem: (key) => entries.get(key) ?? null, setItem: (key, value) => entries.set(key, String(value)) };
    }
}

class PhoneApp {
    constructor() {
        this.storage = browserStorage();
        this.api = new ComputerApi();
        this.tokens = new TokenStore(this.storage, location.host);
        this.settings = loadSettings(this.storage);
        this.session = null;
        this.name = "";
        this.quality = new QualityMeter();

        this.pairing = new PairingScreen({ api: this.api, onPaired: (token, name) => this.#paired(token, name) });
        this.status = new StatusView({ onTake: () => this.session?.take() });
        const send = (command) => this.session?.send(command);
        new Touchpad(byId("surface"), { send, settings: () => this.settings });
        new KeyboardSheet({ send });
        new MediaSheet({ send });
        this.windows = new WindowsSheet({
            api: this.api,
            token: () => this.tokens.get()?.token,
            send,
            onRejected: () => this.#toPairing(REFUSED),
        });
        new SettingsSheet({
            settings: this.settings,
            onChange: (settings) => (this.settings = saveSettings(this.storage, settings)),
            onForget: () => this.#toPairing(""),
        });
        this.#wireSheets();
        this.#wirePageLife();
    }

    start() {
        byId("loading").hidden = true;
        const saved = this.tokens.get();
        this.#setName(saved?.name);
        if (saved) this.#toPad(saved.token);
        else this.#toPairing("");
        this.api
            .ping()
            .then((answer) => this.#setName(answer.name))
            .catch(() => {});
    }

    #paired(token, name) {
        this.tokens.set(token, name);
        this.#setName(name);
        this.#toPad(token);
    }

    #toPad(token) {
        this.pairing.hide();
        byId("pad").hidden = false;
        this.session?.stop();
        this.session = new Session({
            open: webSocketTransport(localSocketUrl(location)),
            token,
            onState: (state, detail) => this.status.showState(state, detail),
            onNotice: (notice, detail) => this.#notice(notice, detail),
            onQuality: (report) => this.status.showQuality(this.quality.add(report)),
            onRejected: () => this.#toPairing(REFUSED),
        });
        this.session.setVisible(!document.hidden);
        this.session.start();
    }

    #toPairing(notice) {
        this.session?.stop();
        this.session = null;
        this.tokens.forget();
        byId("pad").hidden = true;
        this.pairing.show(notice);
    }

    #notice(notice, detail) {
        if (notice === "kicked") this.#toPairing(KICKED);
        else this.status.showControl(notice, detail);
    }

    #setName(name) {
        if (!name) return;
        this.name = name;
        this.pairing.setName(name);
        this.status.showName(name);
        document.title = `Sorvanel · ${name}`;
    }

    #wireSheets() {
        const buttons = [...document.querySelectorAll(".toolbar [data-sheet]")];
        for (const button of buttons) {
            button.addEventListener("click", () => {
                const opening = button.getAttribute("aria-pressed") !== "true";
                for (const other of buttons) {
                    other.setAttribute("aria-pressed", String(opening && other === button));
                    byId(`sheet-${other.dataset.sheet}`).hidden = !(opening && other === button);
                }
                if (opening && button.dataset.sheet === "keyboard") byId("typing").focus();
                if (opening && button.dataset.sheet === "windows") this.windows.refresh();
            });
        }
    }

    #wirePageLife() {
        const visible = () => {
            const shown = !document.hidden;
            this.session?.setVisible(shown);
            if (!shown) this.pairing.leave();
            else this.pairing.resume();
        };
        document.addEventListener("visibilitychange", visible);
        window.addEventListener("pageshow", visible);
        window.addEventListener("online", visible);
        window.addEventListener("pagehide", () => this.pairing.leave());
        // Mobile keyboards shrink the visual viewport only; the layout follows it so the pad
        // and the text field both stay in view.
        const viewport = window.visualViewport;
        if (viewport) {
            const fit = () => document.documentElement.style.setProperty("--app-height", `${viewport.height}px`);
            viewport.addEventListener("resize", fit);
            fit();
        }
    }
}

new PhoneApp().start();
