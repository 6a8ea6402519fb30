// The phone application: pairing when this phone has no token for its computer, then the pad
// driving it, over the WebSocket when the computer served the page on the same Wi-Fi, or through
// the relay and its direct link when the page came from the QR link.
import { QualityMeter } from "./core/quality.js";
import { Session } from "./core/session.js";
import { loadSettings, saveSettings } from "./core/settings.js";
import { linkRoute, localRoute, needsLink, relayRoute } from "./net/routes.js";
import { keepOffline } from "./offline/register.js";
import { ComputerStore } from "./relay/computers.js";
import { clearFragment, readLink } from "./relay/link.js";
import { ComputersList } from "./ui/computers.js";
import { byId } from "./ui/dom.js";
import { InstallGuide } from "./ui/install-guide.js";
import { KeyboardSheet, MediaSheet } from "./ui/keyboard.js";
import { OfflineScreen } from "./ui/offline.js";
import { PairingScreen } from "./ui/pairing.js";
import { PresentSheet } from "./ui/present.js";
import { SettingsSheet } from "./ui/settings.js";
import { StatusView } from "./ui/status.js";
import { Touchpad } from "./ui/touchpad.js";
import { WindowsSheet } from "./ui/windows.js";

// Why the computer no longer takes this phone, as kept with its forgotten token.
const AWAY = {
    kicked: "Ce téléphone a été déconnecté depuis l’ordinateur.",
    refused: "Cet ordinateur ne reconnaît plus ce téléphone.",
    forgotten: "Ce téléphone a oublié cet ordinateur.",
};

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
        this.offline = new OfflineScreen({ name: () => this.name });
        this.installGuide = new InstallGuide({ storage: this.storage });
        const send = (command) => this.session?.send(command);
        new Touchpad(byId("surface"), { send, settings: () => this.settings });
        this.keySheets = [new KeyboardSheet({ send }), new MediaSheet({ send })];
        this.present = new PresentSheet({ send, settings: () => this.settings });
        this.windows = new WindowsSheet({
            api: this.route.windowsApi,
            token: () => this.route.token()?.token,
            send,
            onRejected: () => this.#disconnected("refused"),
        });
        new SettingsSheet({
            settings: this.settings,
            onChange: (settings) => {
                const spot = `${this.settings.spotSize} ${this.settings.spotColor}`;
                this.settings = saveSettings(this.storage, settings);
                if (spot !== `${this.settings.spotSize} ${this.settings.spotColor}`) this.present.styleChanged();
            },
            onForget: () => {
                if (this.route.computerId) this.#forgetComputer(this.route.computerId);
                else this.#disconnected("forgotten");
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
        this.installGuide.offer();
        this.#showComputers();
        this.status.showPath(this.route.path);
        const saved = this.route.token();
        this.#setName(saved?.name);
        const away = this.route.away();
        if (saved) this.#toPad(saved.token);
        else if (Object.hasOwn(AWAY, away)) this.#disconnected(away);
        else this.#toPairing();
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
                this.offline.showState(state, detail);
                // A key held while the link drops must not go on once it is back.
                if (state !== "online") for (const sheet of this.keySheets) sheet.stopKeys();
            },
            onNotice: (notice, detail) => this.#notice(notice, detail),
            onQuality: (report) => this.status.showQuality(this.quality.add(report)),
            onRejected: () => this.#disconnected("refused"),
            onCapabilities: (capabilities) => this.present.offered(capabilities),
        });
        this.session.setVisible(!document.hidden);
        this.session.start();
    }

    #toPairing() {
        this.#leavePad();
        this.pairing.show();
    }

    // The person at the computer took it back, or it no longer knows this phone: no code appears
    // on its screen until someone asks for one on the phone.
    #disconnected(away) {
        this.#leavePad(away);
        this.pairing.showDisconnected(AWAY[away]);
    }

    #leavePad(away = "") {
        this.session?.stop();
        this.session = null;
        this.route.forgetToken(away);
        byId("pad").hidden = true;
    }

    // The computer that answered could not prove it is the one of the QR code: nothing more is
    // sent, and the pairing screen says why. The token stays for the real computer.
    #refused() {
        this.session?.stop();
        this.session = null;
        byId("pad").hidden = true;
        this.pairing.show();
    }

    #notice(notice, detail) {
        if (notice === "kicked") this.#disconnected("kicked");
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
                this.present.setShown(!byId("sheet-present").hidden);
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
keepOffline();
