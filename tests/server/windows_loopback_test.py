#!/usr/bin/python3
"""The Windows server under Wine, reached from Linux over the loopback: HTTP with the standard
library's client and the WebSocket with the websockets package, as any client on the network
would. The server program prints what the overlay and the input backend receive.

    windows_loopback_test.py WINE_RUN SERVER.exe
"""

import asyncio
import http.client
import json
import queue
import socket
import subprocess
import sys
import threading
import time
import unittest

import websockets

WINE_RUN, HOST_EXE = sys.argv[1], sys.argv[2]


class WindowsServer:
    """The server program under Wine; its output lines in a queue."""

    def __init__(self):
        self.process = subprocess.Popen([WINE_RUN, HOST_EXE], stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.port = int(self.next_line("port ", 120).split()[1])
        # One code per start: asked again by the same address, the code shown stays.
        self.token = self.pair()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\r\n"))

    def next_line(self, prefix, seconds=20):
        deadline = time.monotonic() + seconds
        while True:
            line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if line.startswith(prefix):
                return line

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        payload = answer.read()
        connection.close()
        return answer, payload

    def pair(self):
        answer, _ = self.request("POST", "/api/pair/start", "{}")
        if answer.status != 200:
            raise RuntimeError(f"pairing start answered {answer.status}")
        code = json.loads(self.next_line("gui code ").split(" ", 2)[2])
        answer, payload = self.request("POST", "/api/pair/confirm", json.dumps({"code": code}))
        if answer.status != 200:
            raise RuntimeError(f"pairing confirmation answered {answer.status}: {payload}")
        return json.loads(payload)["token"]


SERVER = None


def setUpModule():
    global SERVER
    SERVER = WindowsServer()


def tearDownModule():
    SERVER.stop()


class Http(unittest.TestCase):
    def test_routes_answer_as_on_every_system(self):
        cases = [
            ("GET", "/api/ping", 200, "application/json; charset=utf-8", b'"name": "Salon"'),
            ("GET", "/", 200, "text/html; charset=utf-8", b"<title>Sorvanel</title>"),
            ("GET", "/%C3%A9/page.html", 404, "application/json; charset=utf-8", b"introuvable"),
            ("GET", "/..\\prefs.json", 404, "application/json; charset=utf-8", b"introuvable"),
            ("GET", "/../prefs.json", 404, "application/json; charset=utf-8", b"introuvable"),
            ("GET", "/api/check", 401, "application/json; charset=utf-8", b"Appairage"),
            ("POST", "/api/quit", 200, "application/json; charset=utf-8", b'"ok": true'),
        ]
        for method, path, status, kind, part in cases:
            with self.subTest(method=method, path=path):
                answer, payload = SERVER.request(method, path, "{}" if method == "POST" else None)
                self.assertEqual(answer.status, status)
                self.assertEqual(answer.getheader("Content-Type"), kind)
                self.assertEqual(answer.getheader("Server"), "Sorvanel/2.3")
                self.assertIn(part, payload)

    def test_a_folder_named_in_utf8_is_served(self):
        # Raw UTF-8 in the request line, as browsers send it; the standard client refuses it.
        with socket.create_connection(("127.0.0.1", SERVER.port), timeout=20) as raw:
            raw.sendall("GET /é/page.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                        .encode("utf-8"))
            answer = b""
            while chunk := raw.recv(4096):
                answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:40])
        self.assertTrue(answer.endswith(b"\r\n\r\naccent"), answer[-40:])

    def test_a_code_read_from_the_overlay_pairs_and_the_token_opens_the_api(self):
        answer, payload = SERVER.request("GET", "/api/check", headers={"X-Token": SERVER.token})
        self.assertEqual((answer.status, json.loads(payload)), (200, {"ok": True}))


class WebSocket(unittest.TestCase):
    def run_phone(self, phone):
        asyncio.run(asyncio.wait_for(phone(f"ws://127.0.0.1:{SERVER.port}/ws"), 60))

    def test_a_paired_phone_drives_and_is_answered(self):
        async def phone(url):
            async with websockets.connect(url, compression=None) as ws:
                await ws.send(json.dumps({"token": SERVER.token}))
                self.assertEqual(json.loads(await ws.recv()), {"auth": True, "busy": False, "caps": ["present"]})
                await ws.send(json.dumps({"t": "ping", "i": 7}))
                self.assertEqual(json.loads(await ws.recv()), {"t": "pong", "i": 7})
                await ws.send(json.dumps(["m", 3, -2, 1000]))
                # The library checks that the pong carries the ping's bytes.
                await (await ws.ping(b"abc"))

        self.run_phone(phone)
        self.assertEqual(SERVER.next_line("input "), "input move 3,-2")

    def test_a_wrong_token_is_refused_and_the_connection_closes(self):
        async def phone(url):
            async with websockets.connect(url, compression=None) as ws:
                await ws.send(json.dumps({"token": "x" * 32}))
                self.assertEqual(json.loads(await ws.recv()), {"auth": False})
                with self.assertRaises(websockets.ConnectionClosed):
                    await ws.recv()

        self.run_phone(phone)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
