"""Drives the graph database server with python3-requests and websockets.

Usage: drive_server.py BASE_URL API_KEY   prints "ok" when every check passes.
"""
import asyncio
import json
import sys

import requests
import websockets

base, key = sys.argv[1], sys.argv[2]
auth = {"X-API-Key": key}


def check(cond, what):
    if not cond:
        print("FAILED:", what, file=sys.stderr)
        sys.exit(1)


r = requests.post(base + "/query", data="MATCH (m:Machine) RETURN m.id AS id", headers=auth)
check(r.status_code == 200 and r.json() == [{"id": "m1"}], "query: %s %s" % (r.status_code, r.text))
r = requests.post(base + "/query", data="MATCH (m:Machine) RETURN m.id AS id")
check(r.status_code == 401 and r.json() == {"error": "Unauthorized"}, "no key")
r = requests.get(base + "/machine", params={"id": "m1"}, headers=auth)
check(r.status_code == 200 and r.json()["time"] == [1, 2] and r.json()["tags"] == ["t"], "machine")
r = requests.get(base + "/machine", params={"id": "nope"}, headers=auth)
check(r.status_code == 404, "machine 404")
r = requests.get(base + "/history", params={"id": "m1"}, headers=auth)
check(r.status_code == 400 and r.json()["error"] == "graph: history is nil", "history")
r = requests.get(base + "/query", headers=auth)
check(r.status_code == 405, "405")
r = requests.get(base + "/machine", params={"id": "m1"}, headers=dict(auth, Host="evil.example"))
check(r.status_code == 403, "foreign host: %s" % r.status_code)


async def ws():
    url = "ws" + base[4:] + "/ws"
    async with websockets.connect(url, subprotocols=["X-API-Key", key]) as sock:
        await sock.send("MATCH (m:Machine) RETURN m.id AS id")
        check(json.loads(await sock.recv()) == [{"id": "m1"}], "ws query")
        await sock.send(json.dumps({"machine": "m1"}))
        check(json.loads(await sock.recv())["id"] == "m1", "ws machine")
    try:
        async with websockets.connect(url, subprotocols=["X-API-Key", key],
                                      origin="http://evil.example") as sock:
            check(False, "foreign origin accepted")
    except websockets.exceptions.InvalidStatusCode as err:
        check(err.status_code == 403, "origin status")


asyncio.run(ws())
print("ok")
