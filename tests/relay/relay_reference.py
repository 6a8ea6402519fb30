#!/usr/bin/env python3
"""A second, independent computation of the relay's derivations and sealed layout.

Reads one JSON object on stdin (every byte string in hexadecimal, every exponent in
hexadecimal) and writes the results as a JSON object. The group's prime is rebuilt from its
RFC 3526 formula, not taken from any library.
"""
import hashlib
import hmac
import base64
import json
import sys


def pi_bits(bits):
    """floor(pi * 2**bits), by Machin's formula in integers with guard bits."""
    guard = bits + 64
    one = 1 << guard

    def arctan_inv(x):
        total, term, n, sign = 0, one // x, 1, 1
        while term:
            total += sign * (term // n)
            term //= x * x
            n += 2
            sign = -sign
        return total

    return (16 * arctan_inv(5) - 4 * arctan_inv(239)) >> 64


P = 2**2048 - 2**1984 - 1 + 2**64 * (pi_bits(1918) + 124476)
G = 2


def i2b(v):
    return v.to_bytes(256, "big")


def h(key, *parts):
    return hmac.new(key, b"".join(parts), hashlib.sha256).digest()


def seal(key, direction, nonce, plaintext):
    ke = h(key, b"sorvanel-enc-v1")
    km = h(key, b"sorvanel-mac-v1")
    stream = b""
    i = 0
    while len(stream) < len(plaintext):
        stream += h(ke, direction, nonce, i.to_bytes(4, "big"))
        i += 1
    cipher = bytes(a ^ b for a, b in zip(plaintext, stream))
    return nonce + cipher + h(km, direction, nonce, cipher)


def main():
    given = json.load(sys.stdin)
    k = bytes.fromhex(given["key"])
    sid = bytes.fromhex(given["sid"])
    y, x, ident = (int(given[name], 16) for name in ("y", "x", "identity"))
    Y, X, ID = pow(G, y, P), pow(G, x, P), pow(G, ident, P)
    Z, Zid = pow(Y, x, P), pow(Y, ident, P)
    session = hashlib.sha256(b"sorvanel-session-v1" + k + sid + i2b(Y) + i2b(X) + i2b(ID)
                             + i2b(Z) + i2b(Zid)).digest()
    out = {
        "prime": format(P, "x"),
        "room": hashlib.sha256(b"sorvanel-room-v1" + k).hexdigest()[:32],
        "fingerprint": base64.urlsafe_b64encode(hashlib.sha256(i2b(ID)).digest()[:16])
        .decode().rstrip("="),
        "session_key": session.hex(),
        "confirm": h(session, b"sorvanel-confirm-v1", sid).hex(),
        "sealed": [seal(bytes.fromhex(s["box"]), s["direction"].encode(),
                        bytes.fromhex(s["nonce"]), bytes.fromhex(s["plaintext"])).hex()
                   for s in given["seals"]],
    }
    json.dump(out, sys.stdout)


main()
