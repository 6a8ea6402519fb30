// The relay's cryptography, the same construction as the computer's, byte for byte: the room
// name and room box from the QR key, the Diffie-Hellman handshake over the RFC 3526 2048-bit
// group, the session key, the identity check, and the sealer of every message. SHA-256 and HMAC
// come from @noble/hashes because WebCrypto is missing on a plain-HTTP page.
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex, concatBytes, hexToBytes, utf8ToBytes } from "@noble/hashes/utils.js";

// Fixed strings shared with the computer: changing one cuts every phone off.
export const ROOM_LABEL = "sorvanel-room-v1";
const SESSION_LABEL = utf8ToBytes("sorvanel-session-v1");
const ENC_LABEL = utf8ToBytes("sorvanel-enc-v1");
const MAC_LABEL = utf8ToBytes("sorvanel-mac-v1");
const CONFIRM_LABEL = utf8ToBytes("sorvanel-confirm-v1");

export const UP = utf8ToBytes("up");
export const DOWN = utf8ToBytes("down");
export const TAG = 32;
export const NONCE = 12;
const INT_BYTES = 256;

export const DH_P = BigInt(
    "0xFFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD" +
        "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED" +
        "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F" +
        "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B" +
        "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510" +
        "15728E5A8AACAA68FFFFFFFFFFFFFFFF",
);
export const DH_G = 2n;

export function b64u(bytes) {
    let binary = "";
    for (const byte of bytes) binary += String.fromCharCode(byte);
    return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// Throws on anything that is not URL-safe base64.
export function unb64u(text) {
    if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) throw new Error("base64url illisible");
    const binary = atob(text.replace(/-/g, "+").replace(/_/g, "/") + "=".repeat((4 - (text.length % 4)) % 4));
    return Uint8Array.from(binary, (char) => char.charCodeAt(0));
}

export function roomOf(keyBytes) {
    return bytesToHex(sha256(concatBytes(utf8ToBytes(ROOM_LABEL), keyBytes))).slice(0, 32);
}

export function i2b(value) {
    if (value < 0n || value >= 1n << BigInt(INT_BYTES * 8)) throw new Error("entier hors limites");
    return hexToBytes(value.toString(16).padStart(INT_BYTES * 2, "0"));
}

export function bytesToBig(bytes) {
    return bytes.length ? BigInt(`0x${bytesToHex(bytes)}`) : 0n;
}

// Hexadecimal digits in either case and of any width, as a number; null for anything else.
export function bigFromHex(text) {
    return typeof text === "string" && /^[0-9a-fA-F]+$/.test(text) ? BigInt(`0x${text}`) : null;
}

export function modPow(base, exponent, modulus = DH_P) {
    let result = 1n;
    let square = base % modulus;
    for (let bits = exponent; bits > 0n; bits >>= 1n) {
        if (bits & 1n) result = (result * square) % modulus;
        square = (square * square) % modulus;
    }
    return result;
}

export function fingerprintOfPublic(identityPublic) {
    return b64u(sha256(i2b(identityPublic)).slice(0, 16));
}

export function sessionKey(keyBytes, sid, phonePub, computerPub, identityPub, shared, identityShared) {
    const ints = [phonePub, computerPub, identityPub, shared, identityShared].map(i2b);
    return sha256(concatBytes(SESSION_LABEL, keyBytes, sid, ...ints));
}

export function _h(key, ...parts) {
    return hmac(sha256, key, concatBytes(...parts));
}

export function confirmation(sessionKeyBytes, sid) {
    return bytesToHex(_h(sessionKeyBytes, CONFIRM_LABEL, sid));
}

function be32(value) {
    return Uint8Array.of(value >>> 24, (value >>> 16) & 255, (value >>> 8) & 255, value & 255);
}

// Compares without stopping at the first difference, so timing tells nothing about the tag.
function sameBytes(a, b) {
    if (a.length !== b.length) return false;
    let difference = 0;
    for (let i = 0; i < a.length; i += 1) difference |= a[i] ^ b[i];
    return difference === 0;
}

export class Box {
    constructor(key) {
        this.ke = _h(key, ENC_LABEL);
        this.km = _h(key, MAC_LABEL);
        Object.freeze(this);
    }

    seal(direction, nonce, plaintext) {
        const cipher = this.#xor(direction, nonce, plaintext);
        return concatBytes(nonce, cipher, _h(this.km, direction, nonce, cipher));
    }

    // {nonce, plaintext}, or null for anything short, altered or sealed with another key.
    open(direction, data) {
        if (data.length <= NONCE + TAG) return null;
        const nonce = data.slice(0, NONCE);
        const cipher = data.slice(NONCE, data.length - TAG);
        const tag = data.slice(data.length - TAG);
        if (!sameBytes(_h(this.km, direction, nonce, cipher), tag)) return null;
        return { nonce, plaintext: this.#xor(direction, nonce, cipher) };
    }

    #xor(direction, nonce, text) {
        const out = new Uint8Array(text.length);
        for (let block = 0; block * 32 < text.length; block += 1) {
            const stream = _h(this.ke, direction, nonce, be32(block));
            const start = block * 32;
            for (let i = 0; i < 32 && start + i < text.length; i += 1) out[start + i] = text[start + i] ^ stream[i];
        }
        return out;
    }
}
