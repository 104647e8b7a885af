#pragma once
// The graph database server of a network graph: graph queries ("POST
// /query"), one machine's clock ("GET /machine?id="), history questions
// ("GET /history?id=&action=...") and all three over WebSocket ("/ws"),
// answered in JSON or, when the request's Accept or Content-Type names
// "application/msgpack", MessagePack.
//
//   std::string addr = TRY(StartDbHttpServer(*net, "127.0.0.1:0", {.ApiKeys = {key}}));
//   base::http::Handler handler = TRY(NewHandler(*net, {}));  // to mount under "/graph/"
//
// With API keys, every request carries one in "X-API-Key" (or as an entry
// of "Sec-WebSocket-Protocol", for browsers); keys are compared in constant
// time and never logged. Requests whose Host is not a loopback name (or a
// configured host) are refused, and so are WebSocket upgrades from foreign
// origins. The standalone server binds loopback unless told otherwise.
//
// Lock order: the server's mu_ alone; a network graph's locks are taken
// only inside its own calls.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/http/server.h"
#include "morvex/pkg/graph/histgraph/history_graph.h"
#include "morvex/pkg/graph/network/network_graph.h"

namespace morvex::graph::server {

// Bytes of a query body that are read; the rest is ignored.
inline constexpr size_t kMaxQueryBytes = 1 << 20;
// A WebSocket message above this ends the connection.
inline constexpr size_t kMaxWsMessageBytes = 32768;
// Time the standalone server gets to finish its requests when closed.
inline constexpr std::chrono::seconds kShutdownTimeout{3};

struct DbServerOpts {
  std::vector<std::string> ApiKeys;
  // Host names besides the loopback ones that requests may name in Host.
  std::vector<std::string> AllowedHosts;
};

class Server {
 public:
  ~Server();
  // The standalone server's address; empty for a handler.
  const std::string& Addr() const { return addr_; }
  // The four routes behind the key check.
  base::http::Handler Handler() const { return handler_; }
  // Closes open WebSockets (later upgrades are closed at once) and the
  // standalone server.
  base::Result<void> Close();

  // The `Serialized` record of a machine as the database holds it; none
  // when there is no such machine.
  base::Result<std::optional<machine::Serialized>> MachineSerialized(std::string_view id) const;
  // The query text that reads one machine; the id enters it escaped.
  static std::string MachineQuery(std::string_view id);

  struct Impl;

 private:
  friend base::Result<std::shared_ptr<Server>> NewDbServer(network::NetworkGraph& net,
                                                           DbServerOpts opts);
  friend base::Result<std::string> StartDbHttpServer(network::NetworkGraph& net,
                                                     std::string_view listen_addr,
                                                     DbServerOpts opts);
  Server() = default;
  std::string addr_;
  std::shared_ptr<Impl> impl_;  // shared with the handler's requests
  base::http::Handler handler_;
  std::unique_ptr<base::http::Server> http_;
};

// A server of `net` without a listener; "graph: Db and history are nil"
// when there is nothing to serve.
base::Result<std::shared_ptr<Server>> NewDbServer(network::NetworkGraph& net, DbServerOpts opts);
// Starts the standalone server on `listen_addr` ("host:port") and answers
// its bound address; one per network graph.
base::Result<std::string> StartDbHttpServer(network::NetworkGraph& net,
                                            std::string_view listen_addr, DbServerOpts opts = {});
// The handler for an embedding server; one per network graph.
base::Result<base::http::Handler> NewHandler(network::NetworkGraph& net, DbServerOpts opts = {});
base::Result<void> CloseHandler(network::NetworkGraph& net);

// Splits "a, b,,c" into {"a", "b", "c"}.
machine::S SplitCsv(std::string_view text);
// The history parameters of a request's query parameters (first values).
base::Result<histgraph::HistParams> ParseHistParams(
    const std::vector<std::pair<std::string, std::string>>& params, types::HistoryAction* action);

}  // namespace morvex::graph::server
