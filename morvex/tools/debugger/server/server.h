#pragma once
// The telemetry server: receives the feed of machines (TCP, or WebSocket at
// "/dbg.ws" on the web side) and turns it into mutations of its owning
// machine: a schema becomes ConnectEvent, transitions ClientMsg (batched
// per connection, at most one per kTxBatchWindow) and the end of a
// connection DisconnectEvent. Everything received is forwarded to the
// addresses in Params::FwdData (forward.h).
//
//   std::shared_ptr<Server> server = TRY(Server::New(mach, "127.0.0.1:6831", params));
//   server->Serve();              // accepting starts here
//   if (WebSide* web = server->Web()) TRY(web->Start());
//
// Bad peer input ends that connection only (the object stream's limits
// bound each message); the owner and the other connections go on.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/rpc/conn.h"
#include "base/sync/shared_cell.h"
#include "morvex/pkg/helpers/batch.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/tools/debugger/server/types.h"

namespace morvex::tools::debugger::server {

class FwdConn;
class WebSide;

inline constexpr std::string_view kDefaultAddr = "127.0.0.1:6831";
// How long transitions of one connection gather before one ClientMsg.
inline constexpr auto kTxBatchWindow = std::chrono::seconds(1);
// Transitions one ClientMsg carries at most; a faster sender gets more than
// one per window, so no mutation holds an unbounded list.
inline constexpr int kMaxTxPerClientMsg = 10000;
// TCP connections served at once. Each costs two threads (its serving task
// and its reader), so peers that open connections and never speak must not
// make threads without bound; past it a new connection is closed unserved.
// An agent streams one connection per machine, far below it.
inline constexpr size_t kMaxFeedConnections = 4096;

using FwdTargets = std::vector<std::shared_ptr<FwdConn>>;

// What a connection keeps for the replay of its forward targets: the
// newest envelopes, oldest first, and their approximate size. Snapshots
// share the envelopes: a new one copies pointers, never the transitions.
struct ReplayMsgs {
  std::vector<std::shared_ptr<const server::DbgMsgTx>> msgs;
  size_t bytes = 0;  // EnvelopeBytes summed over msgs
};

// The memory an envelope holds, approximately: its fixed parts, texts and
// lists. What the replay bound in bytes counts.
size_t EnvelopeBytes(const server::DbgMsgTx& envelope);

// The latest schema per machine id that one connection delivered. A new
// map shares the schemas of the one before: a machine that resends its
// schema, on a connection that carries many (from another server), costs
// pointers, never copies of the others.
using ReplaySchemas = std::map<std::string, std::shared_ptr<const server::DbgMsgSchemaFwd>>;

struct TxBatchItem {
  std::shared_ptr<telemetry::dbg::DbgMsgTx> MsgTx;
  std::string ConnId;
};

// One connection's receiver.
class RPCServer : public std::enable_shared_from_this<RPCServer> {
 public:
  RPCServer(std::shared_ptr<machine::Api> mach, std::shared_ptr<const FwdTargets> fwd);

  const std::shared_ptr<machine::Api> Mach;
  const std::string ConnID;  // 8 hex digits
  const std::shared_ptr<const FwdTargets> FwdTo;

  void DbgMsgSchema(const telemetry::dbg::DbgMsgStruct& msg);
  void DbgMsgSchemaFwd(const server::DbgMsgSchemaFwd& msg);
  // Stamps the arrival time on `msg` and keeps it (the batch, the replay).
  void DbgMsgTx(std::shared_ptr<telemetry::dbg::DbgMsgTx> msg, const std::string& conn_id);

  // The replay store (forward.h): immutable snapshots, replaced whole.
  // At most ReplayMax() envelopes and kMaxReplayBytes; the oldest go first.
  std::shared_ptr<const ReplayMsgs> ClientMsgs() const { return client_msgs_.load(); }
  std::shared_ptr<const ReplaySchemas> ClientSchemas() const { return client_schemas_.load(); }
  void AppendMsg(server::DbgMsgTx envelope);
  void SetSchema(server::DbgMsgSchemaFwd fwd);
  void ClearSchemas();
  int ReplayMax() const { return replay_max_; }

 private:
  void Flush(std::vector<TxBatchItem> items);

  const int replay_max_;
  helpers::Batch<TxBatchItem> tx_batch_;
  base::SharedCell<const ReplayMsgs> client_msgs_;
  base::SharedCell<const ReplaySchemas> client_schemas_;
};

// Serves one connection until it ends, then adds DisconnectEvent.
void AcceptConn(std::unique_ptr<base::Conn> conn, const std::shared_ptr<machine::Api>& mach,
                const std::shared_ptr<const FwdTargets>& fwd);

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Listens on `addr` (kDefaultAddr when empty); builds the forward targets
  // and, with UiWeb, the web side on the next port (not started).
  static base::Result<std::shared_ptr<Server>> New(const std::shared_ptr<machine::Api>& mach,
                                                   std::string addr, ParamsFn params);
  ~Server();

  // Starts accepting.
  void Serve();
  // Stops accepting; open connections go on until they end.
  void Close();
  std::string Addr() const;
  WebSide* Web() const { return web_.get(); }
  const std::shared_ptr<const FwdTargets>& Targets() const { return fwd_; }
  // TCP connections being served.
  size_t Connections() const { return served_->load(std::memory_order_relaxed); }

  // The cap on TCP connections served at once; set before Serve.
  size_t max_connections = kMaxFeedConnections;

 private:
  Server() = default;
  void AcceptLoop();

  std::shared_ptr<machine::Api> mach_;
  std::unique_ptr<base::Listener> listener_;
  std::shared_ptr<const FwdTargets> fwd_;
  std::unique_ptr<WebSide> web_;
  std::once_flag serving_;
  // Raised by the accept loop, lowered by each connection's task as it ends
  // (which may be after the server has gone): only a count.
  std::shared_ptr<std::atomic<size_t>> served_ = std::make_shared<std::atomic<size_t>>(0);
};

// Registers the types the feed and the dump files carry; safe to call often.
void RegisterTypes();

}  // namespace morvex::tools::debugger::server
