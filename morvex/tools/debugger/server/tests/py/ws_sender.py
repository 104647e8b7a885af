# A telemetry sender over WebSocket, written from the object stream's
# format note: delivers one schema and three transitions to "/dbg.ws",
# waiting for each reply, then closes.
import asyncio
import sys

import msgpack
import websockets

HEADER = ["Seq", "uint", "Method", "string", "Error", "string"]
SCHEMA = ["ID", "string", "StatesIndex", "[]string"]
TX = ["MachineID", "string", "ID", "string", "Clocks", "[]uint", "Accepted", "bool"]


def describe(type_id, name, fields):
    return msgpack.packb([0, type_id, name, fields])


def value(type_id, fields):
    record = {0: type_id}
    record.update({i + 1: v for i, v in enumerate(fields)})
    return msgpack.packb([1, record])


async def main(url):
    async with websockets.connect(url) as ws:
        frame = describe(1, "rpc.Header", HEADER) + value(1, [1, "RPCServer.DbgMsgSchema", ""])
        frame += describe(2, "telemetry.DbgMsgStruct", SCHEMA) + value(2, ["py-mach", ["A", "B"]])
        await ws.send(frame)
        await ws.recv()
        for seq in range(2, 5):
            frame = value(1, [seq, "RPCServer.DbgMsgTx", ""])
            if seq == 2:
                frame += describe(3, "telemetry.DbgMsgTx", TX)
            frame += value(3, ["py-mach", "tx%d" % seq, [seq, 1], True])
            await ws.send(frame)
            await ws.recv()
    print("sent")


asyncio.run(main(sys.argv[1]))
