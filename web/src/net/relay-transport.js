// The relay path behind the message layer: each opening of the transport is a new key exchange
// on the broker connections that stay up. After the computer's "rekey" (it restarted and forgot
// the session) the channel presents the message layer's token to a new session, moves there once
// the token is accepted, and the totals start again from zero as the computer's do.
// `direct`, when given, makes the direct link of this session (see direct-link.js): it takes the
// messages while its channel is open, and the relay carries them otherwise.
import { CumulativeMotion } from "../core/cumulative.js";
import { RelayChannel } from "../relay/channel.js";

export function relayTransport({ mesh, computer, random, scheduler, onRefused, direct = null }) {
    return ({ onOpen, onMessage, onClose }) => {
        const motion = new CumulativeMotion();
        // How the message layer presented itself, to present it again to a new session.
        let introduction = null;
        const receive = (message) => {
            motion.observe(message);
            onMessage(message);
        };
        const shortcut = direct?.({ sendOffer: (message) => channel.send(message), onMessage: receive });
        const channel = new RelayChannel({
            mesh,
            computer,
            random,
            scheduler,
            onOpen,
            introduce: { message: () => introduction, accepted: (reply) => reply.auth === true },
            onMoved: () => {
                motion.restart();
                shortcut?.moved();
            },
            onMessage: (message) => shortcut?.heard(message) || receive(message),
            onClose: () => {
                shortcut?.close();
                onClose();
            },
            onRefused: (error) => {
                shortcut?.close();
                onRefused(error);
                onClose();
            },
        });
        channel.start();
        return {
            send: (command) => {
                if (typeof command?.token === "string") introduction = command;
                const message = motion.convert(command);
                if (!shortcut?.send(message)) channel.send(message);
            },
            close: () => {
                shortcut?.close();
                channel.close();
            },
        };
    };
}
