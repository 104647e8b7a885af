// Construction, local tracing, pushes, broadcasts and sinks.
#include "morvex/pkg/graph/network/network_graph.h"

#include <algorithm>
#include <random>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/http/host_port.h"
#include "base/task/task.h"
#include "morvex/pkg/graph/network/net_tracer.h"
#include "morvex/pkg/helpers/schema_hash.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/rpc/update.h"

namespace morvex::graph::network {
namespace network_graph_detail {

// Clock data of a record's clock, every state tracked by position.
rpc::TracerData TracerDataFromSerialized(const machine::Serialized& s) {
  // Builds the form that rpc::CalcUpdate compares from a stored clock. For time {3, 0, 5} the
  // tracked indexes are 0, 1, 2 and the sum is 8, which goes into the checksum with the two ticks.
  auto tracked = std::make_shared<rpc::TrackedStates>();
  tracked->names = s.state_names;
  for (size_t i = 0; i < s.state_names.size(); ++i) tracked->idxs.push_back(static_cast<int>(i));
  rpc::TracerData data;
  data.MTime = s.time;
  for (uint64_t t : s.time) data.MTrackedTimeSum += t;
  data.QueueTick = s.queue_tick;
  data.MachTick = s.machine_tick;
  data.Checksum = rpc::Checksum(s.machine_tick, s.queue_tick, data.MTrackedTimeSum);
  data.Tracked = std::move(tracked);
  return data;
}

bool SameTags(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a == b;
}

void WarnAboutAddress(const base::slog::Logger& logger, std::string_view address, bool sealed) {
  auto host = base::http::SplitHostPort(address);
  // An address that can't be split counts as beyond loopback, so in doubt the warning is logged.
  // Nothing is refused here.
  if (host.ok() && base::http::IsLoopbackHost(host->first)) return;
  if (sealed) {
    logger.Warn("network graph listens beyond loopback", {{"addr", std::string(address)}});
  } else {
    logger.Warn(
        "network graph listens beyond loopback WITHOUT A KEY: anyone who reaches it can "
        "read and feed the graph",
        {{"addr", std::string(address)}});
  }
}

}  // namespace network_graph_detail

using namespace network_graph_detail;

// Opens the listener, fills in the fields and only then starts the receive and broadcast tasks. An
// error from listening returns before any task exists.
base::Result<std::shared_ptr<NetworkGraph>> NewNetworkGraph(const base::Context& ctx,
                                                            std::string_view listen_addr,
                                                            std::shared_ptr<Graph> graph,
                                                            NetworkGraphOpts opts) {
  if (!graph) return base::Error::New("graph is nil");
  std::shared_ptr<NetworkGraph> net(new NetworkGraph());
  net->Logger = base::slog::Default();
  WarnAboutAddress(net->Logger, listen_addr, opts.Cipher != nullptr);
  std::unique_ptr<packet::PacketConn> listener =
      opts.Listen ? TRY(opts.Listen(listen_addr)) : TRY(packet::ListenUdp(listen_addr));
  // From here on the listener is reached only through the cipher's wrapper; sink connections get
  // theirs in DialSink.
  if (opts.Cipher) listener = opts.Cipher->WrapPacketConn(std::move(listener));
  net->addr_ = listener->LocalAddr();
  net->listener_ = std::move(listener);
  net->graph_ = std::move(graph);
  net->db_ = opts.Db;
  // Zero or a negative interval keeps the default, as a zero buffer size does below.
  if (opts.PushInterval.count() > 0) net->push_interval_ = opts.PushInterval;
  if (opts.ReadBufSize > 0) net->read_buf_size_ = opts.ReadBufSize;
  net->sink_local_ = opts.SinkLocal;
  net->cipher_ = opts.Cipher;
  if (opts.Dial) {
    net->dial_ = std::move(opts.Dial);
  } else {
    // Captured by value because dial_ outlives `opts`, which ends with this function.
    std::string local = opts.SinkLocal;
    net->dial_ = [local](std::string_view address) -> base::Result<std::unique_ptr<packet::Conn>> {
      return packet::DialUdp(address, local);
    };
  }
  // One parent with two children: cancelling own_ctx ends everything, while stop_ and db_done_
  // each end their own part. Close relies on this to finish the database work before it stops the
  // sinks.
  auto [own_ctx, cancel] = base::WithCancel(ctx);
  net->ctx_ = own_ctx;
  net->cancel_ = cancel;
  auto [stop_ctx, stop] = base::WithCancel(own_ctx);
  net->stop_ctx_ = stop_ctx;
  net->stop_ = stop;
  auto [db_ctx, db_done] = base::WithCancel(own_ctx);
  net->db_ctx_ = db_ctx;
  net->db_done_ = db_done;
  // A raw pointer on purpose of lifetime: a shared_ptr held by a task would keep the graph alive
  // and its destructor from running. The destructor joins the tasks before the fields they use go
  // away.
  NetworkGraph* self = net.get();
  net->Start([self] { self->ReceiveFromUpstream(); });
  net->Start([self] { self->BroadcastLoop(); });
  return net;
}

// Close stops the sinks and the listener, but BroadcastLoop waits on ctx_, so cancel_ must come
// before the joins or they would not end.
NetworkGraph::~NetworkGraph() {
  (void)Close();
  cancel_();
  // The threads are moved out and joined without the lock, because a running task may itself call
  // Start, as SinkLoop does through StartReader, and would wait for tasks_mu_.
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(tasks_mu_);
    tasks.swap(tasks_);
  }
  for (std::thread& task : tasks) task.join();
}

