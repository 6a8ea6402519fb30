// One key exchange with the computer: the phone's "dh" request, then the checks of the reply
// before anything else is trusted: the identity must be the one the QR link names ("f") and the
// confirmation "c" proves the computer holds that identity's secret.
import { bytesToHex } from "@noble/hashes/utils.js";
import { Box, DH_G, DH_P, bigFromHex, bytesToBig, confirmation, fingerprintOfPublic, modPow, sessionKey } from "./crypto.js";

// The reply names this computer's identity, and it is not the one of the QR code: someone else
// answers in its place, and nothing may be sent to it.
export class IdentityError extends Error {}

const inGroup = (value) => value !== null && value > 1n && value < DH_P - 1n;

export class Handshake {
    // `random(n)` gives n secure random bytes.
    constructor({ keyBytes, fingerprint, random }) {
        this.keyBytes = keyBytes;
        this.fingerprint = fingerprint;
        this.sid = random(8);
        this.sidText = bytesToHex(this.sid);
        const secret = random(32);
        // A full-width exponent, as the computer draws its own.
        secret[0] |= 0x80;
        this.secret = bytesToBig(secret);
        this.pub = modPow(DH_G, this.secret);
    }

    request() {
        return { t: "dh", pub: this.pub.toString(16) };
    }

    // The session box for a reply addressed to this exchange; null for someone else's reply.
    // Throws IdentityError when the reply is for this phone but the computer is not the one of
    // the link.
    accept(reply) {
        if (!reply || reply.t !== "dh" || reply.to !== this.sidText) return null;
        const computerPub = bigFromHex(reply.pub);
        const identityPub = bigFromHex(reply.id);
        if (!inGroup(identityPub) || fingerprintOfPublic(identityPub) !== this.fingerprint) {
            throw new IdentityError("identité inattendue");
        }
        if (!inGroup(computerPub)) throw new IdentityError("valeur publique invalide");
        const shared = modPow(computerPub, this.secret);
        const identityShared = modPow(identityPub, this.secret);
        const key = sessionKey(this.keyBytes, this.sid, this.pub, computerPub, identityPub, shared, identityShared);
        if (confirmation(key, this.sid) !== reply.c) throw new IdentityError("confirmation fausse");
        return new Box(key);
    }
}
