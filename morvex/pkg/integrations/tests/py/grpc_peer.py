"""A gRPC client of the machine service, run by grpc_test.cpp.

    grpc_peer.py ADDRESS STUB_DIR SCENARIO [ARGS...]

STUB_DIR holds api_pb2.py and api_pb2_grpc.py, generated from api.proto by
protoc and grpc_python_plugin. Every check that fails prints a line starting
with "FAIL"; the last line is "done". Scenarios that need the test's side
print a line and wait for one on stdin before going on.
"""
import sys

import grpc
from google.protobuf import json_format, struct_pb2

sys.path.insert(0, sys.argv[2])
import api_pb2  # noqa: E402
import api_pb2_grpc  # noqa: E402

ADDR = sys.argv[1]
channel = grpc.insecure_channel(ADDR)
stub = api_pb2_grpc.MorvexServiceStub(channel)
failures = 0


def check(what, got, want):
    global failures
    if got != want:
        failures += 1
        print(f"FAIL {what}: got {got!r}, want {want!r}", flush=True)


def struct(value):
    s = struct_pb2.Struct()
    s.update(value)
    return s


def status_of(call):
    """(code name, details) of a call that is expected to fail."""
    try:
        call()
    except grpc.RpcError as err:
        return err.code().name, err.details()
    return "OK", ""


def ids(resp):
    return [m.id for m in resp.machines]


def wait_line():
    return sys.stdin.readline().strip()


def scenario_lifecycle():
    # Listing with filters, over the machines the test registered.
    R = api_pb2.ListMachinesReq
    for req, want in [
        (R(), ["m-alpha", "m-beta", "x-gamma"]),
        (R(id="m-beta"), ["m-beta"]),
        (R(id_prefix="m-"), ["m-alpha", "m-beta"]),
        (R(id_suffix="gamma"), ["x-gamma"]),
        (R(id_substr="-b"), ["m-beta"]),
        (R(id_regexp="lph"), ["m-alpha"]),
        (R(parent="m-alpha"), ["m-beta"]),
        (R(active=["A"]), ["m-alpha"]),
        (R(inactive=["A"]), ["m-beta"]),
        (R(start_idx=1, limit=1), ["m-beta"]),
        (R(limit=2), ["m-alpha", "m-beta"]),
        (R(mtime_min=1), ["m-alpha"]),
        (R(mtime_min=1, mtime_max=1), ["m-alpha"]),
        (R(mtime_states=["B"], mtime_min=1), []),
    ]:
        check("list " + json_format.MessageToJson(req, indent=None), ids(stub.ListMachines(req)),
              want)

    # Creation from a Struct schema, with an id; the states come sorted.
    schema = struct({"B": {}, "A": {"require": ["B"]}})
    made = stub.CreateMachine(
        api_pb2.CreateMachineReq(schema=schema, serialized=api_pb2.Serialized(id="py1")))
    check("created id", made.id, "py1")
    check("created states", list(made.state_names), ["A", "B", "Exception"])
    check("created ticks", list(made.time), [0, 0, 0])
    drawn = stub.CreateMachine(api_pb2.CreateMachineReq(schema=struct({"Z": {}})))
    check("drawn id is set", drawn.id != "", True)
    check("drawn states", list(drawn.state_names), ["Exception", "Z"])

    # Mutations and waits.
    M = api_pb2.MutateReq
    check("add B", stub.Mutate(M(id="py1", add=["B"])).result, 0)
    check("add A with args",
          stub.Mutate(M(id="py1", add=["A"], args=struct({"n": 5, "s": "x"}))).result, 0)
    W = api_pb2.WaitReq
    got = stub.Wait(W(id="py1", states=["A"]), timeout=30)
    check("wait active", (got.id, list(got.states), list(got.time)), ("py1", ["A"], []))
    got = stub.Wait(W(id="py1", states=["A"], time=[1]), timeout=30)
    check("tick wait", (list(got.states), list(got.time)), ([], [1]))
    got = stub.Wait(W(id="py1", states_not=["Exception"]), timeout=30)
    check("wait inactive", list(got.states_not), ["Exception"])
    check("wait past its deadline",
          status_of(lambda: stub.Wait(W(id="py1", states_not=["A"]), timeout=0.3))[0],
          "DEADLINE_EXCEEDED")
    check("remove A", stub.Mutate(M(id="py1", remove=["A"])).result, 0)

    # The JSON names of a snapshot.
    snap = json_format.MessageToDict(stub.GetMachine(api_pb2.GetMachineReq(id="py1")),
                                     including_default_value_fields=True)
    check("json keys", sorted(snap),
          ["id", "machineTick", "queueTick", "stateNames", "tags", "time"])
    check("json state names", snap["stateNames"], ["A", "B", "Exception"])

    # Disposal, twice.
    check("dispose", stub.Dispose(api_pb2.DisposeReq(id="py1")).disposed, True)
    check("dispose again", status_of(lambda: stub.Dispose(api_pb2.DisposeReq(id="py1"))),
          ("NOT_FOUND", "machine not found: py1"))
    check("gone from the list", "py1" in ids(stub.ListMachines(R())), False)