// The thread goes into tasks_, from where the destructor joins it. Work is run through
// RunCatchingPanics, since an exception that leaves a thread's function ends the process.
void NetworkGraph::Start(std::function<void()> work) {
  std::lock_guard lock(tasks_mu_);
  tasks_.emplace_back(
      [work = std::move(work)] { (void)base::RunCatchingPanics("network-graph", work); });
}

// Storing the schema and clearing its missing mark happen under one lock, so no reader sees a hash
// as both stored and missing.
void NetworkGraph::AddSchema(const std::string& hash, SchemaInfo info) {
  std::lock_guard lock(schema_mu_);
  schema_store_[hash] = std::move(info);
  missing_schemas_.erase(hash);
}

bool NetworkGraph::HasSchema(std::string_view hash) const {
  std::lock_guard lock(schema_mu_);
  return schema_store_.find(hash) != schema_store_.end();
}

std::set<std::string> NetworkGraph::MissingSchemas() const {
  std::lock_guard lock(schema_mu_);
  return {missing_schemas_.begin(), missing_schemas_.end()};
}

// Stores the schema, adds a record to the graph, saves it to the database if there is one, then
// binds a tracer. Returns what TracerBind gives for the binding.
base::Result<std::string> NetworkGraph::TraceMach(const std::shared_ptr<machine::Api>& mach) {
  std::string id = mach->Id();
  machine::Schema schema = mach->Schema();
  machine::S names = mach->StateNames();
  std::string hash = helpers::SchemaHash(&schema);
  AddSchema(hash, SchemaInfo{schema, names});

  types::Machine record;
  record.Serialized = machine::Serialized{.id = id,
                                          .state_names = names,
                                          .time = machine::Time(names.size(), 0),
                                          .queue_tick = 1,
                                          .machine_tick = 0,
                                          .tags = mach->Tags()};
  record.SchemaHash = hash;
  record.Schema = schema;
  record.Parent = mach->ParentId();
  {
    // The loop lock covers only the insertion and is released before the database write.
    Graph::LoopLock loop(*graph_);
    TRY(graph_->AddMachine(loop, record));
  }
  if (db_) {
    // A failed write is logged and tracing goes on; the graph already holds the record.
    if (base::Result<void> upserted = db_->UpsertMachine(record); !upserted.ok()) {
      Logger.Error("DbGraph upsert failed", {{"mach", id}, {"err", upserted.error()}});
    }
  }
  auto tracer = std::make_shared<NetTracer>(mach, id, hash);
  std::string binding = TRY(mach->TracerBind(tracer));
  // Only a tracer that was bound gets here and joins the list BroadcastLoop pushes from.
  std::lock_guard lock(traced_mu_);
  traced_.push_back(std::move(tracer));
  return binding;
}

