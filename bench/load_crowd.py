#!/usr/bin/python3
"""The crowd around a paired phone, on loopback only, for a fixed time: keep-alive HTTP clients,
WebSocket phones that ping, a client that sends one byte a second, and a pairing-code brute
force. Each kind comes from loopback addresses of its own, a few clients to an address, as a
crowd of devices would. Prints one JSON object of counts when the time is up.

usage: load_crowd.py PORT TOKEN SECONDS
"""

import asyncio
import json
import random
import sys

import websockets

HTTP_CLIENTS = 200
HTTP_CLIENTS_PER_ADDRESS = 10
PHONES = 49  # the driving phone is the fiftieth
HOST = "127.0.0.1"


def http_address(i):
    return f"127.0.2.{1 + i // HTTP_CLIENTS_PER_ADDRESS}"


def phone_address(i):
    return f"127.0.3.{1 + i}"


class Counts(dict):
    def add(self, name, amount=1):
        self[name] = self.get(name, 0) + amount


async def read_answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    body = await reader.readexactly(length)
    return status, body


def request(method, target, body=b""):
    return (f"{method} {target} HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode() + body


async def http_client(until, counts, address):
    reader, writer = await asyncio.open_connection(HOST, PORT, local_addr=(address, 0))
    try:
        while asyncio.get_running_loop().time() < until:
            writer.write(request("GET", "/api/ping"))
            status, _ = await read_answer(reader)
            counts.add(f"http {status}")
            await asyncio.sleep(random.uniform(0.2, 0.5))
    except (OSError, asyncio.IncompleteReadError) as error:
        counts.add(f"http failure {type(error).__name__}")
    finally:
        writer.close()


async def phone(until, counts, address):
    try:
        async with websockets.connect(f"ws://{HOST}:{PORT}/ws", ping_interval=None,
                                      local_addr=(address, 0)) as socket:
            await socket.send(json.dumps({"token": TOKEN}))
            counts.add("phone auth " + str(json.loads(await socket.recv()).get("auth")))
            i = 0
            while asyncio.get_running_loop().time() < until:
                i += 1
                await socket.send(json.dumps({"t": "ping", "i": i}))
                answer = json.loads(await socket.recv())
                counts.add("phone pong" if answer == {"t": "pong", "i": i} else "phone other")
                await asyncio.sleep(random.uniform(0.5, 1.0))
    except (OSError, websockets.WebSocketException) as error:
        counts.add(f"phone failure {type(error).__name__}")


async def slow_client(until, counts):
    reader, writer = await asyncio.open_connection(HOST, PORT, local_addr=("127.0.4.1", 0))
    sent = 0
    try:
        for byte in request("GET", "/api/ping" + "?" + "x" * 200):
            if asyncio.get_running_loop().time() >= until:
                break
            writer.write(bytes([byte]))
            await writer.drain()
            sent += 1
            if reader.at_eof():
                break
            await asyncio.sleep(1)
    except OSError:
        pass
    counts["slow bytes sent"] = sent
    counts["slow closed by the program"] = reader.at_eof()
    writer.close()


async def brute_force(until, counts):
    """Wrong guesses from one loopback address after another, each until it is locked out."""
    address = 2
    while asyncio.get_running_loop().time() < until and address < 255:
        source = f"127.0.0.{address}"
        reader, writer = await asyncio.open_connection(HOST, PORT, local_addr=(source, 0))
        try:
            writer.write(request("POST", "/api/pair/start", b"{}"))
            await read_answer(reader)
            while asyncio.get_running_loop().time() < until:
                guess = json.dumps({"code": f"{random.randrange(10 ** 6):06d}"}).encode()
                writer.write(request("POST", "/api/pair/confirm", guess))
                status, body = await read_answer(reader)
                counts.add(f"guess {status}")
                if b"token" in body:
                    counts.add("guess token")
                if status == 429:
                    counts.add("addresses locked")
                    break
                await asyncio.sleep(0.05)
        except (OSError, asyncio.IncompleteReadError) as error:
            counts.add(f"guess failure {type(error).__name__}")
        finally:
            writer.close()
        address += 1


async def main(seconds):
    counts = Counts()
    until = asyncio.get_running_loop().time() + seconds
    tasks = [http_client(until, counts, http_address(i)) for i in range(HTTP_CLIENTS)]
    tasks += [phone(until, counts, phone_address(i)) for i in range(PHONES)]
    tasks += [slow_client(until, counts), brute_force(until, counts)]
    await asyncio.wait_for(asyncio.gather(*tasks), seconds + 30)
    print(json.dumps(counts, sort_keys=True))


if __name__ == "__main__":
    PORT, TOKEN = int(sys.argv[1]), sys.argv[2]
    asyncio.run(main(float(sys.argv[3])))
