#pragma once
// `NetworkGraph`: keeps a machine graph in step across processes with
// single UDP datagrams (datagram.h). A process traces its own machines
// (TraceMach) and pushes their clock deltas once per push interval to every
// address it emits to (EmitToAddr); it listens on one address for the
// updates of its upstreams, applies them to its graph, asks the sender for
// the full state when an update does not apply, relays what it received to
// its own sinks, and may mirror its machines into a graph database.
//
//   std::shared_ptr<NetworkGraph> net =
//       TRY(NewNetworkGraph(ctx, "127.0.0.1:0", graph, {.Cipher = cipher}));
//   TRY(net->TraceMach(mach));
//   net->EmitToAddr("127.0.0.1:7070");
//   ...
//   net->Close();
//
// Sockets bind loopback unless told otherwise; another address logs a
// warning, and a louder one without a cipher (the graph travels in the
// clear and anyone may feed it).
//
// Lock order: the graph's loop, then schema_mu_, relay_mu_, db_mu_ (each
// alone); sinks_mu_, traced_mu_ and servers_mu_ alone. No lock is held
// while a datagram is written, and the graph's lock is never taken under
// sinks_mu_.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "base/slog/logger.h"
#include "morvex/pkg/graph/graph.h"
#include "morvex/pkg/graph/network/datagram.h"
#include "morvex/pkg/graph/packet/cipher.h"
#include "morvex/pkg/graph/packet/conn.h"

namespace morvex::graph::network {

// The datagram size that fits one Ethernet frame; larger updates are sent
// after a warning.
inline constexpr size_t kDatagramCeiling = 1472;
inline constexpr std::chrono::milliseconds kDefaultPushInterval{250};
inline constexpr size_t kDefaultReadBufSize = 65536;
inline constexpr std::chrono::milliseconds kSinkBackoffStart{50};
inline constexpr std::chrono::seconds kSinkBackoffMax{5};
// Database syncs per push interval.
inline constexpr size_t kDbSyncBatch = 8;

struct SchemaInfo {
  machine::Schema Schema;
  machine::S StatesIndex;
};

using ListenFunc =
    std::function<base::Result<std::unique_ptr<packet::PacketConn>>(std::string_view)>;
using DialFunc = std::function<base::Result<std::unique_ptr<packet::Conn>>(std::string_view)>;

struct NetworkGraphOpts {
  std::shared_ptr<types::DbGraph> Db;
  std::chrono::nanoseconds PushInterval{0};  // 0: kDefaultPushInterval
  size_t ReadBufSize = 0;                    // 0: kDefaultReadBufSize
  std::string SinkLocal;                     // local address for sinks; empty: any
  ListenFunc Listen;
  DialFunc Dial;
  std::shared_ptr<packet::Cipher> Cipher;
};

class NetTracer;

class NetworkGraph {
 public:
  ~NetworkGraph();
  NetworkGraph(const NetworkGraph&) = delete;
  NetworkGraph& operator=(const NetworkGraph&) = delete;

  // The listener's bound address.
  const std::string& Addr() const { return addr_; }
  const std::shared_ptr<Graph>& graph() const { return graph_; }
  const std::shared_ptr<types::DbGraph>& Db() const { return db_; }
  std::chrono::nanoseconds PushInterval() const { return push_interval_; }

  // Adds a local machine to the graph and pushes its clock to the sinks.
  base::Result<std::string> TraceMach(const std::shared_ptr<machine::Api>& mach);
  // Starts emitting to `address`; cancelling the answer's function ends it.
  base::CancellableContext EmitToAddr(std::string address);
  // The connected sinks, sorted.
  std::vector<std::string> Sinks() const;
  // Sends one update to every connected sink.
  base::Result<void> Broadcast(const types::MsgGraphUpdate& update);
  // Stops the sinks and the database sync and closes the listener. The push
  // task ends with the construction context (or this object).
  base::Result<void> Close();

  // The schema store, which lets updates of remote machines create records.
  void AddSchema(const std::string& hash, SchemaInfo info);
  bool HasSchema(std::string_view hash) const;
  std::set<std::string> MissingSchemas() const;

  Encoding encoding() const { return Json.load() ? Encoding::kJson : Encoding::kMsgpack; }

  // Encode as JSON instead of MessagePack; every process of a network agrees.
  std::atomic<bool> Json{false};
  base::slog::Logger Logger = base::slog::Default();
  // Drops half of the broadcasts ("graph update dropped"), to test resends.
  std::atomic<bool> TestBroadcastRandomDrops{false};
  std::atomic<uint32_t> MetricResendRequests{0};
  std::atomic<uint32_t> MetricUpdateTooOld{0};
  std::atomic<uint32_t> MetricResendsHandled{0};
  std::atomic<uint32_t> MetricReconnects{0};

