#pragma once
// The relay: a machine that runs network services side by side, each
// switched on by its options record (types/types.h): the rotating telemetry
// receiver, which keeps a client record per reporting machine and writes
// the held transitions into dump files (dump.h), with YAML snapshots of
// each machine and a client list; the HTTP server with its API-key check,
// on whose router a creator mounts its pages; the WebSocket-to-TCP tunnels
// "/listen/" and "/dial/" (tunnel.h); and the front-ends (frontends.cpp):
// the mRPC-to-debugger proxy, the REST and gRPC APIs and the network graph
// of machines over UDP, with its history shards and HTTP API.
//
//   types::CliArgs args{.Name = "dbg", .DbgEnable = true};
//   args.ResolveCLI();
//   std::shared_ptr<Relay> relay = TRY(Relay::New(ctx, args));
//   relay->Mach->Add1("Start");
//
// Handlers run on the relay machine's handler thread; the client records
// and lastExport_ belong to it. held_ is read from other threads.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/http/router.h"
#include "base/http/server.h"
#include "base/sync/shared_cell.h"
#include "morvex/pkg/helpers/mach_group.h"
#include "morvex/pkg/machine/handlers.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/tools/debugger/server/client.h"
#include "morvex/tools/debugger/server/server.h"
#include "morvex/tools/relay/types/types.h"

namespace morvex::tools::relay {

class WsTcpTun;
struct TunnelKind;
}  // namespace morvex::tools::relay
namespace morvex::rpc {
class Client;
}
namespace morvex::integrations::rest {
class Server;
}
namespace morvex::integrations::grpc {
class Server;
}
namespace morvex::graph::network {
class NetworkGraph;
}
namespace morvex::graph::histgraph {
class HistoryGraph;
}
namespace base {
class SqlDb;
}
namespace morvex::tools::relay {

// A tunnel request's path after its prefix, split at its last "/": the
// tunnel id (which may hold "/") and the TCP address.
struct TunnelPath {
  std::string id;
  std::string addr;
};
TunnelPath SplitTunnelPath(std::string_view rest);
// A tunnel request past its checks.
struct TunnelRequest {
  std::string id;
  std::string addr;
  std::shared_ptr<base::http::WebSocket> ws;
};
// Whether a tunnel may listen on or dial `addr`: its host is loopback (or
// empty), or matches one of `hosts` (ArgsWasm::TunnelHosts).
bool TunnelTargetAllowed(std::string_view addr, const std::vector<std::string>& hosts);

// Bytes of one WebSocket message a tunnel takes from the browser.
inline constexpr size_t kTunMaxMessageBytes = 1u << 20;
// How long a dial tunnel's TCP connect may take.
inline constexpr auto kTunDialTimeout = std::chrono::seconds(10);
// The pause after disposing the tunnel that a new listen on its address
// replaces, so that its port is free again.
inline constexpr auto kTunReplaceWait = std::chrono::milliseconds(100);

// How long the relay's disposal waits for its HTTP server to close.
inline constexpr auto kHttpCloseWait = std::chrono::seconds(10);

class Relay : public std::enable_shared_from_this<Relay> {
 public:
  static base::Result<std::shared_ptr<Relay>> New(const base::Context& ctx, types::CliArgs args);

  std::shared_ptr<machine::Machine> Mach;
  types::CliArgs Args;
  base::http::Router HttpMux;
  base::SharedCell<const std::vector<std::string>> AllowedPubKeys;
  base::SharedCell<const std::vector<std::string>> AllowedMachIds;

  machine::Result Start(machine::Event* event);
  machine::Result Stop(machine::Event* event);

  // Transitions held for the next dump, readable from any thread.
  size_t Held() const { return held_.load(std::memory_order_acquire); }
  // The telemetry server of the rotating mode, once started.
  std::shared_ptr<debugger::server::Server> DbgServer() const { return dbg_server_.load(); }

  // ---- handlers ----
  void StartState(machine::Event* event);
  bool ConnectEventEnter(machine::Event* event);
  void ConnectEventState(machine::Event* event);
  bool ClientMsgEnter(machine::Event* event);
  void ClientMsgState(machine::Event* event);
  bool DisconnectEventEnter(machine::Event* event);
  void DisconnectEventState(machine::Event* event);
  void HttpStartingState(machine::Event* event);
  void HttpReadyState(machine::Event* event);
  void HttpReadyEnd(machine::Event* event);
  LARIMO_METHODS(Relay, LARIMO_METHOD(StartState), LARIMO_METHOD(ConnectEventEnter),
                 LARIMO_METHOD(ConnectEventState), LARIMO_METHOD(ClientMsgEnter),
                 LARIMO_METHOD(ClientMsgState), LARIMO_METHOD(DisconnectEventEnter),
                 LARIMO_METHOD(DisconnectEventState), LARIMO_METHOD(HttpStartingState),
                 LARIMO_METHOD(HttpReadyState), LARIMO_METHOD(HttpReadyEnd))