// WaitFor returns true once the context has ended, which stops the loop; otherwise each round
// pushes the local machines, then the relayed ones. The wait starts after the pushes, so slow
// writes lengthen the period.
void NetworkGraph::BroadcastLoop() {
  while (!ctx_.Done().WaitFor(push_interval_)) {
    std::vector<std::shared_ptr<NetTracer>> traced;
    {
      std::lock_guard lock(traced_mu_);
      // A copy, so that network writes don't hold traced_mu_ and TraceMach can add a machine
      // meanwhile. The shared pointers keep the tracers alive for the round.
      traced = traced_;
    }
    for (const std::shared_ptr<NetTracer>& tracer : traced) PushLocalTracer(*tracer);
    PushPendingRelay();
  }
}

// Sends the difference between the latest clock and last_sent, and moves last_sent forward only
// when Broadcast succeeds. Runs on the broadcast task alone, which is why last_sent and the tags
// need no lock.
void NetworkGraph::PushLocalTracer(NetTracer& tracer) {
  std::shared_ptr<machine::Api> mach = tracer.Mach();
  rpc::TracerData data;
  // Nothing to send when the machine is gone, no clock is available or no states are tracked.
  if (!mach || !tracer.Latest(data) || !data.Tracked) return;
  std::vector<std::string> tags = mach->Tags();
  bool tags_changed = !SameTags(tags, tracer.tags);
  // A reference into the tracer, not a copy: last_sent must stay unchanged until the update has
  // been calculated and sent.
  const rpc::TracerData& prev = tracer.last_sent;
  if (prev.MTrackedTimeSum == data.MTrackedTimeSum && prev.QueueTick == data.QueueTick &&
      prev.MachTick == data.MachTick && !tags_changed) {
    return;
  }
  rpc::MsgSrvUpdate update = rpc::CalcUpdate(true, data, prev, false);
  // A queue tick that moved alone is not sent. last_sent stays as it is, so the move is still part
  // of the difference at a later push.
  if (update.Indexes.empty() && !tags_changed && prev.MachTick == data.MachTick) return;

  types::MsgGraphUpdate msg{.Update = update,
                            .MachId = tracer.mach_id,
                            .MTimeSum = data.MTrackedTimeSum,
                            .SchemaHash = tracer.SchemaHash(),
                            .TagsTime = tracer.tags_time,
                            .Parent = mach->ParentId()};
  // Left unset when unchanged, which is encoded as nil; an empty list would tell the receiver that
  // the tags are now empty.
  if (tags_changed) msg.Tags = tags;
  if (base::Result<void> sent = Broadcast(msg); !sent.ok()) {
    // Nothing is taken as sent, the tags included: the next push carries
    // every change since the last one that went out.
    Logger.Error("pushLocalTracer", {{"err", sent.error()}});
    return;
  }
  if (tags_changed) {
    tracer.tags = std::move(tags);
    tracer.tags_time = data.MTrackedTimeSum;
  }
  tracer.last_sent = std::move(data);
}

