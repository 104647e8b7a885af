// The relay's front-ends: the mRPC-to-debugger proxy (a remote machine's
// telemetry, through its network replica, to a debugger), and the REST and
// gRPC APIs over the exposed machines, and the network graph of machines
// over UDP with its history shards and HTTP API. Started by StartState,
// stopped by Stop.
#include <filesystem>
#include <set>

#include "base/format/format.h"
#include "base/http/router.h"
#include "base/sqlite/sqlite.h"
#include "base/task/task.h"
#include "morvex/pkg/graph/gql/db.h"
#include "morvex/pkg/graph/graph.h"
#include "morvex/pkg/graph/histgraph/history_graph.h"
#include "morvex/pkg/graph/network/network_graph.h"
#include "morvex/pkg/graph/packet/cipher.h"
#include "morvex/pkg/graph/server/server.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/history/sql/store.h"
#include "morvex/pkg/integrations/grpc/grpc.h"
#include "morvex/pkg/integrations/rest/rest.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/network_machine.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/telemetry/dbg/tracer.h"
#include "morvex/tools/relay/relay.h"
#include "morvex/tools/relay/states/states.h"

namespace morvex::tools::relay {

namespace fs = std::filesystem;
using base::http::Request;
using base::http::Responder;
using base::http::Response;

// Null entries are dropped before the fallback is decided: a list holding nothing but nulls
// exposes the relay's own machine, while one real entry means the relay's machine is not added.
helpers::MachGroup Relay::ExposedMachs() const {
  helpers::MachGroup machs;
  for (const auto& mach : Args.RestMachs) {
    if (mach) machs.push_back(mach);
  }
  if (machs.empty()) machs.push_back(Mach);
  return machs;
}

// Creates and starts the client here, then leaves the waiting to a task, so the caller is not held
// up until the connection succeeds or fails. Errors go to the relay's machine, as there is no
// return value.
void Relay::StartMrpcToDbg(const base::Context& ctx) {
  const types::ArgsMrpcToDbg& args = *Args.MrpcToDbg;
  // The proxy is this process's debugger feed, whoever else uses it.
  telemetry::dbg::InstallDebugFeed();
  Out("connecting to mRPC %s, telemetry to %s\n",
      {base::Any(args.RpcAddr), base::Any(args.DbgAddr)});
  rpc::ClientOpts opts;
  opts.parent = Mach;
  opts.debug_disable = true;
  base::Result<std::shared_ptr<rpc::Client>> made =
      rpc::Client::New(ctx, args.RpcAddr, "mrpc-to-dbg", nullptr, &opts);
  if (!made.ok()) {
    (void)Mach->AddErr(made.error());
    return;
  }
  std::shared_ptr<rpc::Client> client = *made;
  {
    // Stored before Start, so that StopFrontEnds can find the client while it is still connecting.
    // The lock covers the assignment alone.
    std::lock_guard lock(front_mu_);
    mrpc_client_ = client;
  }
  client->Start(nullptr);
  if (ctx.Err()) return;
  std::shared_ptr<Relay> self = shared_from_this();
  std::string dbg_addr = args.DbgAddr;
  // The task owns the relay and the client through its captures, so both outlive the wait even if
  // StopFrontEnds has already taken mrpc_client_.
  base::Go("relay-mrpc-to-dbg", [self, ctx, client, dbg_addr] {
    const rpc::states::ClientStatesDef& cs = rpc::states::ClientStates;
    base::Signal failed = client->mach->When1(cs.ConnRetryFailed, ctx);
    base::Signal ready = client->mach->When1(cs.Ready, ctx);
    // Wakes for either outcome or for the end of ctx, so the checks below have to find out which
    // one it was.
    base::WaitAny(ctx, base::kNoDeadline, {failed, ready});
    if (ctx.Err()) return;
    if (client->mach->Is1(cs.ConnRetryFailed)) {
      (void)self->Mach->AddErr(base::Errorf("mRPC connection failed"));
      // A connection that used up its retries ends the relay's Start state; the later failures in
      // this task are reported without doing that.
      self->Mach->Remove1(states::RelayStates().Start);
      return;
    }
    // Ready may have been lost again between the signal and this check; the replica is then not
    // touched.
    if (!client->mach->Is1(cs.Ready)) return;
    std::shared_ptr<rpc::NetworkMachine> replica = client->NetMach();
    if (!replica) {
      (void)self->Mach->AddErr(base::Errorf("mRPC netmach missing"));
      return;
    }
    machine::SemConfig config = helpers::SemConfigEnv(true);
    // Three machines are attached: the relay's, the RPC client's and the replica of the remote
    // one. The first failure ends the loop, and those attached before it stay attached.
    for (const std::shared_ptr<machine::Api>& mach :
         std::vector<std::shared_ptr<machine::Api>>{self->Mach, client->mach, replica}) {
      if (base::Error err =
              helpers::MachDebug(mach, dbg_addr, machine::LogLevel::kOps, false, config)) {
        (void)self->Mach->AddErr(err);
        return;
      }
    }
    self->Out("connected, streaming telemetry to %s\n", {base::Any(dbg_addr)});
  });
}

// May run again after StopFrontEnds: a new server replaces rest_, while the route added the first
// time keeps working because it looks the server up on each request.
void Relay::StartRest() {
  auto server = integrations::rest::Server::New(Mach->Context(), ExposedMachs());
  {
    std::lock_guard lock(front_mu_);
    rest_ = server;
  }
  // The route goes in once; it serves whichever REST server is current.
  if (!rest_route_added_) {
    rest_route_added_ = true;
    // Weak, because the relay owns HttpMux and so this handler; a shared_ptr here would form a
    // cycle and the relay would never be freed.
    std::weak_ptr<Relay> weak = weak_from_this();
    HttpMux.Handle("/rest/", AuthMiddleware(base::http::StripPrefix(
                                 "/rest", [weak](Request& request, Responder responder) {
                                   std::shared_ptr<Relay> self = weak.lock();
                                   std::shared_ptr<integrations::rest::Server> rest;
                                   if (self) {
                                     // The lock is held just to copy the pointer. The request runs
                                     // outside it on that copy, which keeps the server object
                                     // alive even if StopFrontEnds takes rest_ meanwhile.
                                     std::lock_guard lock(self->front_mu_);
                                     rest = self->rest_;
                                   }
                                   // Reached when the relay is gone or StopFrontEnds has emptied
                                   // rest_: the route outlives the server it leads to.
                                   if (!rest) return responder.Send(Response::Status(503)), void();
                                   rest->Handler()(request, std::move(responder));
                                 })));
  }
  // The same choice of address as in HttpStartingState, since REST is served by the relay's HTTP
  // server and has no port of its own.
  std::string addr =
      Args.Wasm && !Args.Wasm->ListenAddr.empty() ? Args.Wasm->ListenAddr : Args.HttpAddr;
  Out("REST API at http://%s/rest/\n", {base::Any(addr)});
}

// Unlike REST, gRPC has its own address and its own serving call, which runs in a forked task.
// StopFrontEnds ends it by closing the server.
void Relay::StartGrpc(const base::Context& ctx, machine::Event* event) {
  auto server = integrations::grpc::Server::New(ctx, ExposedMachs());
  {
    std::lock_guard lock(front_mu_);
    grpc_ = server;
  }
  Out("gRPC API listening on %s\n", {base::Any(Args.GrpcAddr)});
  std::shared_ptr<Relay> self = shared_from_this();
  std::string addr = Args.GrpcAddr;
  // Capturing `server` keeps it alive until ListenAndServe returns, even after grpc_ has been
  // emptied.
  Mach->Fork(ctx, event, [self, server, addr] {
    base::Result<void> served = server->ListenAndServe(addr);
    if (!served.ok()) (void)self->Mach->AddErr(served.error());
  });
}

namespace {

// The bytes of a hexadecimal text, either case.
base::Result<std::vector<uint8_t>> DecodeHex(std::string_view text) {
  // Returns 0 to 15, or -1 for a character that is no hex digit.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  // Two digits make a byte: "7fA0" gives 0x7f, 0xa0. An empty text gives no bytes and no error, so
  // the caller has to check the length.
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = nibble(text[i]);
    if (high < 0) return base::Errorf("invalid hex byte at %d", static_cast<int>(i));
    // Tested after the high digit, so "abc" is reported as odd while "abz" is reported as an
    // invalid byte at 2.
    if (i + 1 == text.size()) return base::Errorf("odd length hex string");
    int low = nibble(text[i + 1]);
    if (low < 0) return base::Errorf("invalid hex byte at %d", static_cast<int>(i + 1));
    // The first digit is the high half: "a5" gives 10 << 4 | 5 = 165.
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace

// Builds in order of dependence: history over the machine graph, the cipher, the network graph,
// the traced machines and peers, then the HTTP handler. History comes before steps that can fail,
// so a failure up to the creation of the network graph has to call CloseHistory before returning.
void Relay::StartGraph(const base::Context& ctx) {
  const types::ArgsGraph& args = *Args.Graph;
  std::shared_ptr<graph::Graph> machs = graph::Graph::New(Mach);
  if (!machs) {
    (void)Mach->AddErr(base::Errorf("machine graph: not created"));
    return;
  }
  // History shards.
  if (args.Hist) {
    std::string dir =
        args.HistDir.empty() ? (fs::path(Args.Dir) / "history").string() : args.HistDir;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Sets mode 0755 whatever the umask, on a directory that already existed too. Both calls
    // report through `ec`, hence the single check below.
    if (!ec) {
      fs::permissions(dir,
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::replace, ec);
    }
    if (ec) {
      (void)Mach->AddErr(base::Errorf("history dir %s: %s", dir, ec.message()));
      return;
    }
    // Zero or a negative count means one shard. The upper limit is checked before any database is
    // opened.
    int shards = std::max(args.HistShards, 1);
    if (shards > static_cast<int>(graph::histgraph::kMaxShards)) {
      (void)Mach->AddErr(base::Errorf("history shards: %d, at most %d", shards,
                                      static_cast<int>(graph::histgraph::kMaxShards)));
      return;
    }
    std::vector<std::shared_ptr<base::SqlDb>> dbs;
    for (int i = 0; i < shards; ++i) {
      // Three shards give hist-0, hist-1 and hist-2 in the directory.
      std::string name = (fs::path(dir) / base::Sprintf("hist-%d", i)).string();
      // Each handle is a single connection.
      base::Result<std::shared_ptr<base::SqlDb>> db = history::sql::NewDb(name, Args.Debug);
      if (!db.ok()) {
        (void)Mach->AddErr(db.error());
        {
          // Hands over the databases opened so far because CloseHistory closes what is in
          // hist_dbs_: if hist-2 fails, hist-0 and hist-1 are closed.
          std::lock_guard lock(front_mu_);
          hist_dbs_ = std::move(dbs);
        }
        CloseHistory();
        return;
      }
      dbs.push_back(*db);
    }
    {
      std::lock_guard lock(front_mu_);
      // A copy, since `dbs` is still needed for the history graph; the member lets CloseHistory
      // close the databases if creating that graph fails.
      hist_dbs_ = dbs;
    }
    // The history graph keeps this callback, so it holds the machine weakly and drops errors that
    // arrive after the machine is gone.
    std::weak_ptr<machine::Machine> weak_mach = Mach;
    graph::histgraph::HistoryGraphOpts hist_opts{.OnErr = [weak_mach](const base::Error& err) {
      if (auto mach = weak_mach.lock()) (void)mach->AddErr(err);
    }};
    base::Result<std::unique_ptr<graph::histgraph::HistoryGraph>> hist =
        graph::histgraph::NewHistoryGraph(machs, dbs, {}, {hist_opts});
    if (!hist.ok()) {
      (void)Mach->AddErr(hist.error());
      CloseHistory();
      return;
    }
    std::lock_guard lock(front_mu_);
    hist_graph_ = std::move(*hist);
  }
  // Network options.
  graph::network::NetworkGraphOpts opts;
  if (args.Db) opts.Db = std::make_shared<graph::gql::Db>(machs);
  if (!args.Key.empty()) {
    base::Result<std::vector<uint8_t>> key = DecodeHex(args.Key);
    if (!key.ok()) {
      (void)Mach->AddErr(
          base::Errorf("invalid --graph-key, expected 32 bytes hex: %w", key.error()));
      CloseHistory();
      return;
    }
    // DecodeHex accepts any even length, so the size is checked here: 32 bytes are 64 digits.
    if (key->size() != 32) {
      (void)Mach->AddErr(base::Errorf("invalid --graph-key, expected 32 bytes hex, got %d",
                                      static_cast<int>(key->size())));
      CloseHistory();
      return;
    }
    base::Result<std::shared_ptr<graph::packet::Cipher>> cipher =
        graph::packet::Cipher::New(args.Id, *key);
    if (!cipher.ok()) {
      (void)Mach->AddErr(cipher.error());
      CloseHistory();
      return;
    }
    opts.Cipher = *cipher;
  }
  base::Result<std::shared_ptr<graph::network::NetworkGraph>> made =
      graph::network::NewNetworkGraph(ctx, args.Addr, machs, std::move(opts));
  if (!made.ok()) {
    (void)Mach->AddErr(made.error());
    CloseHistory();
    return;
  }
  std::shared_ptr<graph::network::NetworkGraph> net = *made;
  {
    // Published before tracing starts, so CloseGraph can already close the network.
    std::lock_guard lock(front_mu_);
    net_graph_ = net;
  }
  // The relay's machine first, then each other one once.
  std::set<std::string> traced;
  std::vector<std::shared_ptr<machine::Api>> graph_machs{Mach};
  graph_machs.insert(graph_machs.end(), Args.RestMachs.begin(), Args.RestMachs.end());
  for (const std::shared_ptr<machine::Api>& mach : graph_machs) {
    // insert() reports false for an id already seen, so a machine listed twice, or the relay's own
    // listed again in RestMachs, is traced once. Null entries are skipped first because Id() is
    // called on the pointer.
    if (!mach || !traced.insert(mach->Id()).second) continue;
    base::Result<std::string> done = net->TraceMach(mach);
    // One machine that cannot be traced is reported and the loop goes on with the others.
    if (!done.ok()) (void)Mach->AddErr(done.error());
  }
  for (const std::string& peer : args.Peers) {
    // The result is dropped: a peer that cannot be reached does not stop the start.
    if (!peer.empty()) (void)net->EmitToAddr(peer);
  }
  // The HTTP API is set up when the database or the history is on; otherwise the graph runs over
  // UDP alone.
  if (args.Db || args.Hist) {
    base::Result<base::http::Handler> handler =
        graph::server::NewHandler(*net, {.ApiKeys = Args.AllowedPubKeys});
    if (!handler.ok()) {
      (void)Mach->AddErr(handler.error());
      return;
    }
    {
      std::lock_guard lock(front_mu_);
      graph_handler_ = *handler;
    }
    // The route goes in once; it serves whichever handler is current. The
    // graph's API checks the keys itself.
    if (!graph_route_added_) {
      graph_route_added_ = true;
      std::weak_ptr<Relay> weak = weak_from_this();
      HttpMux.Handle("/graph/", base::http::StripPrefix(
                                    "/graph", [weak](Request& request, Responder responder) {
                                      std::shared_ptr<Relay> self = weak.lock();
                                      base::http::Handler handler;
                                      if (self) {
                                        // Copied under the lock and called outside it, as with
                                        // REST; CloseGraphHandler and CloseGraph can clear the
                                        // member while a request is running.
                                        std::lock_guard lock(self->front_mu_);
                                        handler = self->graph_handler_;
                                      }
                                      if (!handler)
                                        return responder.Send(Response::Status(503)), void();
                                      handler(request, std::move(responder));
                                    }));
    }
  }
  Out("NetworkGraph listening on udp://%s\n", {base::Any(net->Addr())});
}

// Ends the graph's HTTP side only, for HttpReadyEnd: net_graph_ is copied, not moved, so the
// network keeps running. Does nothing when no handler is set.
void Relay::CloseGraphHandler() {
  std::shared_ptr<graph::network::NetworkGraph> net;
  {
    std::lock_guard lock(front_mu_);
    net = net_graph_;
    if (!graph_handler_) return;
    // Cleared before CloseHandler is called, so that requests arriving from now on get 503 and do
    // not enter a closing handler.
    graph_handler_ = nullptr;
  }
  if (net) (void)graph::server::CloseHandler(*net);
}

// Takes the members out under the lock and closes them outside it. A second call finds nothing
// left, so the failure paths of StartGraph and CloseGraph can both use it.
void Relay::CloseHistory() {
  std::shared_ptr<graph::histgraph::HistoryGraph> hist;
  std::vector<std::shared_ptr<base::SqlDb>> dbs;
  {
    std::lock_guard lock(front_mu_);
    hist = std::move(hist_graph_);
    dbs = std::move(hist_dbs_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    hist_dbs_.clear();
  }
  // The graph was built over these databases and is closed before them.
  if (hist) hist->Close();
  for (const std::shared_ptr<base::SqlDb>& db : dbs) (void)db->Close();
}

void Relay::CloseGraph() {
  std::shared_ptr<graph::network::NetworkGraph> net;
  {
    std::lock_guard lock(front_mu_);
    net = std::move(net_graph_);
    graph_handler_ = nullptr;
  }
  // The network goes first, while the history built on the same machine graph is still open.
  if (net) (void)net->Close();
  CloseHistory();
}

// Empties the members under one lock and then closes from the local copies, so front_mu_ is not
// held while a server shuts down and the routes can still take it to answer 503.
void Relay::StopFrontEnds(machine::Event* event) {
  std::shared_ptr<integrations::grpc::Server> grpc;
  std::shared_ptr<integrations::rest::Server> rest;
  std::shared_ptr<rpc::Client> client;
  {
    std::lock_guard lock(front_mu_);
    grpc = std::move(grpc_);
    rest = std::move(rest_);
    client = std::move(mrpc_client_);
  }
  // In this order: gRPC at once, the network graph, the history, REST, the
  // mRPC client.
  if (grpc) (void)grpc->Close();
  CloseGraph();
  if (rest) (void)rest->Close();
  if (client && client->NetMach()) (void)client->Stop(nullptr, event, true);
}

}  // namespace morvex::tools::relay
