// The presentation sheet: the slide show's buttons, a chronometer since the show started and the
// time of day, the laser pad (or the phone's own turning, as an air pointer) that moves a spot on
// the computer's screen, and the phone's screen kept on while the sheet is shown. Its tab shows
// only when the computer says it can present.
import { LaserCommands } from "../core/commands.js";
import { GestureRecognizer } from "../core/gestures.js";
import { AIR_PX_PER_DEGREE } from "../core/tunables.js";
import { byId, haptic } from "./dom.js";

const two = (value) => String(value).padStart(2, "0");

export function chronometer(ms) {
    const seconds = Math.max(0, Math.floor(ms / 1000));
    const hours = Math.floor(seconds / 3600);
    const rest = `${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}`;
    return hours ? `${hours}:${rest}` : rest;
}

export class PresentSheet {
    constructor({ send, settings, page = document, view = window }) {
        Object.assign(this, { send, settings, page, view });
        this.tab = page.querySelector('.toolbar [data-sheet="present"]');
        this.sheet = byId("sheet-present");
        this.laser = new LaserCommands({ send, settings });
        this.offeredByComputer = false;
        this.shown = false;
        this.startedAt = null;
        this.endedAt = null;
        this.ticker = null;
        this.awake = null;
        for (const button of this.sheet.querySelectorAll("[data-slide]")) {
            button.addEventListener("click", () => this.#slide(button.dataset.slide));
        }
        this.#wireLaserPad(byId("laser-pad"));
        this.#wireAirPointer(byId("air-pointer"));
        page.addEventListener("visibilitychange", () => this.#keepAwake());
    }

    // Whether the computer that let this phone in can present.
    offered(capabilities) {
        this.offeredByComputer = capabilities.includes("present");
        this.tab.hidden = !this.offeredByComputer;
        if (!this.offeredByComputer && !this.sheet.hidden) {
            this.sheet.hidden = true;
            this.tab.setAttribute("aria-pressed", "false");
            this.setShown(false);
        }
        if (this.offeredByComputer && this.shown) this.styleChanged();
    }

    setShown(shown) {
        if (shown === this.shown) return;
        this.shown = shown;
        clearInterval(this.ticker);
        this.ticker = null;
        if (shown) {
            this.#tick();
            this.ticker = this.view.setInterval(() => this.#tick(), 1000);
            this.styleChanged();
        } else {
            this.laser.lift();
        }
        this.#keepAwake();
    }

    // The spot's size and colour of the settings, for the computer to draw.
    styleChanged() {
        if (!this.offeredByComputer) return;
        const { spotSize, spotColor } = this.settings();
        this.send(["Ls", spotSize, spotColor]);
    }

    #slide(step) {
        haptic();
        this.send(["a", "present", { do: step }]);
        if (step === "start") {
            this.startedAt = Date.now();
            this.endedAt = null;
        } else if (step === "end" && this.startedAt !== null) {
            this.endedAt = Date.now();
        }
        this.#tick();
    }

    #tick() {
        const now = new Date();
        byId("present-time").textContent = `${two(now.getHours())}:${two(now.getMinutes())}`;
        const running = this.startedAt === null ? 0 : (this.endedAt ?? now.getTime()) - this.startedAt;
        byId("present-chrono").textContent = chronometer(running);
    }

    #wireLaserPad(pad) {
        const recognizer = new GestureRecognizer((gesture) => {
            if (!this.air) this.laser.handle(gesture);
        });
        pad.addEventListener("pointerdown", (event) => {
            event.preventDefault();
            pad.setPointerCapture?.(event.pointerId);
            pad.toggleAttribute("data-touched", true);
            this.laser.touch(event.timeStamp);
            recognizer.down(event.pointerId, event.clientX, event.clientY, event.timeStamp, false);
        });
        pad.addEventListener("pointermove", (event) => {
            const samples = event.getCoalescedEvents?.() ?? [];
            for (const sample of samples.length ? samples : [event]) {
                recognizer.move(event.pointerId, sample.clientX, sample.clientY, sample.timeStamp);
            }
            this.laser.flush();
        });
        const lifted = (event, cancelled) => {
            if (cancelled) recognizer.cancel(event.pointerId, event.timeStamp);
            else recognizer.up(event.pointerId, event.timeStamp);
            pad.toggleAttribute("data-touched", false);
            this.laser.lift();
        };
        pad.addEventListener("pointerup", (event) => lifted(event, false));
        pad.addEventListener("pointercancel", (event) => lifted(event, true));
        pad.addEventListener("contextmenu", (event) => event.preventDefault());
    }

    // Where the phone has motion sensors, the finger on the pad only holds the spot up, and the
    // phone's turning moves it.
    #wireAirPointer(toggle) {
        const row = toggle.closest("label");
        const Motion = this.view.DeviceMotionEvent;
        row.hidden = !Motion || !this.view.isSecureContext;
        this.air = false;
        toggle.addEventListener("change", async () => {
            let allowed = toggle.checked;
            // Safari asks the person, and only from a touch.
            if (allowed && typeof Motion.requestPermission === "function") {
                allowed = await Motion.requestPermission().then(
                    (answer) => answer === "granted",
                    () => false,
                );
            }
            toggle.checked = allowed;
            this.air = allowed;
        });
        this.view.addEventListener("devicemotion", (event) => {
            const rate = event.rotationRate;
            if (!this.air || !this.laser.down || !rate) return;
            const seconds = (event.interval || 16) / 1000;
            // Turning the phone left (around its screen's axis) or tipping its top up moves the
            // spot left or up, as a laser held in the hand would.
            this.laser.air(
                -(rate.alpha ?? 0) * seconds * AIR_PX_PER_DEGREE,
                -(rate.beta ?? 0) * seconds * AIR_PX_PER_DEGREE,
                event.timeStamp,
            );
        });
    }

    // The screen stays on while the sheet is shown, where the browser can keep it on; the
    // browser lets go when the page is hidden, so it is asked again when the page comes back.
    async #keepAwake() {
        const wanted = this.shown && !this.page.hidden;
        if (!wanted) {
            const lock = this.awake;
            this.awake = null;
            this.sheet.toggleAttribute("data-awake", false);
            await lock?.release().catch(() => {});
            return;
        }
        if (this.awake || !this.view.navigator.wakeLock) return;
        try {
            this.awake = await this.view.navigator.wakeLock.request("screen");
            this.sheet.toggleAttribute("data-awake", true);
            this.awake.addEventListener("release", () => {
                this.awake = null;
                this.sheet.toggleAttribute("data-awake", false);
            });
            if (!this.shown) this.#keepAwake();
        } catch {
            // Refused (battery saver, a page not in front): the screen follows its own settings.
        }
    }
}
