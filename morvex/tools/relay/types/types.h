#pragma once
// The relay's options (`CliArgs` and the records of its modes) and its
// mutation arguments (`A`, and `MRpc`, the form that crosses processes).
//
//   types::CliArgs args{.Name = "web", .DbgEnable = true};
//   args.ResolveCLI();  // fills RotateDbg from the flat fields
//   if (args.AnyEnabled()) ...
//
// A mode is on exactly when its record is set; Rest and Grpc are switches.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/record/record.h"
#include "base/rpc/conn.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/args.h"

namespace morvex::rpc {
class Client;
class Server;
}  // namespace morvex::rpc

namespace morvex::tools::relay::types {

// Prints one message: a format of the system's formatter and its values.
using OutputFunc = std::function<void(std::string_view format, std::vector<base::Any> values)>;

inline constexpr std::string_view kDefaultDbgListenAddr = "127.0.0.1:12732";
inline constexpr std::string_view kDefaultWasmListenAddr = "127.0.0.1:12733";
inline constexpr std::string_view kDefaultGraphAddr = "127.0.0.1:12735";
inline constexpr std::string_view kDefaultHttpAddr = "127.0.0.1:12736";
inline constexpr std::string_view kDefaultGrpcAddr = "127.0.0.1:12737";

struct ArgsRotateDbg {
  std::string ListenAddr = std::string(kDefaultDbgListenAddr);
  std::vector<std::string> FwdAddrs;
  int FwdReplayMax = 100;
  int IntervalTx = 10000;
  std::chrono::nanoseconds IntervalTime = std::chrono::hours(24);
  std::string Filename = "sm-dbg-dump";
  std::string Dir = ".";
  bool OutputMach = true;
  bool OutputClients = false;
};

// Turns the connection of a listen tunnel whose id matches into an mRPC
// client (started by the function; the relay waits for its Connected and
// stops it once that ends).
struct TunnelMatcher {
  std::string Id;  // a regular expression found in tunnel ids
  std::function<base::Result<std::shared_ptr<rpc::Client>>(
      const base::Context& ctx, const std::string& id, std::unique_ptr<base::Conn> conn)>
      NewClient;
  // When set, a listen tunnel whose id this matcher's expression finds is
  // admitted only from exactly these origins ("chrome-extension://<id>"),
  // an empty list admitting none, and only with a loopback Host: for a
  // browser-side machine that only our own extension may serve. Refused
  // requests get 403 before the upgrade.
  std::optional<std::vector<std::string>> OnlyOrigins;
};
// Serves the connection of a dial tunnel whose id matches as an mRPC server
// (started by the function; the relay waits for its ClientConnected).
struct DialMatcher {
  std::string Id;
  std::function<base::Result<std::shared_ptr<rpc::Server>>(
      const base::Context& ctx, const std::string& id, std::unique_ptr<base::Conn> conn)>
      NewServer;
};

struct ArgsWasm {
  std::string ListenAddr = std::string(kDefaultWasmListenAddr);
  std::string StaticDir;
  std::string ReplAddrDir;
  std::vector<TunnelMatcher> TunnelMatchers;
  std::vector<DialMatcher> DialMatchers;
  // Hosts that tunnels may dial and listen on besides loopback ones: host
  // names or addresses, or fnmatch patterns ("*" allows every host). Empty:
  // loopback only, so no web page can reach other machines through us.
  std::vector<std::string> TunnelHosts;
  // The browser extension's own origins ("chrome-extension://<id>"),
  // admitted to the tunnels besides the relay's own and loopback origins
  // when AllowedWebsocketOrigins is empty.
  std::vector<std::string> ExtensionOrigins;
  // Host names (port optional) the server answers to besides loopback ones
  // and its listen host: the name users reach it by when it listens on
  // every interface.
  std::vector<std::string> Hosts;
};

struct ArgsMrpcToDbg {
  std::string RpcAddr;
  std::string DbgAddr;
};

struct ArgsGraph {
  std::string Addr;
  std::vector<std::string> Peers;
  std::string Key;
  uint8_t Id = 0;
  bool Db = false;
  bool Hist = false;
  int HistShards = 1;
  std::string HistDir;
};

struct CliArgs {
  bool Debug = false;
  std::string Dir = "sm-relay";
  std::string HttpAddr = std::string(kDefaultHttpAddr);
  std::string Name;
  bool Rest = false;
  bool Version = false;
  std::vector<std::string> AllowedPubKeys;           // SM_RELAY_ACL_API_KEY
  std::vector<std::string> AllowedIds;               // SM_RELAY_ACL_MACH_ID
  std::vector<std::string> AllowedWebsocketOrigins;  // SM_RELAY_ACL_WS_ORIGIN
  bool MrpcToDbgEnable = false;
  std::string MrpcToDbgDbgAddr;
  std::string MrpcToDbgRpcAddr;
  bool DbgEnable = false;
  std::vector<std::string> DbgFwdAddrs;
  int DbgFwdReplayMax = 100;
  std::chrono::nanoseconds DbgIntervalTime = std::chrono::hours(24);
  int DbgIntervalTx = 10000;
  std::string DbgListenAddr = std::string(kDefaultDbgListenAddr);
  std::string DbgOutput = "sm-dbg-dump";
  bool DbgOutputClients = false;
  bool DbgOutputMach = true;
  bool GraphEnable = false;
  std::string GraphAddr = std::string(kDefaultGraphAddr);
  bool GraphDb = false;
  bool GraphHist = false;
  int GraphHistShards = 1;
  uint8_t GraphId = 0;
  std::string GraphKey;
  std::vector<std::string> GraphPeers;
  bool Grpc = false;
  std::string GrpcAddr = std::string(kDefaultGrpcAddr);
  bool WasmEnable = false;
  std::string WasmStaticDir;
  std::vector<std::string> WasmTunnelHosts;  // ArgsWasm::TunnelHosts

