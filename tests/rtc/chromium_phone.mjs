// Chromium as the phone's side of the direct link, driven by a test through one socket, with the
// lines of phone.py: it sends {"offer": sdp} first, then {"open": true}, {"message": text},
// {"closed": true} and {"state": connection state} as they happen, and {"error": text} when an
// answer is refused; it takes {"answer": sdp}, {"send": text} and {"close": true}.
//
//   node chromium_phone.mjs SOCKET_FD NODE_MODULES
import net from "node:net";
import { createRequire } from "node:module";

const [fd, modules] = process.argv.slice(2);
const { chromium } = createRequire(`${modules}/`)("playwright-core");

const socket = new net.Socket({ fd: Number(fd), readable: true, writable: true });
const emit = (event) => socket.write(`${JSON.stringify(event)}\n`);

const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update"],
});
const page = await browser.newPage();
await page.exposeFunction("report", emit);

// No ICE servers: nothing but the test's own network is ever asked.
const offer = await page.evaluate(async () => {
    const peer = new RTCPeerConnection({ iceServers: [] });
    const channel = peer.createDataChannel("sorvanel");
    Object.assign(window, { peer, channel });
    channel.onopen = () => window.report({ open: true });
    channel.onmessage = (event) => window.report({ message: event.data });
    channel.onclose = () => window.report({ closed: true });
    peer.onconnectionstatechange = () => window.report({ state: peer.connectionState });
    await peer.setLocalDescription(await peer.createOffer());
    await new Promise((done) => {
        if (peer.iceGatheringState === "complete") done();
        peer.onicegatheringstatechange = () => peer.iceGatheringState === "complete" && done();
    });
    return peer.localDescription.sdp;
});
emit({ offer });

const commands = {
    answer: (sdp) =>
        page.evaluate((sdp) => window.peer.setRemoteDescription({ type: "answer", sdp }), sdp),
    send: (text) => page.evaluate((text) => window.channel.send(text), text),
    close: () => page.evaluate(() => window.peer.close()),
};

let buffer = "";
let queue = Promise.resolve();
socket.on("data", (chunk) => {
    buffer += chunk;
    for (let end = buffer.indexOf("\n"); end >= 0; end = buffer.indexOf("\n")) {
        const command = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        const [name, value] = Object.entries(command)[0];
        queue = queue.then(() => commands[name](value)).catch((error) => emit({ error: error.message }));
    }
});
socket.on("close", async () => {
    await browser.close();
    process.exit(0);
});