def scenario_errors():
    M, W, C = api_pb2.MutateReq, api_pb2.WaitReq, api_pb2.CreateMachineReq
    S = api_pb2.Serialized
    cases = [
        ("get missing", lambda: stub.GetMachine(api_pb2.GetMachineReq(id="nope")),
         ("NOT_FOUND", "machine not found: nope")),
        ("mutate missing before its lists",
         lambda: stub.Mutate(M(id="nope", add=["A"], remove=["B"])),
         ("NOT_FOUND", "machine not found: nope")),
        ("add and remove", lambda: stub.Mutate(M(id="m-alpha", add=["A"], remove=["B"])),
         ("INVALID_ARGUMENT", "mutation can be add or remove, not both")),
        ("no states", lambda: stub.Mutate(M(id="m-alpha")),
         ("INVALID_ARGUMENT", "mutation state names missing")),
        ("unknown state", lambda: stub.Mutate(M(id="m-alpha", add=["A", "Q"])),
         ("INVALID_ARGUMENT", "missing states: ([A Q]) for m-alpha")),
        ("wait missing", lambda: stub.Wait(W(id="nope", states=["A"])),
         ("NOT_FOUND", "machine not found: nope")),
        ("wait without states", lambda: stub.Wait(W(id="m-alpha")),
         ("INVALID_ARGUMENT", "waiting states missing")),
        ("wait ticks mismatch", lambda: stub.Wait(W(id="m-alpha", states=["A"], time=[1, 2])),
         ("INVALID_ARGUMENT", "waiting states and time length mismatch")),
        ("wait unknown state", lambda: stub.Wait(W(id="m-alpha", states_not=["Q"])),
         ("INVALID_ARGUMENT", "missing states: ([Q]) for m-alpha")),
        ("dispose missing", lambda: stub.Dispose(api_pb2.DisposeReq(id="nope")),
         ("NOT_FOUND", "machine not found: nope")),
        ("no schema", lambda: stub.CreateMachine(C(serialized=S(id="c1"))),
         ("INVALID_ARGUMENT", "schema required")),
        ("empty schema", lambda: stub.CreateMachine(C(schema=struct({}))),
         ("INVALID_ARGUMENT", "schema required")),
        ("registered id", lambda: stub.CreateMachine(C(schema=struct({"A": {}}),
                                                       serialized=S(id="m-alpha"))),
         ("ALREADY_EXISTS", "machine already exists: m-alpha")),
        ("names without Exception",
         lambda: stub.CreateMachine(C(schema=struct({"A": {}}),
                                      serialized=S(id="c2", state_names=["A"]))),
         ("INVALID_ARGUMENT", "schema error: importing diff state len")),
        ("more ticks than names",
         lambda: stub.CreateMachine(C(schema=struct({"A": {}}),
                                      serialized=S(id="c3", state_names=["A", "Exception"],
                                                   time=[1, 0, 0]))),
         ("INVALID_ARGUMENT", "snapshot has 3 ticks for 2 state names")),
    ]
    for what, call, want in cases:
        check(what, status_of(call), want)

    # Errors whose text comes from a parser: the code and the text's start.
    code, text = status_of(lambda: stub.ListMachines(api_pb2.ListMachinesReq(id_regexp="(")))
    check("bad id_regexp", (code, text.startswith("id_regexp: ")), ("INVALID_ARGUMENT", True))
    code, _ = status_of(lambda: stub.CreateMachine(C(schema=struct({"A": 5}))))
    check("state that is not a record", code, "INVALID_ARGUMENT")
    code, _ = status_of(lambda: stub.CreateMachine(C(schema=struct({"A": {"auto": "yes"}}))))
    check("state field of the wrong type", code, "INVALID_ARGUMENT")

    # Bytes that are no message, a method the service lacks, an oversized
    # message.
    raw = channel.unary_unary("/smgrpc.MorvexService/GetMachine")
    check("malformed request", status_of(lambda: raw(b"\x0a\xff\xff\xff\xff\x0f")),
          ("INVALID_ARGUMENT", "malformed GetMachineReq message"))
    other = channel.unary_unary("/smgrpc.MorvexService/Other")
    check("unknown method", status_of(lambda: other(b""))[0], "UNIMPLEMENTED")
    big = api_pb2.MutateReq(id="m-alpha", add=["x" * (2 << 20)])
    check("oversized message", status_of(lambda: stub.Mutate(big))[0], "RESOURCE_EXHAUSTED")

    # Nothing of the failed calls stayed.
    check("registry unchanged", ids(stub.ListMachines(api_pb2.ListMachinesReq())),
          ["m-alpha", "m-beta", "x-gamma"])
    check("alpha unchanged", list(stub.GetMachine(api_pb2.GetMachineReq(id="m-alpha")).time),
          [1, 0, 0])


