"""A browser-like client of the relay's dial tunnel: opens the WebSocket
with the API key offered as the subprotocol after "X-API-Key", sends bytes
in binary messages and checks that the same bytes come back (the tunnel's
far end is an echo). Prints "ok <bytes>" or fails.

    tunnel_echo.py ws://127.0.0.1:PORT/dial/id/127.0.0.1:ECHO KEY
"""
import asyncio
import sys

import websockets


async def main(url, key):
    payload = bytes((i * 31) % 251 for i in range(200_000))
    async with websockets.connect(url, subprotocols=["X-API-Key", key],
                                  max_size=2**22) as ws:
        if ws.subprotocol != "X-API-Key":
            sys.exit("answered subprotocol %r" % ws.subprotocol)
        for start in range(0, len(payload), 50_000):
            await ws.send(payload[start:start + 50_000])
        got = b""
        while len(got) < len(payload):
            got += await ws.recv()
        if got != payload:
            sys.exit("echo differs: %d bytes back" % len(got))
    print("ok", len(got))


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2]))
