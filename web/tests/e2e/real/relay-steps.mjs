// Steps of the tests that reach the real program through the relay: the QR code's link and the
// code that the overlay shows.
import { DH_G, fingerprintOfPublic, modPow } from "../../../src/relay/crypto.js";
import { until } from "../harness.mjs";

// The QR code's link, from what the program keeps in its preferences, in its form encoding. The
// phone reaches the broker at `phoneBroker` and the computer on the local network at `local`.
export async function qrLink(desktop, { broker, site, phoneBroker = broker.webSocketUrl, local = `127.0.0.1:${desktop.port}` }) {
    const { relay_key: key, relay_id: identity } = desktop.prefs();
    const { name } = await (await fetch(`${desktop.url}/api/ping`)).json();
    const fragment = new URLSearchParams({
        k: key,
        f: fingerprintOfPublic(modPow(DH_G, BigInt(`0x${identity}`))),
        n: name,
        l: local,
        b: phoneBroker,
    });
    return { url: `${site.url}/#${fragment}`, key, name };
}

// The computer draws a new code at most every 2 s, so a phone that asked too soon after the
// last one asks again, as a user would.
export async function codeOnScreen(computer, page) {
    let askedAt = Date.now();
    return until(async () => {
        const code = await computer.shownCode();
        if (code || !page || Date.now() - askedAt < 2500) return code;
        askedAt = Date.now();
        await page.locator("#pair-again").click();
        return null;
    }, "a code on the overlay", 200);
}

// How many times the program has connected to the test broker on `host`, from its log.
export const relayConnections = (desktop, host = "127.0.0.1") =>
    desktop.log().split(`relais connecte : ${host}`).length - 1;