def scenario_waits(count, over_cap):
    """Opens `count` waits on "w", then (after the test's line) optionally
    checks that one more is refused, mutates once and collects them all."""
    W = api_pb2.WaitReq
    futures = [stub.Wait.future(W(id="w", states=["A"]), timeout=120) for _ in range(count)]
    print("opened", flush=True)
    wait_line()
    if over_cap:
        check("wait over the cap", status_of(lambda: stub.Wait(W(id="w", states=["A"]))),
              ("RESOURCE_EXHAUSTED", "too many pending waits"))
    check("one mutation", stub.Mutate(api_pb2.MutateReq(id="w", add=["A"])).result, 0)
    released = 0
    for f in futures:
        r = f.result()
        if r.id == "w" and list(r.states) == ["A"]:
            released += 1
    check("released", released, count)


def scenario_leave():
    f = stub.Wait.future(api_pb2.WaitReq(id="w", states=["A"]))
    print("opened", flush=True)
    wait_line()
    f.cancel()
    check("cancelled", f.cancelled(), True)
    print("left", flush=True)
    wait_line()


def scenario_unavailable():
    """The server's context has ended: creation is refused, the rest works."""
    check("create", status_of(lambda: stub.CreateMachine(api_pb2.CreateMachineReq(
        schema=struct({"A": {}})))), ("UNAVAILABLE", "context canceled"))
    check("list", ids(stub.ListMachines(api_pb2.ListMachinesReq())), ["w"])
    check("wait ends at once", status_of(lambda: stub.Wait(api_pb2.WaitReq(id="w", states=["A"]))),
          ("CANCELLED", "context canceled"))


def scenario_authority():
    """Calls that name a host this machine does not answer to change nothing;
    loopback names and the allowed host pass."""
    for authority, want in [
        ("evil.example", "PERMISSION_DENIED"),
        ("evil.example:80", "PERMISSION_DENIED"),
        ("127.0.0.1.evil.example", "PERMISSION_DENIED"),
        ("localhost:1", "OK"),
        ("agent.example:9", "OK"),
    ]:
        named = grpc.insecure_channel(ADDR, options=[("grpc.default_authority", authority)])
        other = api_pb2_grpc.MorvexServiceStub(named)
        denied = ("PERMISSION_DENIED", "forbidden host")
        got = status_of(lambda: other.ListMachines(api_pb2.ListMachinesReq()))
        check(authority + " list", got[0], want)
        if want != "OK":
            check(authority + " text", got, denied)
            check(authority + " create", status_of(lambda: other.CreateMachine(
                api_pb2.CreateMachineReq(schema=struct({"A": {}})))), denied)
            check(authority + " mutate", status_of(lambda: other.Mutate(
                api_pb2.MutateReq(id="w", add=["A"]))), denied)
            check(authority + " wait", status_of(lambda: other.Wait(
                api_pb2.WaitReq(id="w", states=["A"]), timeout=20)), denied)
            check(authority + " dispose", status_of(lambda: other.Dispose(
                api_pb2.DisposeReq(id="w"))), denied)
        named.close()
    check("after", ids(stub.ListMachines(api_pb2.ListMachinesReq())), ["w"])


def scenario_creation():
    """A server of at most two machines, one of them registered by the test:
    ids with path parts are refused, one creation fits, the next does not
    until a machine goes."""
    C, S = api_pb2.CreateMachineReq, api_pb2.Serialized

    def create(machine_id):
        return status_of(lambda: stub.CreateMachine(C(serialized=S(id=machine_id),
                                                      schema=struct({"A": {}}))))
    path_parts = ("INVALID_ARGUMENT", 'machine id may not hold "/", "\\" or ".."')
    for machine_id in ["a/b", "a\\b", "..", "x..y"]:
        check("create " + machine_id, create(machine_id), path_parts)
    check("create c1", create("c1"), ("OK", ""))
    check("create c2 over the cap", create("c2"), ("RESOURCE_EXHAUSTED", "too many machines"))
    check("list", ids(stub.ListMachines(api_pb2.ListMachinesReq())), ["w", "c1"])
    check("dispose c1", stub.Dispose(api_pb2.DisposeReq(id="c1")).disposed, True)
    check("create c2", create("c2"), ("OK", ""))


scenario = sys.argv[3]
if scenario == "lifecycle":
    scenario_lifecycle()
elif scenario == "errors":
    scenario_errors()
elif scenario == "waits":
    scenario_waits(int(sys.argv[4]), sys.argv[5] == "cap")
elif scenario == "leave":
    scenario_leave()
elif scenario == "unavailable":
    scenario_unavailable()
elif scenario == "authority":
    scenario_authority()
elif scenario == "creation":
    scenario_creation()
else:
    check("scenario", scenario, "known")
print("done", flush=True)
channel.close()
