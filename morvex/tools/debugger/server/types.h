#pragma once
// What the telemetry server shares with the machine that owns it (the
// debugger's or a relay's): the receiver states `ServerStatesDef`, the
// options record `Params`, the mutation arguments `A` and the forwarded
// envelopes.
//
//   machine::Schema schema = ServerSchema().Merge(states::BasicSchema);
//   auto [args, ok] = machine::ParseArgsCheck<A>(event->args);
//   for (size_t i = 0; i < args->MsgsTx.size(); ++i) Take(args->ConnIds[i], *args->MsgsTx[i]);
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/record/record.h"
#include "base/signal/signal.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/states.h"
#include "morvex/pkg/telemetry/dbg/msgs.h"

namespace base::http {
struct Request;
class Responder;
class WebSocket;
}  // namespace base::http

namespace morvex::tools::debugger::server {

// The receiver's states; every one requires Start of the owner's schema,
// and ErrGraph is an error state (requires Exception).
struct ServerStatesDef : virtual machine::StatesBase {
  std::string ErrGraph;
  std::string ConnectEvent;
  std::string ClientMsg;
  std::string DisconnectEvent;
  std::string InitClient;

  LARIMO_RECORD(ServerStatesDef, "server.ServerStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_FIELD(ErrGraph), LARIMO_FIELD(ConnectEvent), LARIMO_FIELD(ClientMsg),
                LARIMO_FIELD(DisconnectEvent), LARIMO_FIELD(InitClient))
};
const ServerStatesDef& ServerStates();
// The schema of ServerStatesDef (without Start and Exception).
const machine::Schema& ServerSchema();

// The web side's states of the debugger's schema; a machine without them
// has no debugger to answer web requests.
inline constexpr std::string_view kWebReqDiag = "WebReqDiag";
inline constexpr std::string_view kWebSocketDiag = "WebSocketDiag";
inline constexpr std::string_view kErrWeb = "ErrWeb";

// The debugger's options that the server reads, again at every use.
struct Params {
  std::string ListenAddr;
  std::string OutputDir;
  std::vector<std::string> FwdData;  // forward addresses
  int FwdReplayMax = 0;              // 0 or less: 100
  int OutputDiagrams = 0;            // 0 off, 1 to 3 on
  bool UiMcp = false;
  bool UiQuoma = false;
  bool UiWeb = false;
  // Host headers the web side answers besides loopback names.
  std::vector<std::string> AllowedHosts;
  // Origins of pages that may open the WebSockets besides the server's own
  // and loopback ones (base::http::OriginPolicy patterns).
  std::vector<std::string> AllowedOrigins;
  // How long a diagram request waits for the debugger's answer before 504;
  // zero: kDiagRequestTimeout (web.h).
  std::chrono::nanoseconds DiagTimeout{0};
};
using ParamsFn = std::function<Params()>;

// A schema received by one server and forwarded by it, with the id of the
// connection that first delivered it.
struct DbgMsgSchemaFwd {
  telemetry::dbg::DbgMsgStruct MsgStruct;
  std::string ConnId;
  LARIMO_RECORD(DbgMsgSchemaFwd, "server.DbgMsgSchemaFwd", LARIMO_FIELD(MsgStruct),
                LARIMO_FIELD(ConnId))
};

// A forwarded transition.
struct DbgMsgTx {
  telemetry::dbg::DbgMsgTx MsgTx;
  std::string ConnId;
  LARIMO_RECORD(DbgMsgTx, "server.DbgMsgTx", LARIMO_FIELD(MsgTx), LARIMO_FIELD(ConnId))
};

inline constexpr std::string_view kMethodSchemaFwd = "RPCServer.DbgMsgSchemaFwd";
inline constexpr std::string_view kMethodTxFwd = "RPCServer.DbgMsgTxFwd";

// The mutation arguments of the receiver's and the web side's states.
struct A : machine::Args {
  std::string ArgsPrefix() const { return "sm_dbg"; }

  std::string ClientId;
  std::string ConnId;
  std::vector<std::string> ConnIds;  // one per entry of MsgsTx
  std::shared_ptr<telemetry::dbg::DbgMsgStruct> MsgStruct;
  std::vector<std::shared_ptr<telemetry::dbg::DbgMsgTx>> MsgsTx;
  std::string DiagType;  // "mach", "state", "steps" or "graph"
  std::string Uri;
  std::string Addr;
  std::shared_ptr<base::http::Request> HttpRequest;
  std::shared_ptr<base::http::Responder> HttpResponseWriter;
  base::Signal DoneChan;  // closed by the debugger once it has answered
  std::shared_ptr<base::http::WebSocket> WebSocketConn;

  LARIMO_RECORD(A, "server.A", LARIMO_EMBED(machine::Args),
                LARIMO_FIELD(ClientId, R"(log:"client")"), LARIMO_FIELD(ConnId, R"(log:"conn")"),
                LARIMO_FIELD(DiagType, R"(log:"diag")"), LARIMO_FIELD(Addr, R"(log:"addr")"))
};

}  // namespace morvex::tools::debugger::server
