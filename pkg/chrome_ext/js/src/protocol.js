// What travels on an mRPC connection, as morvex/pkg/rpc/protocol.h has it:
// the method names and the message records with their field names and
// kinds (the C++ side's tests compare this table with its own records).
import { ObjRegistry } from "./objstream.js";

export const kServerAdd = "Add";
export const kServerAddNS = "AddNS";
export const kServerRemove = "Remove";
export const kServerSet = "Set";
export const kServerHello = "Hello";
export const kServerHandshake = "Handshake";
export const kServerSync = "Sync";
export const kServerArgs = "ArgsBase";
export const kServerBye = "Close";
export const kClientUpdate = "ClientSetClock";
export const kClientSendPayload = "ClientSendPayload";

// Record name to fields ([wire name, kind]), in declaration order.
export const kRecords = {
  "rpc.Header": [["Seq", "uint"], ["Method", "string"], ["Error", "string"]],
  "rpc.Empty": [],
  "rpc.MsgEmpty": [],
  "machine.State": [
    ["Auto", "bool"], ["Multi", "bool"], ["Require", "[]string"], ["Add", "[]string"],
    ["Remove", "[]string"], ["After", "[]string"], ["Tags", "[]string"],
  ],
  "machine.Serialized": [
    ["ID", "string"], ["StateNames", "[]string"], ["Time", "[]uint"], ["QueueTick", "uint"],
    ["MachineTick", "uint"], ["Tags", "[]string"],
  ],
  "machine.Event": [
    ["Name", "string"], ["MachineId", "string"], ["TransitionId", "string"], ["IsCheck", "bool"],
  ],
  "rpc.MsgCliHello": [
    ["Id", "string"], ["SyncSchema", "bool"], ["SchemaHash", "string"], ["SyncMutations", "bool"],
    ["AllowedStates", "[]string"], ["SkippedStates", "[]string"], ["ShallowClocks", "bool"],
    ["Key", "string"],
  ],
  "rpc.MsgSrvHello": [
    ["Schema", "map[string]{machine.State}"], ["Serialized", "{machine.Serialized}"],
    ["StatesCount", "uint"],
  ],
  "rpc.MsgCliMutation": [["States", "[]int"], ["Args", "map[string]any"], ["Event", "{machine.Event}"]],
  "rpc.MsgSrvUpdate": [
    ["Indexes", "[]uint"], ["Ticks", "[]uint"], ["QueueTick", "uint"], ["MachTick", "uint"],
    ["Checksum", "uint"],
  ],
  "rpc.MsgSrvUpdateMuts": [
    ["MutationType", "[]int"], ["CalledStates", "[][]uint"], ["Updates", "[]{rpc.MsgSrvUpdate}"],
  ],
  "rpc.MsgSrvMutation": [
    ["Update", "{rpc.MsgSrvUpdate}"], ["Mutations", "{rpc.MsgSrvUpdateMuts}"], ["Result", "uint"],
  ],
  "rpc.MsgSrvSync": [["Time", "[]uint"], ["QueueTick", "uint"], ["MachTick", "uint"]],
  "rpc.MsgSrvArgs": [["Args", "[]string"]],
  "rpc.MsgSrvPayload": [
    ["Name", "string"], ["Destination", "string"], ["Data", "any"], ["Token", "string"],
    ["Source", "string"], ["SourceTx", "string"],
  ],
};

// A registry with the protocol's records and the plain "any" types.
export function newProtocolRegistry() {
  const registry = new ObjRegistry();
  for (const [name, fields] of Object.entries(kRecords)) registry.registerRecord(name, fields);
  return registry;
}
