// The relay path behind the message layer: each opening of the transport is a new key exchange
// on the broker connections that stay up, so the computer's "rekey" (it restarted and forgot the
// session) closes the transport and the message layer opens it again, then presents its token.
import { CumulativeMotion } from "../core/cumulative.js";
import { RelayChannel } from "../relay/channel.js";

export function relayTransport({ mesh, computer, random, scheduler, onRefused }) {
    return ({ onOpen, onMessage, onClose }) => {
        const motion = new CumulativeMotion();
        const channel = new RelayChannel({
            mesh,
            computer,
            random,
            scheduler,
            onOpen,
            onMessage: (message) => {
                motion.observe(message);
                onMessage(message);
            },
            onClose,
            onRefused: (error) => {
                onRefused(error);
                onClose();
            },
        });
        channel.start();
        return {
            send: (command) => channel.send(motion.convert(command)),
            close: () => channel.close(),
        };
    };
}