// Sends on the records whose ids wait in relay_pending_, each as a difference from the copy last
// relayed. relay_mu_ and the graph's loop lock are taken one after the other, never together, and
// neither is held during Broadcast.
void NetworkGraph::PushPendingRelay() {
  std::set<std::string> pending;
  {
    std::lock_guard lock(relay_mu_);
    // Takes the whole set at once; ids added during this pass wait for the next one.
    pending.swap(relay_pending_);
  }
  for (const std::string& id : pending) {
    machine::Serialized copy;
    std::string hash, parent;
    uint64_t tags_time = 0;
    {
      Graph::LoopLock loop(*graph_);
      const types::Machine* record = graph_->FindMachine(loop, id);
      // A record that is gone or has no clock drops out of the pending set without being sent.
      if (!record || !record->Serialized) continue;
      copy = *record->Serialized;
      hash = record->SchemaHash;
      parent = record->Parent;
      tags_time = record->TagsMTimeSum;
    }
    std::optional<machine::Serialized> last;
    {
      std::lock_guard lock(relay_mu_);
      if (auto it = relay_sent_.find(id); it != relay_sent_.end()) last = it->second;
    }
    // A machine not relayed before counts as changed, so its first update goes out even if its
    // clock has not moved.
    bool tags_changed = !last || !SameTags(last->tags, copy.tags);
    if (last && last->time == copy.time && last->queue_tick == copy.queue_tick &&
        last->machine_tick == copy.machine_tick && !tags_changed) {
      continue;
    }
    // The baseline is the copy last sent or, for a first relay, the same states with no ticks and
    // queue tick 1.
    machine::Serialized base_state;
    if (last) {
      base_state = *last;
    } else {
      base_state.state_names = copy.state_names;
      base_state.queue_tick = 1;
    }
    rpc::TracerData now = TracerDataFromSerialized(copy);
    rpc::TracerData before = TracerDataFromSerialized(base_state);
    if (!last) before.MTime.clear();  // absolute ticks
    rpc::MsgSrvUpdate update = rpc::CalcUpdate(true, now, before, false);
    if (update.Indexes.empty() && !tags_changed) continue;
    types::MsgGraphUpdate msg{.Update = update,
                              .MachId = id,
                              .MTimeSum = now.MTrackedTimeSum,
                              .SchemaHash = hash,
                              .TagsTime = tags_time,
                              .Parent = parent};
    if (!copy.tags.empty()) msg.Tags = copy.tags;
    if (base::Result<void> sent = Broadcast(msg); !sent.ok()) {
      Logger.Warn("relay broadcast failed", {{"mach", id}, {"err", sent.error()}});
      std::lock_guard lock(relay_mu_);
      // The id goes back and relay_sent_ is left alone, so the next round tries again with the
      // record as it is by then. An id queued meanwhile merges with it in the set.
      relay_pending_.insert(id);
      continue;
    }
    std::lock_guard lock(relay_mu_);
    // Stored only after a successful send, as the baseline for the next difference.
    relay_sent_[id] = std::move(copy);
  }
}

// Encodes once and writes the same bytes to every connected sink. One failed write makes the call
// fail though other sinks got the datagram; the push methods then keep their baseline and send the
// difference to all again. With no connected sink it succeeds, so the callers take the update as
// sent.
base::Result<void> NetworkGraph::Broadcast(const types::MsgGraphUpdate& update) {
  if (TestBroadcastRandomDrops.load()) {
    // The generator has state that threads must not share without a lock, so each thread gets its
    // own. A drop is returned as an error and so takes the callers' retry path.
    thread_local std::mt19937 random(std::random_device{}());
    if (random() % 2 == 0) return base::Error::New("graph update dropped");
  }
  std::string bytes = EncodeUpdate(update, encoding());
  // Counts what the cipher adds, since that is the size on the wire. Going over the ceiling only
  // logs; the datagram is still written.
  size_t size = bytes.size() + (cipher_ ? packet::kOverheadBytes : 0);
  if (size > kDatagramCeiling) Logger.Warn("data exceeds 1,472 bytes", {{"len", size}});
  // Connections are copied so that writing needs no lock, and DropSink below takes sinks_mu_
  // itself. The shared pointer keeps a connection alive even if its sink lets go of it.
  std::vector<std::pair<std::string, std::shared_ptr<packet::Conn>>> peers;
  {
    std::lock_guard lock(sinks_mu_);
    for (const auto& [address, sink] : sinks_) {
      if (sink->conn) peers.emplace_back(address, sink->conn);
    }
  }
  std::vector<base::Error> errors;
  for (const auto& [address, conn] : peers) {
    base::Result<size_t> written = conn->Write(bytes);
    if (!written.ok()) {
      errors.push_back(base::Errorf("sink %s: %w", address, written.error()));
      DropSink(address, conn);
    }
  }
  if (base::Error joined = base::Join(std::move(errors))) return joined;
  return {};
}

