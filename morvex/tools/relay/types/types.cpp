/*
 * Turns the flat command-line fields into one record per relay mode and reports whether any mode
 * is asked for. A record is rebuilt whole when its switch is on and left untouched when it is off,
 * so records set by code survive for modes not switched on.
 */
#include "morvex/tools/relay/types/types.h"

#include <filesystem>

namespace morvex::tools::relay::types {

namespace types_detail {

std::string Join(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace types_detail

void CliArgs::ResolveCLI() {
  if (DbgEnable) {
    RotateDbg = ArgsRotateDbg{.ListenAddr = DbgListenAddr,
                              .FwdAddrs = DbgFwdAddrs,
                              .FwdReplayMax = DbgFwdReplayMax,
                              .IntervalTx = DbgIntervalTx,
                              .IntervalTime = DbgIntervalTime,
                              .Filename = DbgOutput,
                              .Dir = types_detail::Join(Dir, "dbg"),
                              .OutputMach = DbgOutputMach,
                              .OutputClients = DbgOutputClients};
  }
  if (WasmEnable) {
    // Assigning a new record resets the fields not named here, such as TunnelMatchers and
    // ExtensionOrigins, so code that adds them must do so after this call. The listen address is
    // HttpAddr, not the ArgsWasm default.
    Wasm = ArgsWasm{.ListenAddr = HttpAddr,
                    .StaticDir = WasmStaticDir,
                    .ReplAddrDir = types_detail::Join(Dir, "repl"),
                    .TunnelHosts = WasmTunnelHosts};
  }
  if (GraphEnable || GraphDb || GraphHist) {
    Graph = ArgsGraph{.Addr = GraphAddr,
                      .Peers = GraphPeers,
                      .Key = GraphKey,
                      .Id = GraphId,
                      .Db = GraphDb,
                      .Hist = GraphHist,
                      .HistShards = GraphHistShards,
                      .HistDir = types_detail::Join(Dir, "history")};
  }
  if (MrpcToDbgEnable) {
    MrpcToDbg = ArgsMrpcToDbg{.RpcAddr = MrpcToDbgRpcAddr, .DbgAddr = MrpcToDbgDbgAddr};
  }
}

bool CliArgs::AnyEnabled() const {
  // Tests the records as well as the switches, so modes set directly by code count, and flags
  // count even before ResolveCLI has run.
  return RotateDbg || Wasm || MrpcToDbg || Graph || DbgEnable || WasmEnable || MrpcToDbgEnable ||
         Rest || Grpc || GraphEnable || GraphDb || GraphHist;
}

}  // namespace morvex::tools::relay::types
