// The two ways to a computer, with the same parts for the screens: how to pair, how to open the
// message layer's transport, where the token is kept, and what the status calls the path.
//   local: the page was served by the computer itself on the same Wi-Fi;
//   relay: the page came from the QR link, and the computer is reached through MQTT brokers, or
//          through the direct link made with them where the browser has WebRTC;
//   link: the published page without any QR link yet, which has no computer to reach.
import { systemScheduler } from "../core/session.js";
import { TokenStore } from "../core/tokens.js";
import { browserPeer, DirectLink, PATH_RELAY } from "./direct-link.js";
import { ApiError, ComputerApi } from "./http-api.js";
import { MqttMesh } from "./mqtt-mesh.js";
import { RelayPairingApi } from "./relay-pairing.js";
import { relayTransport } from "./relay-transport.js";
import { localSocketUrl, webSocketTransport } from "./ws-transport.js";
import { RelayChannel } from "../relay/channel.js";
import { unb64u } from "../relay/crypto.js";
import { brokersOf } from "../relay/link.js";

const WINDOWS_LOCAL_ONLY = "La liste des fenêtres n’est disponible que sur le même Wi-Fi que l’ordinateur.";

const secureRandom = (count) => crypto.getRandomValues(new Uint8Array(count));

export function localRoute(storage, location) {
    const api = new ComputerApi();
    const tokens = new TokenStore(storage, location.host);
    return {
        path: "Wi-Fi",
        pairingApi: api,
        windowsApi: api,
        name: () => api.ping().then((answer) => answer.name),
        token: () => tokens.get(),
        keepToken: (token, name) => tokens.set(token, name),
        forgetToken: (away) => tokens.forget(away),
        away: () => tokens.away(),
        transport: () => webSocketTransport(localSocketUrl(location)),
        close: () => {},
    };
}

// The program serves its page over plain HTTP only: a page on HTTPS without any computer of a
// QR link is the published one opened by hand, and it can only ask for the QR code.
export function needsLink(location) {
    return location.protocol === "https:";
}

export function linkRoute() {
    return {
        path: "",
        needsLink: true,
        pairingApi: null,
        windowsApi: null,
        name: () => Promise.resolve(""),
        token: () => null,
        keepToken: () => {},
        forgetToken: () => {},
        away: () => "",
        transport: null,
        close: () => {},
    };
}

// Browsers without WebRTC (some in-app browsers) stay on the relay.
function directLinks(scheduler, onPath) {
    if (typeof RTCPeerConnection !== "function") return null;
    return (handlers) => new DirectLink({ createPeer: browserPeer, scheduler, onPath, ...handlers });
}

// onPath(path) hears when the direct link takes the pointer over from the relay, and back.
export function relayRoute(store, computer, { onRefused, onPath }) {
    const random = secureRandom;
    const scheduler = systemScheduler;
    const mesh = new MqttMesh({ urls: brokersOf(computer), room: computer.id, random });
    const secrets = { keyBytes: unb64u(computer.key), fingerprint: computer.fingerprint };
    const openChannel = (handlers) => {
        const channel = new RelayChannel({ mesh, computer: secrets, random, scheduler, ...handlers });
        channel.start();
        return channel;
    };
    const pairingApi = new RelayPairingApi({ openChannel, scheduler });
    const entry = () => store.list().find((known) => known.id === computer.id);
    const direct = directLinks(scheduler, onPath);
    return {
        computerId: computer.id,
        path: PATH_RELAY,
        pairingApi,
        windowsApi: { windows: () => Promise.reject(new ApiError(0, WINDOWS_LOCAL_ONLY)) },
        name: () => Promise.resolve(computer.name),
        token: () => (entry()?.token ? { token: entry().token, name: entry().name } : null),
        keepToken: (token, name) => store.update(computer.id, { token, name: name || computer.name, away: "" }),
        forgetToken: (away = "") => store.update(computer.id, { token: "", away }),
        away: () => entry()?.away ?? "",
        transport: () => relayTransport({ mesh, computer: secrets, random, scheduler, onRefused, direct }),
        close: () => {
            pairingApi.close();
            mesh.close();
        },
    };
}
