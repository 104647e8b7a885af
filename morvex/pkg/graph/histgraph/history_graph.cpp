/*
 * Keeps a tracker per graph machine and feeds it the machine's clocks, so that its transitions
 * land in a shard database. NewHistoryGraph migrates the shards, attaches to the graph, starts the
 * workers and then tracks the machines already there. Track picks a shard and queues a request; a
 * worker builds the tracker in RegMachine, installs it and applies the clocks that Update parked
 * meanwhile. The maps under mx_ tie these steps together: a request counts only while gen_ still
 * holds its number. Close detaches from the graph, joins the workers and then disposes what is
 * left.
 */
#include "morvex/pkg/graph/histgraph/history_graph.h"

#include <algorithm>

#include "base/format/format.h"
#include "base/slog/logger.h"
#include "base/sqlite/sqlite.h"
#include "morvex/pkg/graph/histgraph/tracker_internal.h"
#include "morvex/pkg/history/sql/store.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/network_machine.h"

namespace morvex::graph::histgraph {

// The checks and migrations come before SetHist, so when one of them fails the graph has no new
// observer. Shards migrated before the failing one stay migrated.
base::Result<std::unique_ptr<HistoryGraph>> NewHistoryGraph(
    std::shared_ptr<Graph> graph, std::vector<std::shared_ptr<base::SqlDb>> dbs,
    history::sql::Config cfg, std::vector<HistoryGraphOpts> opts) {
  // Checks, then the tables of every shard.
  if (!graph) return base::Errorf("%w: graph is nil", ErrHistoryGraph);
  if (dbs.empty()) return base::Errorf("%w: no dbs", ErrHistoryGraph);
  if (dbs.size() > kMaxShards) {
    return base::Errorf("%w: too many shards: %d", ErrHistoryGraph, dbs.size());
  }
  machine::Api* graph_parent = graph->ParentMach();
  base::Context ctx = graph_parent ? graph_parent->Context() : base::Background();
  for (size_t i = 0; i < dbs.size(); ++i) {
    if (!dbs[i]) return base::Errorf("%w: db %d is nil", ErrHistoryGraph, i);
    base::Result<void> migrated = history::sql::Migrate(ctx, *dbs[i]);
    if (!migrated.ok()) {
      return base::Errorf("%w: migrate shard %d: %w", ErrHistoryGraph, i, migrated.error());
    }
  }

  std::unique_ptr<HistoryGraph> hist(new HistoryGraph());
  hist->graph_ = graph;
  hist->cfg_ = cfg;
  // The databases stay the caller's and were migrated above, so the recorders are told to leave
  // both matters alone.
  hist->cfg_.KeepDb = true;
  hist->cfg_.SkipMigrate = true;
  hist->dbs_ = std::move(dbs);
  hist->ctx_ = ctx;
  hist->shard_len_.assign(hist->dbs_.size(), 0);
  // Derived from the background context, not from ctx: the workers run until Close calls stop_,
  // even if the parent's context has ended.
  auto [stop_ctx, stop] = base::WithCancel(base::Background());
  hist->stop_ctx_ = stop_ctx;
  hist->stop_ = stop;

  // Errors go to the graph's parent, or to the log.
  if (graph_parent) {
    // The handler is handed on to the recorders, so it holds the graph weakly; once the graph is
    // gone the error is dropped.
    std::weak_ptr<Graph> weak = graph;
    hist->on_err_ = [weak](const base::Error& err) {
      if (std::shared_ptr<Graph> g = weak.lock(); g && g->ParentMach()) {
        (void)g->ParentMach()->AddErrState("Exception", err);
      }
    };
  } else {
    hist->on_err_ = [](const base::Error& err) {
      base::slog::Default().Error("history graph", {{"err", err}});
    };
  }
  // The replicas' parent: the graph's, the options', or one of our own.
  hist->parent_ = graph->ParentShared();
  // Empty fields change nothing, and of several options that set the same field the last one wins.
  for (HistoryGraphOpts& opt : opts) {
    if (opt.OnErr) hist->on_err_ = std::move(opt.OnErr);
    if (opt.Parent) hist->parent_ = std::move(opt.Parent);
    if (opt.BeforeInstall) hist->before_install_ = std::move(opt.BeforeInstall);
  }
  if (!hist->parent_) {
    hist->own_parent_ =
        machine::Machine::New(ctx, machine::Schema{}, machine::Opts{.id = "history-graph"});
    hist->parent_ = hist->own_parent_;
  }

  // Attach, start the workers, track what the graph already holds.
  {
    Graph::LoopLock loop(*graph);
    graph->SetHist(loop, hist.get());
  }
  // The workers start before the existing machines are tracked: Track blocks on a full queue, so
  // without workers a graph of more than kRegQueueCapacity machines would hang in the loop below.
  for (size_t i = 0; i < hist->dbs_.size(); ++i) {
    hist->workers_.emplace_back([h = hist.get()] { h->Work(); });
  }
  {
    Graph::LoopLock loop(*graph);
    for (const auto& [id, mach] : graph->Machines(loop)) hist->Track(mach);
  }
  return hist;
}

HistoryGraph::~HistoryGraph() { Close(); }

void HistoryGraph::Track(const types::Machine& mach) {
  if (!mach.Serialized) return;
  const std::string& id = mach.Serialized->id;
  TrackReq req;
  {
    std::lock_guard lock(mx_);
    if (auto it = machs_.find(id); it != machs_.end() && it->second->hash == mach.SchemaHash) {
      return;  // already tracked for this schema
    }
    if (auto it = pending_.find(id); it != pending_.end() && it->second == mach.SchemaHash) {
      return;  // already registering
    }
    uint8_t shard;
    // A machine tracked again for a new schema keeps its shard and is not counted twice.
    if (auto it = shard_of_.find(id); it != shard_of_.end()) {
      shard = it->second;
    } else {
      // The least loaded shard; the lowest index among equals.
      shard = 0;
      // With lengths {2, 1, 1} this picks shard 1.
      for (size_t i = 1; i < shard_len_.size(); ++i) {
        if (shard_len_[i] < shard_len_[shard]) shard = static_cast<uint8_t>(i);
      }
      shard_of_.emplace(id, shard);
      ++shard_len_[shard];
    }
    // Numbers come from one growing sequence. If a machine is tracked as 1, removed and tracked
    // again as 2, the registration still running as 1 no longer matches and discards its tracker.
    gen_[id] = ++gen_seq_;
    pending_[id] = mach.SchemaHash;
    req.shard = shard;
    req.gen = gen_seq_;
  }
  if (stop_ctx_.Err()) return;
  // Copied and pushed without mx_: a full queue blocks here, and a worker needs mx_ to finish its
  // registration and make room.
  req.mach = mach.Clone();
  (void)queue_.Push(stop_ctx_, std::move(req));  // dropped once stopped
}

void HistoryGraph::Work() {
  while (true) {
    base::Result<TrackReq> req = queue_.Pop(stop_ctx_);
    if (!req.ok()) return;
    RegMachine(std::move(*req));
  }
}

// Builds the replica and recorder without the lock, then checks whether the request is still
// current. On a renewal the old tracker stays in machs_ until the new one replaces it, so queries
// are still answered.
void HistoryGraph::RegMachine(TrackReq req) {
  const machine::Serialized& s = *req.mach.Serialized;
  machine::Schema schema;
  for (const std::string& name : s.state_names) schema[name] = req.mach.Schema.Get(name);
  base::Result<rpc::NetworkMachine::Made> made =
      rpc::NetworkMachine::New(ctx_, s.id, nullptr, schema, s.state_names, parent_, {}, false);
  if (!made.ok()) {
    return RegFailed(req, base::Errorf("%w: %s: %w", ErrHistoryGraph, s.id, made.error()));
  }
  base::Result<std::shared_ptr<history::sql::Memory>> mem =
      history::sql::NewMemory(ctx_, dbs_[req.shard], made->replica, cfg_, on_err_);
  if (!mem.ok()) {
    // No tracker holds the replica yet, so it has to be disposed here.
    made->replica->Dispose();
    return RegFailed(req, mem.error());
  }
  auto tracker = std::make_shared<Tracker>();
  tracker->replica = made->replica;
  tracker->internal = made->internal;
  tracker->mem = *mem;
  tracker->hash = req.mach.SchemaHash;
  tracker->states = s.state_names.size();
  tracker->shard = req.shard;

  if (before_install_) before_install_(s.id);
  // Install, unless a later Track, a Remove or a clear made this stale. The
  // machine stays pending until the clocks parked meanwhile are applied, so
  // an Update arriving now parks too instead of overtaking them.
  std::shared_ptr<Tracker> old;
  std::optional<PendingClock> clock;
  bool current = false;
  {
    std::lock_guard lock(mx_);
    current = IsCurrent(s.id, req.gen);
    if (current) {
      if (auto it = machs_.find(s.id); it != machs_.end()) old = std::move(it->second);
      machs_[s.id] = tracker;
      clock = TakeParkedClock(s.id);
    }
  }
  // Disposals wait for pending rows: never under mx_.
  if (!current) return tracker->Dispose();
  if (old) old->Dispose();
  // Without a parked clock the one copied by Track is used, unless its sum is 0 and there is
  // nothing to record. A parked clock arrived after that copy, so it takes precedence.
  if (!clock && req.mach.MTimeSum != 0) {
    clock = PendingClock{s.time, s.queue_tick, s.machine_tick};
  }
  // If {5, 2} is parked while {3, 1} is being applied, the next round applies it. The machine
  // leaves pending_ under the same lock that found no parked clock, so none can slip in between
  // and stay behind.
  while (true) {
    if (clock) tracker->Apply(clock->time, clock->queue_tick, clock->mach_tick);
    std::lock_guard lock(mx_);
    if (!IsCurrent(s.id, req.gen)) return;  // the id belongs to a later Track or is gone
    clock = TakeParkedClock(s.id);
    if (!clock) {
      pending_.erase(s.id);
      return;
    }
  }
}

// An id without a number, as after Remove or ClearAll, is not current either.
bool HistoryGraph::IsCurrent(const std::string& id, uint64_t gen) const {
  auto it = gen_.find(id);
  return it != gen_.end() && it->second == gen;
}

std::optional<HistoryGraph::PendingClock> HistoryGraph::TakeParkedClock(const std::string& id) {
  auto it = pending_clocks_.find(id);
  if (it == pending_clocks_.end()) return std::nullopt;
  PendingClock clock = std::move(it->second);
  pending_clocks_.erase(it);
  return clock;
}

// The pending entries are cleared only if they still belong to this request; otherwise a later
// Track owns them. The error is reported in both cases, outside mx_.
void HistoryGraph::RegFailed(const TrackReq& req, const base::Error& err) {
  const std::string& id = req.mach.Serialized->id;
  {
    std::lock_guard lock(mx_);
    if (auto gen = gen_.find(id); gen != gen_.end() && gen->second == req.gen) {
      pending_.erase(id);
      pending_clocks_.erase(id);
    }
  }
  if (on_err_) on_err_(err);
}

void HistoryGraph::Update(std::string_view id, const machine::Time& time, uint64_t queue_tick,
                          uint32_t mach_tick) {
  std::shared_ptr<Tracker> tracker;
  {
    std::lock_guard lock(mx_);
    auto it = machs_.find(id);
    if (it != machs_.end() && !pending_.contains(id)) {
      tracker = it->second;
    } else if (auto gen = gen_.find(id); gen != gen_.end()) {
      // Only the newest clock is kept. Clocks are whole, not deltas, so the final state is right,
      // but the steps between are recorded as one transition.
      pending_clocks_.insert_or_assign(std::string(id), PendingClock{time, queue_tick, mach_tick});
      return;
    } else {
      return;
    }
  }
  tracker->Apply(time, queue_tick, mach_tick);
}

void HistoryGraph::Remove(std::string_view id) {
  std::shared_ptr<Tracker> removed;
  {
    std::lock_guard lock(mx_);
    // Dropping the number is what turns a registration still running stale.
    gen_.erase(std::string(id));
    pending_.erase(std::string(id));
    pending_clocks_.erase(std::string(id));
    if (auto it = machs_.find(id); it != machs_.end()) {
      removed = std::move(it->second);
      machs_.erase(it);
    }
    if (auto it = shard_of_.find(id); it != shard_of_.end()) {
      --shard_len_[it->second];
      shard_of_.erase(it);
    }
  }
  if (removed) removed->Dispose();
}

void HistoryGraph::ClearAll() {
  std::vector<std::shared_ptr<Tracker>> trackers;
  {
    std::lock_guard lock(mx_);
    // gen_seq_ is not reset, so a registration from before the clear cannot match a number given
    // out after it.
    gen_.clear();
    pending_.clear();
    pending_clocks_.clear();
    shard_of_.clear();
    std::fill(shard_len_.begin(), shard_len_.end(), 0);
    for (auto& [id, tracker] : machs_) trackers.push_back(std::move(tracker));
    machs_.clear();
  }
  // Disposals wait for pending rows; run them side by side, one per core.
  size_t parallel = std::max(1u, std::thread::hardware_concurrency());
  // The shared counter gives each tracker to exactly one thread.
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::min(parallel, trackers.size()); ++t) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < trackers.size(); i = next++) trackers[i]->Dispose();
    });
  }
  for (std::thread& thread : threads) thread.join();
}

std::vector<int> HistoryGraph::ShardCounts() const {
  std::lock_guard lock(mx_);
  return shard_len_;
}

size_t HistoryGraph::TrackedCount() const {
  std::lock_guard lock(mx_);
  size_t count = 0;
  for (const auto& [id, tracker] : machs_) count += pending_.contains(id) ? 0 : 1;
  return count;
}

std::optional<uint8_t> HistoryGraph::ShardOf(std::string_view id) const {
  std::lock_guard lock(mx_);
  if (auto it = machs_.find(id); it != machs_.end()) return it->second->shard;
  if (auto it = shard_of_.find(id); it != shard_of_.end()) return it->second;
  return std::nullopt;
}

void HistoryGraph::Close() {
  std::call_once(closed_, [this] {
    {
      Graph::LoopLock loop(*graph_);
      // If another history has been attached since, it is left in place.
      if (graph_->Hist() == this) graph_->SetHist(loop, nullptr);
    }
    stop_();
    queue_.Close();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    // Cleared after the join, because a registration still running could install a tracker until
    // then.
    ClearAll();
    if (own_parent_) {
      own_parent_->Dispose();
      own_parent_.reset();
    }
  });
}

}  // namespace morvex::graph::histgraph