// Lists connected sinks only; one that is still dialling is left out.
std::vector<std::string> NetworkGraph::Sinks() const {
  std::vector<std::string> out;
  std::lock_guard lock(sinks_mu_);
  for (const auto& [address, sink] : sinks_) {
    if (sink->conn) out.push_back(address);
  }
  return out;  // the map keeps them sorted
}

// Both the first dial and the redials come through here, so with a cipher set a sink never gets an
// unwrapped connection.
base::Result<std::unique_ptr<packet::Conn>> NetworkGraph::DialSink(std::string_view address) {
  std::unique_ptr<packet::Conn> conn = TRY(dial_(address));
  if (cipher_) conn = cipher_->WrapConn(std::move(conn));
  return conn;
}

// Makes the first dial in the caller's thread, then hands the sink to its own task. A failed dial
// is not returned: SinkLoop gets a null connection and keeps trying. Cancelling the returned
// context ends the sink, as does stop_.
base::CancellableContext NetworkGraph::EmitToAddr(std::string address) {
  base::CancellableContext sink_ctx = base::WithCancel(stop_ctx_);
  auto sink = std::make_shared<Sink>();
  {
    std::lock_guard lock(sinks_mu_);
    // The address is claimed under the lock before dialling, so a second call for it can't open
    // another connection. That caller gets a context that is already cancelled.
    if (sinks_.contains(address)) {
      Logger.Warn("sink already emitting", {{"addr", address}});
      sink_ctx.cancel();
      return sink_ctx;
    }
    sinks_[address] = sink;
  }
  std::shared_ptr<packet::Conn> conn;
  base::Result<std::unique_ptr<packet::Conn>> dialled = DialSink(address);
  if (dialled.ok()) {
    conn = std::move(*dialled);
    MetricReconnects.fetch_add(1);
    {
      std::lock_guard lock(sinks_mu_);
      sink->conn = conn;
    }
    StartReader(conn);
  } else {
    Logger.Warn("sink dial failed, retrying", {{"addr", address}, {"err", dialled.error()}});
  }
  base::Context ctx = sink_ctx.ctx;
  Start([this, ctx, address, sink, conn] { SinkLoop(ctx, address, sink, conn); });
  return sink_ctx;
}

// Owns one sink for its lifetime: dial, install the connection, wait for a retry signal, dial
// again. Every way out passes through the cleanup at the end, which frees the address.
void NetworkGraph::SinkLoop(base::Context ctx, std::string address, std::shared_ptr<Sink> sink,
                            std::shared_ptr<packet::Conn> conn) {
  std::chrono::nanoseconds backoff = kSinkBackoffStart;
  while (true) {
    // Dial until a connection stands, waiting longer after each failure.
    while (!conn) {
      base::Result<std::unique_ptr<packet::Conn>> dialled = DialSink(address);
      if (dialled.ok()) {
        conn = std::move(*dialled);
        break;
      }
      Logger.Warn("sink dial failed, retrying",
                  {{"addr", address}, {"err", dialled.error()}, {"backoff", backoff}});
      // True means that the sink ended during the wait; conn is still null then and the outer loop
      // ends too.
      if (ctx.Done().WaitFor(backoff)) break;
      // Doubles up to the limit: a start of 1 would give waits of 1, 2, 4 and so on. It returns to
      // the start value once a new connection is installed.
      backoff = std::min<std::chrono::nanoseconds>(backoff * 2, kSinkBackoffMax);
    }
    if (!conn) break;  // ended while dialling
    bool fresh = false;
    {
      std::lock_guard lock(sinks_mu_);
      // Checked under sinks_mu_ because Close stops this context before it collects connections
      // under the same lock. Either Close finds the connection in the sink, or the stop is seen
      // here and the connection is closed below.
      if (stop_ctx_.Err()) break;
      // False on the first pass when EmitToAddr made the connection, since it has already counted
      // it and started its reader.
      fresh = sink->conn != conn;
      if (fresh) sink->conn = conn;
    }
    if (fresh) {
      MetricReconnects.fetch_add(1);
      StartReader(conn);
      backoff = kSinkBackoffStart;
    }
    // Wait for a retry, the stop signal or the end of the sink.
    if (!sink->retry.Pop(ctx).ok()) break;
    conn.reset();
  }
  // However it ends, the address may be emitted to again.
  {
    std::lock_guard lock(sinks_mu_);
    if (conn && sink->conn == conn) sink->conn.reset();
    // The entry is compared, not just looked up: after Close has cleared the map, the address
    // could belong to another Sink, which must stay.
    auto it = sinks_.find(address);
    if (it != sinks_.end() && it->second == sink) sinks_.erase(it);
  }
  if (conn) conn->Close();
}

