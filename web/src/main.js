// The phone application: pairing when this phone has no token for its computer, then the pad
// driving it, over the WebSocket when the computer served the page on the same Wi-Fi, or through
// the relay and its direct link when the page came from the QR link.
import { QualityMeter } from "./core/quality.js";
import { Session } from "./core/session.js";
import { loadSettings, saveSettings } from "./core/settings.js";
import { linkRoute, localRoute, needsLink, relayRoute } from "./net/routes.js";
import { ComputerStore } from "./relay/computers.js";
import { clearFragment, readLink } from "./relay/link.js";
import { ComputersList } from "./ui/computers.js";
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
        this.computers = new ComputerStore(this.storage);
        const link = readLink(location.hash);
        if (link) this.computers.add(link);
        clearFragment(location, history);
        this.route = this.#routeTo(this.computers.current());
        // The list is in the settings and on the pairing screen, so a computer that asks for a
        // code does not keep the phone from going back to another one; the pairing screen shows
        // it only when there is another computer to go back to.
        const lists = { computers: 1, "pair-computers": 2 };
        this.computerLists = Object.entries(lists).map(
            ([id, shownFrom]) =>
                new ComputersList({
                    section: byId(id),
                    list: byId(`${id}-list`),
                    shownFrom,
                    onUse: (computerId) => this.#switchTo(computerId),
                    onForget: (computerId) => this.#forgetComputer(computerId),
                }),
        );
        this.settings = loadSettings(this.storage);
        this.session = null;
        this.name = "";
        this.quality = new QualityMeter();

        this.pairing = new PairingScreen({ api: this.route.pairingApi, onPaired: (token, name) => this.#paired(token, name) });
        this.status = new StatusView({ onTake: () => this.session?.take() });
        const send = (command) => this.session?.send(command);
        new Touchpad(byId("surface"), { send, settings: () => this.settings });
        this.keySheets = [new KeyboardSheet({ send }), new MediaSheet({ send })];
        this.windows = new WindowsSheet({
            api: this.route.windowsApi,
            token: () => this.route.token()?.token,
            send,
            onRejected: () => this.#toPairing(REFUSED),
        });
        new SettingsSheet({
            settings: this.settings,
            onChange: (settings) => (this.settings = saveSettings(this.storage, settings)),
            onForget: () => {
                if (this.route.computerId) this.#forgetComputer(this.route.computerId);
                else this.#toPairing("");
            },
        });
        this.#wireSheets();
        this.#wirePageLife();
    }

    start() {
        byId("loading").hidden = true;
        byId("scan").hidden = !this.route.needsLink;
        if (this.route.needsLink) {
            byId("pad").hidden = true;
            this.pairing.hide();
            return;
        }
        this.#showComputers();
        this.status.showPath(this.route.path);
        const saved = this.route.token();
        this.#setName(saved?.name);
        if (saved) this.#toPad(saved.token);
        else this.#toPairing("");
        this.route
            .name()
            .then((name) => this.#setName(name))
            .catch(() => {});
    }

    // A computer of the QR links goes through the relay; without one, the computer is the one
    // that served the page, unless no computer serves it.
    #routeTo(computer) {
        if (!computer) return needsLink(location) ? linkRoute() : localRoute(this.storage, location);
        return relayRoute(this.computers, computer, {
            onRefused: () => this.#refused(),
            onPath: (path) => this.status.showPath(path),
        });
    }

    #showComputers() {
        for (const list of this.computerLists) list.render(this.computers.list(), this.route.computerId);
    }

    // Another remembered computer: the link to this one closes, and the pad or the pairing
    // screen opens for the other as at the page's start.
    #switchTo(id) {
        this.session?.stop();
        this.session = null;
        this.pairing.leave();
        this.route.close();
        this.computers.select(id);
        this.route = this.#routeTo(this.computers.current());
        this.pairing.api = this.route.pairingApi;
        this.windows.api = this.route.windowsApi;
        this.quality = new QualityMeter();
        this.status.showQuality(null);
        this.start();
    }

    #forgetComputer(id) {
        const current = id === this.route.computerId;
        this.computers.forget(id);
        if (current) this.#switchTo(this.computers.current()?.id);
        else this.#showComputers();
    }

    #paired(token, name) {
        this.route.keepToken(token, name);
        this.#showComputers();
        this.#setName(name);
        this.#toPad(token);
    }

    #toPad(token) {
        this.pairing.hide();
        byId("pad").hidden = false;
        this.session?.stop();
        this.session = new Session({
            open: this.route.transport(),
            token,
            onState: (state, detail) => {
                this.status.showState(state, detail);
                // A key held while the link drops must not go on once it is back.
                if (state !== "online") for (const sheet of this.keySheets) sheet.stopKeys();
            },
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
        this.route.forgetToken();
        byId("pad").hidden = true;
        this.pairing.show(notice);
    }

    // The computer that answered could not prove it is the one of the QR code: nothing more is
    // sent, and the pairing screen says why. The token stays for the real computer.
    #refused() {
        this.session?.stop();
        this.session = null;
        byId("pad").hidden = true;
        this.pairing.show("");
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
                this.windows.setShown(!byId("sheet-windows").hidden);
                for (const sheet of this.keySheets) sheet.stopKeys();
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
        // A QR code scanned while the application is open may only change the fragment.
        window.addEventListener("hashchange", () => {
            const link = readLink(location.hash);
            clearFragment(location, history);
            if (!link) return;
            this.computers.add(link);
            this.#switchTo(link.id);
        });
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
