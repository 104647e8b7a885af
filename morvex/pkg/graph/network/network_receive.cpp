// Receiving: updates and full states from upstreams, resend requests from
// downstream, and the database mirror.
#include <vector>

#include "base/format/format.h"
#include "morvex/pkg/graph/network/net_tracer.h"
#include "morvex/pkg/graph/network/network_graph.h"

namespace morvex::graph::network {

// Turns incoming datagrams into changes to the shared graph and lets peers that fell out of step
// recover. An upstream datagram is read as an update or a full state and applied under the graph's
// loop lock; the machine's id then waits in one set for the relay and in another for the database.
// An update that cannot be applied sends a resend request to its sender, whose downstream reader
// replies with a full state. Database work runs on its own task, which drains the waiting ids in
// small batches.
void NetworkGraph::ReceiveFromUpstream() {
  std::vector<char> buffer(read_buf_size_);
  while (true) {
    std::string from;
    base::Result<size_t> n = listener_->ReadFrom(buffer, &from);
    if (!n.ok()) return;  // closed
    std::string_view bytes(buffer.data(), *n);
    base::Result<types::MsgGraphUpdate> update = DecodeUpdate(bytes, encoding());
    // Both message kinds share one socket, so the kind is found by trial: an update without a
    // MachId is tried again as a full state.
    if (!update.ok() || update->MachId.empty()) {
      base::Result<machine::Serialized> state = DecodeFullState(bytes, encoding());
      if (state.ok() && !state->id.empty()) {
        ProcessSerializedMachine(*state);
      } else if (!update.ok()) {
        Logger.Warn("graph update decode failed", {{"err", update.error()}});
      }
      continue;
    }
    ProcessUpstreamUpdate(*update, from);
  }
}

std::optional<SchemaInfo> NetworkGraph::LookUpSchema(const std::string& hash) {
  std::lock_guard lock(schema_mu_);
  auto it = schema_store_.find(hash);
  if (it == schema_store_.end()) {
    // The set keeps each unknown hash once, however many updates repeat it, until a later lookup
    // finds the schema.
    missing_schemas_.insert(hash);
    return std::nullopt;
  }
  missing_schemas_.erase(hash);
  return it->second;
}

types::Machine NetworkGraph::RecordFor(const types::MsgGraphUpdate& update,
                                       const SchemaInfo& info) const {
  types::Machine record;
  // One zero tick per state keeps time and state_names the same length, as ticks are matched to
  // states by position.
  record.Serialized = machine::Serialized{.id = update.MachId,
                                          .state_names = info.StatesIndex,
                                          .time = machine::Time(info.StatesIndex.size(), 0),
                                          .queue_tick = 1,
                                          .machine_tick = 0};
  record.SchemaHash = update.SchemaHash;
  record.Schema = info.Schema;
  record.Parent = update.Parent;
  return record;
}

void NetworkGraph::ProcessUpstreamUpdate(const types::MsgGraphUpdate& update,
                                         const std::string& from) {
  Graph::LoopLock loop(*graph_);
  types::Machine* rec = graph_->FindMachine(loop, update.MachId);
  // Copied now because AddMachine below may replace the record; after that, rec is only tested for
  // null.
  uint64_t known_sum = rec ? rec->MTimeSum : 0;
  bool built = false;
  // A machine seen for the first time, or with another schema, gets a
  // fresh record from the schema store.
  if (!rec || (rec->Serialized && rec->SchemaHash != update.SchemaHash)) {
    std::optional<SchemaInfo> info = LookUpSchema(update.SchemaHash);
    if (!info) return;
    if (!graph_->AddMachine(loop, RecordFor(update, *info)).ok()) return;
    if (rec) {
      std::lock_guard lock(relay_mu_);
      // The stored state follows the old schema's states, so it cannot serve as a reference for
      // the new record.
      relay_sent_.erase(update.MachId);
    }
    built = true;
  }
  if (built && db_) {
    std::optional<types::Machine> current;
    if (const types::Machine* now = graph_->FindMachine(loop, update.MachId)) current = *now;
    if (current) {
      if (base::Result<void> upserted = db_->UpsertMachine(*current); !upserted.ok()) {
        Logger.Error("DbGraph upsert failed", {{"mach", update.MachId}, {"err", upserted.error()}});
      }
    }
  }
  // Datagrams can arrive out of order. With a known sum of 12, an update with 10 is dropped and
  // counted, while 12 goes on to ParseMsgRpc; a sum of 0 skips this check.
  if (update.MTimeSum != 0 && update.MTimeSum < known_sum) {
    MetricUpdateTooOld.fetch_add(1);
    return;
  }
  if (graph_->ParseMsgRpc(loop, update)) {
    QueueDbSync(update.MachId);
    std::lock_guard lock(relay_mu_);
    relay_pending_.insert(update.MachId);
    return;
  }
  // The request leaves through the listener for the address the update came from, so it reaches
  // the socket the sender's sink reads.
  Logger.Warn("graph apply failed, requesting resend", {{"mach", update.MachId}});
  MetricResendRequests.fetch_add(1);
  (void)listener_->WriteTo(EncodeResendRequest(update.MachId, encoding()), from);
}

void NetworkGraph::ProcessSerializedMachine(const machine::Serialized& state) {
  Graph::LoopLock loop(*graph_);
  types::Machine* rec = graph_->FindMachine(loop, state.id);
  if (!rec || !rec->Serialized) return;
  // Names must match in order as well as content, or ticks would land on the wrong states.
  if (rec->Serialized->state_names != state.state_names) return;
  if (state.time.size() != state.state_names.size()) return;
  machine::Serialized& s = *rec->Serialized;
  s.time = state.time;
  s.queue_tick = state.queue_tick;
  s.machine_tick = state.machine_tick;
  uint64_t sum = 0;
  for (uint64_t tick : s.time) sum += tick;
  // The sum must follow the replaced ticks: 3, 0 and 2 give 5, so a later update with sum 4 counts
  // as too old.
  rec->MTimeSum = sum;
  rec->TagsMTimeSum = sum;
  graph_->SetClientTags(loop, *rec, state.tags);
  if (HistoryObserver* hist = graph_->Hist()) {
    hist->Update(state.id, s.time, s.queue_tick, s.machine_tick);
  }
  {
    std::lock_guard lock(relay_mu_);
    // Both changes share one lock, so the relay cannot see the id pending with the outdated state
    // still stored.
    relay_sent_.erase(state.id);
    relay_pending_.insert(state.id);
  }
  QueueDbSync(state.id);
}

void NetworkGraph::ReceiveFromDownstream(std::shared_ptr<packet::Conn> conn) {
  std::vector<char> buffer(read_buf_size_);
  while (true) {
    base::Result<size_t> n = conn->Read(buffer);
    if (!n.ok()) return;
    base::Result<std::string> id =
        DecodeResendRequest(std::string_view(buffer.data(), *n), encoding());
    if (!id.ok() || id->empty()) continue;
    SendSerializedToDownstream(*conn, *id);
  }
}

void NetworkGraph::SendSerializedToDownstream(packet::Conn& conn, const std::string& id) {
  MetricResendsHandled.fetch_add(1);
  std::optional<machine::Serialized> state;
  {
    // A traced machine answers with its live clocks. If its tracer no longer yields a machine, or
    // the id was only relayed, the graph's record is used, after this lock is released.
    std::lock_guard lock(traced_mu_);
    for (const std::shared_ptr<NetTracer>& tracer : traced_) {
      if (tracer->mach_id != id) continue;
      if (std::shared_ptr<machine::Api> mach = tracer->Mach()) {
        state = machine::Serialized{.id = id,
                                    .state_names = mach->StateNames(),
                                    .time = mach->Time(),
                                    .queue_tick = mach->QueueTick(),
                                    .machine_tick = mach->MachineTick(),
                                    .tags = mach->Tags()};
      }
      break;
    }
  }
  if (!state) {
    std::optional<types::Machine> record = graph_->Machine(id);
    if (!record || !record->Serialized) return;
    state = std::move(record->Serialized);
  }
  if (base::Result<size_t> sent = conn.Write(EncodeFullState(*state, encoding())); !sent.ok()) {
    Logger.Error("sendSerializedToDownstream", {{"err", sent.error()}});
  }
}

void NetworkGraph::QueueDbSync(const std::string& id) {
  if (!db_ || id.empty()) return;
  {
    std::lock_guard lock(db_mu_);
    db_pending_.insert(id);
  }
  // The sync task starts with the first queued id, and only once.
  std::call_once(db_started_, [this] { Start([this] { DbSyncLoop(); }); });
}

void NetworkGraph::DbSyncLoop() {
  // An interval of 0 would make the loop spin without pausing.
  std::chrono::nanoseconds interval =
      push_interval_.count() > 0 ? push_interval_ : kDefaultPushInterval;
  while (!db_ctx_.Done().WaitFor(interval)) FlushDbSync();
}

bool NetworkGraph::FlushDbSync() {
  if (!db_) return false;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(db_mu_);
    // With 20 ids waiting, three rounds take 8, 8 and 4. The lock is dropped before any database
    // call, so receivers can keep queueing.
    while (!db_pending_.empty() && ids.size() < kDbSyncBatch) {
      ids.push_back(*db_pending_.begin());
      db_pending_.erase(db_pending_.begin());
    }
  }
  for (const std::string& id : ids) {
    // The record is read at sync time, so several changes queued under one id become one write of
    // the latest state.
    std::optional<types::Machine> record = graph_->Machine(id);
    if (!record) continue;
    if (base::Result<void> synced = db_->SyncMachine(*record); !synced.ok()) {
      Logger.Error("DbGraph sync failed", {{"mach", id}, {"err", synced.error()}});
    }
  }
  return !ids.empty();
}

}  // namespace morvex::graph::network