// Lets go of a failed connection and wakes SinkLoop to dial a new one. Takes sinks_mu_, so call it
// without that lock.
void NetworkGraph::DropSink(const std::string& address, const std::shared_ptr<packet::Conn>& conn) {
  std::lock_guard lock(sinks_mu_);
  auto it = sinks_.find(address);
  // A late failure on an old connection must not drop its replacement. It also means that when two
  // callers report the same connection, only the first closes it and signals a retry.
  if (it == sinks_.end() || it->second->conn != conn) return;
  it->second->conn.reset();
  conn->Close();
  (void)it->second->retry.TryPush(true);
}

// The task holds its own reference, so the connection object lives as long as its reader does.
void NetworkGraph::StartReader(std::shared_ptr<packet::Conn> conn) {
  Start([this, conn] { ReceiveFromDownstream(conn); });
}

// A slot is taken while its function is set, so `close` must not be empty, or the slot would still
// look free.
bool NetworkGraph::TakeServerSlot(ServerSlot slot, std::function<void()> close) {
  std::lock_guard lock(servers_mu_);
  if (servers_[slot]) return false;
  servers_[slot] = std::move(close);
  return true;
}

// Hands the function back without calling it, so that the caller can run it outside servers_mu_.
// Empty if the slot was free or Close has already taken it.
std::function<void()> NetworkGraph::ReleaseServerSlot(ServerSlot slot) {
  std::lock_guard lock(servers_mu_);
  std::function<void()> close;
  close.swap(servers_[slot]);
  return close;
}

// Returns a copy, which stays valid when AddSchema later replaces the entry.
std::optional<SchemaInfo> NetworkGraph::Schema(std::string_view hash) const {
  std::lock_guard lock(schema_mu_);
  auto it = schema_store_.find(hash);
  if (it == schema_store_.end()) return std::nullopt;
  return it->second;
}

// Runs its steps once; other callers wait for the first to finish and get the same result. A
// server's close function must therefore not call Close, as call_once would wait for itself.
base::Result<void> NetworkGraph::Close() {
  std::call_once(closed_, [this] {
    db_done_();
    // Repeats until a call reports nothing more to flush, and does so before stop_ ends the sinks.
    while (FlushDbSync()) {
    }
    stop_();
    // Swapped out under the lock and called after it is released, so a close function may use the
    // slot methods.
    std::function<void()> servers[2];
    {
      std::lock_guard lock(servers_mu_);
      servers[0].swap(servers_[0]);
      servers[1].swap(servers_[1]);
    }
    for (auto& close : servers) {
      if (close) close();
    }
    // The connections are taken under the lock: the sink tasks change them.
    std::vector<std::shared_ptr<Sink>> sinks;
    std::vector<std::shared_ptr<packet::Conn>> conns;
    {
      std::lock_guard lock(sinks_mu_);
      for (auto& [address, sink] : sinks_) {
        sinks.push_back(sink);
        if (sink->conn) conns.push_back(sink->conn);
      }
      // With the map empty, the sink tasks find no entry to erase, and DropSink returns early for
      // connections that fail from now on.
      sinks_.clear();
    }
    for (const std::shared_ptr<packet::Conn>& conn : conns) conn->Close();
    // Closing the queue makes a waiting Pop fail, so that SinkLoop leaves its loop.
    for (const std::shared_ptr<Sink>& sink : sinks) sink->retry.Close();
    listener_->Close();
    close_result_ = base::Result<void>();
  });
  return close_result_;
}

}  // namespace morvex::graph::network