  // Set by code.
  std::optional<ArgsRotateDbg> RotateDbg;
  std::optional<ArgsWasm> Wasm;
  std::optional<ArgsMrpcToDbg> MrpcToDbg;
  std::optional<ArgsGraph> Graph;
  OutputFunc Output;
  // The relay machine's handler timeout; zero keeps the machine's own.
  // SM_DEBUG and SM_TEST_RUNNER still set theirs over it.
  std::chrono::nanoseconds HandlerTimeout{0};
  std::shared_ptr<machine::Api> Parent;
  std::vector<std::shared_ptr<machine::Api>> RestMachs;

  // Fills the mode records from the flat fields.
  void ResolveCLI();
  // Whether any mode is asked for.
  bool AnyEnabled() const;
};

// The relay's own mutation arguments.
struct Args : machine::ArgsBase {
  std::string ArgsPrefix() const { return "relay"; }
  LARIMO_RECORD(Args, "relay.Args", LARIMO_EMBED(machine::ArgsBase))
};

struct A : Args {
  std::string Id;
  std::string Addr;
  std::string RemoteAddr;
  std::shared_ptr<base::Conn> Conn;  // not logged
  LARIMO_RECORD(A, "relay.A", LARIMO_EMBED(Args), LARIMO_FIELD(Id, R"(log:"id")"),
                LARIMO_FIELD(Addr, R"(log:"addr")"),
                LARIMO_FIELD(RemoteAddr, R"(log:"remote_addr")"))
};

// A as it crosses processes.
struct MRpc : Args {
  std::string Id;
  std::string Addr;
  LARIMO_RECORD(MRpc, "relay.MRpc", LARIMO_EMBED(Args), LARIMO_FIELD(Id, R"(log:"id")"),
                LARIMO_FIELD(Addr, R"(log:"addr")"))
};

}  // namespace morvex::tools::relay::types