  std::optional<SchemaInfo> Schema(std::string_view hash) const;
  // The construction context (ends with this object too).
  const base::Context& Context() const { return ctx_; }

  // The two slots of the graph database servers (standalone and handler):
  // TakeServerSlot fails when the slot is taken; the closers run at Close.
  enum ServerSlot { kStandaloneServer = 0, kHandlerServer = 1 };
  bool TakeServerSlot(ServerSlot slot, std::function<void()> close);
  // Empties the slot and answers its closer (empty when there was none).
  std::function<void()> ReleaseServerSlot(ServerSlot slot);

 private:
  friend base::Result<std::shared_ptr<NetworkGraph>> NewNetworkGraph(const base::Context& ctx,
                                                                     std::string_view listen_addr,
                                                                     std::shared_ptr<Graph> graph,
                                                                     NetworkGraphOpts opts);
  NetworkGraph() = default;

  struct Sink {
    std::shared_ptr<packet::Conn> conn;  // none while dialling
    base::BoundedQueue<bool> retry{1};
  };

  void Start(std::function<void()> work);
  void ReceiveFromUpstream();
  void BroadcastLoop();
  void PushLocalTracer(NetTracer& tracer);
  void PushPendingRelay();
  void ProcessUpstreamUpdate(const types::MsgGraphUpdate& update, const std::string& from);
  void ProcessSerializedMachine(const machine::Serialized& state);
  std::optional<SchemaInfo> LookUpSchema(const std::string& hash);
  types::Machine RecordFor(const types::MsgGraphUpdate& update, const SchemaInfo& info) const;
  void SinkLoop(base::Context ctx, std::string address, std::shared_ptr<Sink> sink,
                std::shared_ptr<packet::Conn> conn);
  void StartReader(std::shared_ptr<packet::Conn> conn);
  void ReceiveFromDownstream(std::shared_ptr<packet::Conn> conn);
  void SendSerializedToDownstream(packet::Conn& conn, const std::string& id);
  void DropSink(const std::string& address, const std::shared_ptr<packet::Conn>& conn);
  base::Result<std::unique_ptr<packet::Conn>> DialSink(std::string_view address);
  void QueueDbSync(const std::string& id);
  void DbSyncLoop();
  bool FlushDbSync();

  std::string addr_;
  std::shared_ptr<Graph> graph_;
  std::shared_ptr<types::DbGraph> db_;
  std::chrono::nanoseconds push_interval_ = kDefaultPushInterval;
  size_t read_buf_size_ = kDefaultReadBufSize;
  std::string sink_local_;
  std::shared_ptr<packet::Cipher> cipher_;
  DialFunc dial_;
  std::unique_ptr<packet::PacketConn> listener_;
  base::Context ctx_;  // the construction context, ended by the destructor too
  base::CancelFunc cancel_;
  base::Context stop_ctx_;  // the sinks' stop signal (Close)
  base::CancelFunc stop_;
  base::Context db_ctx_;  // the database sync task's done signal (Close)
  base::CancelFunc db_done_;

  mutable std::mutex schema_mu_;
  std::map<std::string, SchemaInfo, std::less<>> schema_store_;  // guarded by schema_mu_
  std::set<std::string, std::less<>> missing_schemas_;           // guarded by schema_mu_

  std::mutex relay_mu_;
  std::set<std::string> relay_pending_;                    // guarded by relay_mu_
  std::map<std::string, machine::Serialized> relay_sent_;  // guarded by relay_mu_

  mutable std::mutex traced_mu_;
  std::vector<std::shared_ptr<NetTracer>> traced_;  // guarded by traced_mu_

  mutable std::mutex sinks_mu_;
  std::map<std::string, std::shared_ptr<Sink>> sinks_;  // guarded by sinks_mu_

  std::mutex db_mu_;
  std::set<std::string> db_pending_;  // guarded by db_mu_
  std::once_flag db_started_;

  std::mutex servers_mu_;
  std::function<void()> servers_[2];  // guarded by servers_mu_

  std::mutex tasks_mu_;
  std::vector<std::thread> tasks_;  // guarded by tasks_mu_; joined by the destructor
  std::once_flag closed_;
  base::Result<void> close_result_;
};

base::Result<std::shared_ptr<NetworkGraph>> NewNetworkGraph(const base::Context& ctx,
                                                            std::string_view listen_addr,
                                                            std::shared_ptr<Graph> graph,
                                                            NetworkGraphOpts opts = {});

}  // namespace morvex::graph::network
