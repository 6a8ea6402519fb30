// Both ends of a datagram stream for the UDP shaper's test, each run in a namespace of its own.
// Times are the system's monotonic clock, which every process shares, in milliseconds.
//
//   datagram-probe.mjs receive PORT QUIET_MS   prints "ready", then "SEQUENCE SENT_AT RECEIVED_AT"
//                                              per datagram, and ends QUIET_MS after the last one
//   datagram-probe.mjs send ADDRESS PORT COUNT SPACING_MS
import dgram from "node:dgram";

const now = () => Number(process.hrtime.bigint()) / 1e6;
const [mode, ...args] = process.argv.slice(2);

if (mode === "receive") {
    const [port, quietMs] = args.map(Number);
    const socket = dgram.createSocket("udp4");
    let quiet = null;
    socket.on("message", (message) => {
        console.log(`${message} ${now()}`);
        clearTimeout(quiet);
        quiet = setTimeout(() => socket.close(), quietMs);
    });
    socket.bind(port, () => console.log("ready"));
} else if (mode === "send") {
    const [address, port, count, spacingMs] = [args[0], ...args.slice(1).map(Number)];
    const socket = dgram.createSocket("udp4");
    for (let sequence = 0; sequence < count; ++sequence) {
        socket.send(`${sequence} ${now()}`, port, address);
        await new Promise((resolve) => setTimeout(resolve, spacingMs));
    }
    socket.close();
} else {
    console.error("usage: datagram-probe.mjs receive PORT QUIET_MS | send ADDRESS PORT COUNT SPACING_MS");
    process.exit(2);
}
