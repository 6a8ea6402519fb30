#!/usr/bin/env python3
"""A phone's side of the direct link, spoken by aiortc, driven by a test through one socket.

The test and this phone exchange JSON lines on the socket whose number is the only argument.
This side sends {"offer": sdp} first, then {"open": true}, {"message": text} and
{"closed": true} as they happen. Beside that reliable channel it opens an unordered one that gives
up on what it loses, as the phone application does for motion: "open" waits for both, and
{"motion_message": text} tells what came on the unordered one. It takes {"answer": sdp}, {"send": text},
{"send_motion": text}, which sends on the unordered channel, {"close": true} and
{"again": true}, which starts a new connection and sends its offer, {"ping": count}, which
pings over the channel that many times, one after the other, and reports {"rtts": seconds}, and
{"flush": true}, which reports {"flushed": true} once the computer has acknowledged every message
sent so far.
"""
import asyncio
import json
import socket
import sys
import time

from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription


class Phone:
    def __init__(self, writer):
        self.writer = writer
        self.pc = None
        self.channel = None
        self.motion = None
        self.pong = None

    def emit(self, event):
        self.writer.write((json.dumps(event) + "\n").encode())

    async def connect(self):
        # No ICE servers: aiortc would otherwise ask a public STUN server.
        self.pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
        self.announced = False
        self.channel = self.pc.createDataChannel("sorvanel")
        self.channel.on("open", self.opened)
        self.channel.on("message", self.received)
        self.channel.on("close", lambda: self.emit({"closed": True}))
        self.motion = self.pc.createDataChannel("sorvanel-motion", ordered=False, maxRetransmits=0)
        self.motion.on("open", self.opened)
        self.motion.on("message", lambda text: self.emit({"motion_message": text}))
        await self.pc.setLocalDescription(await self.pc.createOffer())
        self.emit({"offer": self.pc.localDescription.sdp})

    def opened(self):
        both = self.channel.readyState == "open" and self.motion.readyState == "open"
        if both and not self.announced:
            self.announced = True
            self.emit({"open": True})

    def received(self, text):
        self.emit({"message": text})
        if self.pong and not self.pong.done() and '"pong"' in text:
            self.pong.set_result(json.loads(text)["i"])

    async def ping(self, count):
        rtts = []
        for i in range(count):
            self.pong = asyncio.get_running_loop().create_future()
            start = time.perf_counter()
            self.channel.send(json.dumps({"t": "ping", "i": i}))
            await asyncio.wait_for(self.pong, 10)
            rtts.append(time.perf_counter() - start)
        self.emit({"rtts": rtts})

    async def flush(self):
        # aiortc keeps what is unsent or unacknowledged in these queues; it has no public call.
        sctp = self.pc.sctp
        while self.channel.bufferedAmount or sctp._outbound_queue or sctp._sent_queue:
            await asyncio.sleep(0.01)
        self.emit({"flushed": True})

    async def run(self, command):
        if "answer" in command:
            await self.pc.setRemoteDescription(RTCSessionDescription(command["answer"], "answer"))
        elif "send" in command:
            self.channel.send(command["send"])
        elif "send_motion" in command:
            self.motion.send(command["send_motion"])
        elif "close" in command:
            await self.pc.close()
        elif "ping" in command:
            await self.ping(command["ping"])
        elif "flush" in command:
            await self.flush()
        elif "again" in command:
            await self.pc.close()
            await self.connect()


async def main(fd):
    reader, writer = await asyncio.open_connection(sock=socket.socket(fileno=fd))
    phone = Phone(writer)
    await phone.connect()
    while line := await reader.readline():
        await phone.run(json.loads(line))
        await writer.drain()
    await phone.pc.close()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1])))
