#pragma once
// What travels on an mRPC connection: the method names, the message records
// and the package's argument records. Each direction of a connection is one
// object stream (base/objstream); every message is a header and a body
// (base/rpc). Field names are part of the format: another implementation of
// the protocol (the browser extension) reads and writes the same names.
//
//   MsgCliHello hello{.Id = "rc-cli", .SyncSchema = true};
//   MsgSrvHello answer;
//   TRY(endpoint->Call(ctx, kServerHello, hello, answer));
//
// RegisterTypes() registers the Any types the protocol carries inside
// argument maps and payloads ("morvex/pkg/rpc.A",
// "morvex/pkg/machine.Relation", "morvex/pkg/machine.AException"); every
// entry point of this package calls it.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/any/any.h"
#include "base/errors/error.h"
#include "base/record/record.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/time.h"

namespace morvex::rpc {

// ---- method names ----

// Served by the server, called by the client.
inline constexpr std::string_view kServerAdd = "Add";
inline constexpr std::string_view kServerAddNS = "AddNS";
inline constexpr std::string_view kServerRemove = "Remove";
inline constexpr std::string_view kServerSet = "Set";
inline constexpr std::string_view kServerHello = "Hello";
inline constexpr std::string_view kServerHandshake = "Handshake";
inline constexpr std::string_view kServerLog = "Log";  // listed, served by no server
inline constexpr std::string_view kServerSync = "Sync";
inline constexpr std::string_view kServerArgs = "ArgsBase";
inline constexpr std::string_view kServerBye = "Close";
// Served by the client, called by the server.
inline constexpr std::string_view kClientUpdate = "ClientSetClock";
inline constexpr std::string_view kClientPushAllTicks = "ClientPushAllTicks";  // served by none
inline constexpr std::string_view kClientSendPayload = "ClientSendPayload";
inline constexpr std::string_view kClientBye = "ClientBye";
inline constexpr std::string_view kClientSchemaChange = "SchemaChange";
// Outside the client method table.
inline constexpr std::string_view kClientUpdateMutations = "ClientSetClockMany";

// The method tables, in order, with a lookup from name to position (-1).
inline constexpr std::string_view kServerMethods[] = {
    kServerAdd,       kServerAddNS, kServerRemove, kServerSet,  kServerHello,
    kServerHandshake, kServerLog,   kServerSync,   kServerArgs, kServerBye};
inline constexpr std::string_view kClientMethods[] = {
    kClientUpdate, kClientPushAllTicks, kClientSendPayload, kClientBye, kClientSchemaChange};
int ServerMethodIndex(std::string_view name);
int ClientMethodIndex(std::string_view name);

// ---- message records ----

struct MsgEmpty {
  LARIMO_RECORD(MsgEmpty, "rpc.MsgEmpty")
};

// A state definition as it travels.
struct WireState {
  bool Auto = false;
  bool Multi = false;
  std::vector<std::string> Require;
  std::vector<std::string> Add;
  std::vector<std::string> Remove;
  std::vector<std::string> After;
  std::vector<std::string> Tags;
  LARIMO_RECORD(WireState, "machine.State", LARIMO_FIELD(Auto), LARIMO_FIELD(Multi),
                LARIMO_FIELD(Require), LARIMO_FIELD(Add), LARIMO_FIELD(Remove), LARIMO_FIELD(After),
                LARIMO_FIELD(Tags))
};
using WireSchema = std::map<std::string, WireState>;
WireSchema ToWire(const machine::Schema& schema);
// Empty lists arrive as absent ones: the wire cannot tell them apart.
machine::Schema FromWire(const WireSchema& schema);

// A machine's export as it travels.
struct WireSerialized {
  std::string ID;
  std::vector<std::string> StateNames;
  std::vector<uint64_t> Time;
  uint64_t QueueTick = 0;
  uint32_t MachineTick = 0;
  std::vector<std::string> Tags;
  LARIMO_RECORD(WireSerialized, "machine.Serialized", LARIMO_FIELD(ID), LARIMO_FIELD(StateNames),
                LARIMO_FIELD(Time), LARIMO_FIELD(QueueTick), LARIMO_FIELD(MachineTick),
                LARIMO_FIELD(Tags))
};

// The exported copy of an event: no context, no arguments.
struct WireEvent {
  std::string Name;
  std::string MachineId;
  std::string TransitionId;
  bool IsCheck = false;
  LARIMO_RECORD(WireEvent, "machine.Event", LARIMO_FIELD(Name), LARIMO_FIELD(MachineId),
                LARIMO_FIELD(TransitionId), LARIMO_FIELD(IsCheck))
};

struct MsgCliHello {
  std::string Id;
  bool SyncSchema = false;
  std::string SchemaHash;
  bool SyncMutations = false;
  std::vector<std::string> AllowedStates;
  std::vector<std::string> SkippedStates;
  bool ShallowClocks = false;
  // The server's key when it asks for one (ServerOpts::hello_key); a server
  // without a key skips the field.
  std::string Key;
  LARIMO_RECORD(MsgCliHello, "rpc.MsgCliHello", LARIMO_FIELD(Id), LARIMO_FIELD(SyncSchema),
                LARIMO_FIELD(SchemaHash), LARIMO_FIELD(SyncMutations), LARIMO_FIELD(AllowedStates),
                LARIMO_FIELD(SkippedStates), LARIMO_FIELD(ShallowClocks), LARIMO_FIELD(Key))
};

struct MsgSrvHello {
  WireSchema Schema;
  WireSerialized Serialized;
  uint32_t StatesCount = 0;
  LARIMO_RECORD(MsgSrvHello, "rpc.MsgSrvHello", LARIMO_FIELD(Schema), LARIMO_FIELD(Serialized),
                LARIMO_FIELD(StatesCount))
};

struct MsgCliMutation {
  std::vector<int64_t> States;
  machine::A Args;
  std::optional<WireEvent> Event;
  LARIMO_RECORD(MsgCliMutation, "rpc.MsgCliMutation", LARIMO_FIELD(States), LARIMO_FIELD(Args),
                LARIMO_FIELD(Event))
};

struct MsgSrvUpdate {
  std::vector<uint16_t> Indexes;
  std::vector<uint32_t> Ticks;
  uint16_t QueueTick = 0;
  uint8_t MachTick = 0;
  uint16_t Checksum = 0;
  bool operator==(const MsgSrvUpdate&) const = default;
  LARIMO_RECORD(MsgSrvUpdate, "rpc.MsgSrvUpdate", LARIMO_FIELD(Indexes), LARIMO_FIELD(Ticks),
                LARIMO_FIELD(QueueTick), LARIMO_FIELD(MachTick), LARIMO_FIELD(Checksum))
};

struct MsgSrvUpdateMuts {
  std::vector<int64_t> MutationType;
  std::vector<std::vector<uint16_t>> CalledStates;
  std::vector<MsgSrvUpdate> Updates;
  LARIMO_RECORD(MsgSrvUpdateMuts, "rpc.MsgSrvUpdateMuts", LARIMO_FIELD(MutationType),
                LARIMO_FIELD(CalledStates), LARIMO_FIELD(Updates))
};

struct MsgSrvMutation {
  std::optional<MsgSrvUpdate> Update;
  std::optional<MsgSrvUpdateMuts> Mutations;
  uint64_t Result = 0;
  LARIMO_RECORD(MsgSrvMutation, "rpc.MsgSrvMutation", LARIMO_FIELD(Update), LARIMO_FIELD(Mutations),
                LARIMO_FIELD(Result))
};

struct MsgSrvSync {
  std::vector<uint64_t> Time;
  uint64_t QueueTick = 0;
  uint32_t MachTick = 0;
  LARIMO_RECORD(MsgSrvSync, "rpc.MsgSrvSync", LARIMO_FIELD(Time), LARIMO_FIELD(QueueTick),
                LARIMO_FIELD(MachTick))
};

struct MsgSrvArgs {
  std::vector<std::string> Args;
  LARIMO_RECORD(MsgSrvArgs, "rpc.MsgSrvArgs", LARIMO_FIELD(Args))
};

struct MsgSrvPayload {
  std::string Name;
  std::string Destination;
  base::Any Data;
  std::string Token;
  std::string Source;
  std::string SourceTx;
  LARIMO_RECORD(MsgSrvPayload, "rpc.MsgSrvPayload", LARIMO_FIELD(Name), LARIMO_FIELD(Destination),
                LARIMO_FIELD(Data), LARIMO_FIELD(Token), LARIMO_FIELD(Source),
                LARIMO_FIELD(SourceTx))
};

// ---- argument records ----

// The package's base record: prefix "sm_rpc".
struct Args : machine::ArgsBase {
  std::string ArgsPrefix() const { return "sm_rpc"; }
  LARIMO_RECORD(Args, "rpc.Args", LARIMO_EMBED(machine::ArgsBase))
};

// The arguments of most mRPC transitions; state "Any".
struct A : Args {
  std::string Id;
  std::string Name;
  std::vector<uint64_t> MachTime;
  uint64_t QueueTick = 0;
  uint32_t MachTick = 0;
  std::string Addr;
  base::Error Err;
  std::string Method;
  int64_t StartedAt = 0;  // Unix time in nanoseconds
  bool Dispose = false;
  bool operator==(const A& other) const;
  LARIMO_RECORD(A, "rpc.A", LARIMO_EMBED(Args), LARIMO_FIELD(Id, R"(log:"id")"),
                LARIMO_FIELD(Name, R"(log:"name")"), LARIMO_FIELD(MachTime),
                LARIMO_FIELD(QueueTick), LARIMO_FIELD(MachTick),
                LARIMO_FIELD(Addr, R"(log:"addr")"), LARIMO_FIELD(Err, R"(log:"err")"),
                LARIMO_FIELD(Method, R"(log:"method")"), LARIMO_FIELD(StartedAt),
                LARIMO_FIELD(Dispose))
};

struct AServerPayload : Args {
  std::string ArgsState() const { return "ServerPayload"; }
  std::string Name;
  std::shared_ptr<MsgSrvPayload> Payload;
  LARIMO_RECORD(AServerPayload, "rpc.AServerPayload", LARIMO_EMBED(Args),
                LARIMO_FIELD(Name, R"(log:"name")"), LARIMO_FIELD(Payload))
};

// Registers the Any types of the protocol once; safe to call often.
void RegisterTypes();

}  // namespace morvex::rpc