  // Checks the API key (AllowedPubKeys) before `next`; see http.cpp.
  base::http::Handler AuthMiddleware(base::http::Handler next) const;
  // The tunnel routes (tunnels.cpp), with the event of HttpReady. Each
  // serves its request until the tunnel ends.
  void HandleWsTcpListen(machine::Event* event, base::http::Request& request,
                         base::http::Responder responder);
  void HandleWsTcpDial(machine::Event* event, base::http::Request& request,
                       base::http::Responder responder);
  // The listen tunnel last made for `addr`, or none (read in the queue).
  std::shared_ptr<WsTcpTun> Tunnel(const std::string& addr);
  // The HTTP server's address, once chosen.
  std::string HttpAddr() const;
  // The bound port of the HTTP server, 0 before it listens.
  uint16_t HttpPort() const;
  // Closed once the server of the current HttpReady listens (renewed by
  // each HttpStarting; a server that fails to listen never closes it, and
  // HttpReady ends instead).
  base::Signal HttpListening() const;
  // Closed once the last server that HttpReadyEnd took has closed.
  base::Signal HttpClosed() const;

  // Writes a dump of every record's held transitions and empties them;
  // on failure they stay for the next one.
  base::Error ExportData();
  base::Error ExportMach(const debugger::server::Client& client);
  base::Error ExportClients();
  // The text of clients.txt.
  std::string ClientsText() const;

 private:
  Relay() = default;
  void Out(std::string_view format, std::vector<base::Any> values);
  void CountHeld();
  // Front-ends (frontends.cpp).
  helpers::MachGroup ExposedMachs() const;
  void StartMrpcToDbg(const base::Context& ctx);
  void StartRest();
  void StartGrpc(const base::Context& ctx, machine::Event* event);
  void StartGraph(const base::Context& ctx);
  // Closes the history graph and its shard databases and forgets them.
  void CloseHistory();
  // Closes the network graph, then the history, and forgets them.
  void CloseGraph();
  // Closes the network graph's HTTP handler, when there is one.
  void CloseGraphHandler();
  void StopFrontEnds(machine::Event* event);
  // Closes the HTTP server now and waits for one closing in the background
  // (at disposal, so that nothing of it outlives the relay's machine).
  void CloseHttp();
  // Tunnels (tunnels.cpp).
  // The common start of both tunnel routes: the path, the id and target
  // checks and the accepted WebSocket; none when the request was answered.
  std::optional<TunnelRequest> TunnelOpen(const TunnelKind& kind, machine::Event* event,
                                          base::http::Request& request,
                                          base::http::Responder& responder);
  base::Result<std::shared_ptr<base::http::WebSocket>> TunnelAccept(
      const base::http::Request& request, base::http::Responder& responder);
  bool IdAllowed(const std::string& id) const;
  // Whether the first matcher with OnlyOrigins that takes `id` admits the
  // request's Origin and Host; true when no such matcher takes it.
  bool MatcherAdmits(const std::string& id, const base::http::Request& request) const;
  bool TunnelMatchersTake(const base::Context& ctx, machine::Event* event, const std::string& id,
                          const std::shared_ptr<base::http::WebSocket>& ws,
                          const base::http::Request& request);
  bool DialMatchersTake(const base::Context& ctx, machine::Event* event, const std::string& id,
                        const std::shared_ptr<base::http::WebSocket>& ws,
                        const base::http::Request& request);
  // The address file of a "repl-" tunnel (0600 in a 0700 directory); its
  // path, or "" when none was written.
  std::string WriteTunnelAddrFile(const std::string& id, const std::string& addr);

  std::map<std::string, std::unique_ptr<debugger::server::Client>> dbg_clients_;
  mutable std::mutex http_mu_;
  std::string http_addr_;                     // guarded by http_mu_
  std::shared_ptr<base::http::Server> http_;  // guarded by http_mu_
  // Counts HttpStarting and HttpReadyEnd: a server that starts after its
  // HttpReady ended is closed, not kept.
  uint64_t http_generation_ = 0;  // guarded by http_mu_
  // Closed once the last server taken by HttpReadyEnd has closed.
  base::Signal http_closed_ = base::Signal::Closed();  // guarded by http_mu_
  base::Signal http_listening_;                        // guarded by http_mu_
  bool routes_added_ = false;                          // handler thread only
  // The listen tunnels still running, by TCP address, and the number of
  // the next tunnel machine: changed only inside the machine's queue (Eval).
  std::map<std::string, std::shared_ptr<WsTcpTun>> ws_tcp_tuns_;
  int c_ws_tcp_tuns_ = 0;
  std::chrono::system_clock::time_point last_export_;
  std::atomic<size_t> held_{0};
  // The front-ends, set by StartState and taken by Stop (any thread).
  mutable std::mutex front_mu_;
  std::shared_ptr<rpc::Client> mrpc_client_;                    // guarded by front_mu_
  std::shared_ptr<integrations::rest::Server> rest_;            // guarded by front_mu_
  std::shared_ptr<integrations::grpc::Server> grpc_;            // guarded by front_mu_
  std::shared_ptr<graph::network::NetworkGraph> net_graph_;     // guarded by front_mu_
  std::shared_ptr<graph::histgraph::HistoryGraph> hist_graph_;  // guarded by front_mu_
  std::vector<std::shared_ptr<base::SqlDb>> hist_dbs_;          // guarded by front_mu_
  base::http::Handler graph_handler_;                           // guarded by front_mu_
  bool rest_route_added_ = false;                               // handler thread only
  bool graph_route_added_ = false;                              // handler thread only
  base::SharedCell<debugger::server::Server> dbg_server_;
};

// "relay", or "relay-<name>".
std::string RelayId(const std::string& name);

}  // namespace morvex::tools::relay
