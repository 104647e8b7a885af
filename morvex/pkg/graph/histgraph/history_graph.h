#pragma once
// `HistoryGraph`: records the transition histories of a graph's machines
// into SQLite shard databases. Every machine gets a tracker: a local,
// unconnected replica of the machine with an SQL history recorder bound to
// it; clocks the graph receives are set on the replica, and the recorder
// writes the transitions into the machine's shard.
//
//   std::vector<std::shared_ptr<base::SqlDb>> dbs = ...;  // 1 to 255, kept by the caller
//   std::unique_ptr<HistoryGraph> hist = TRY(NewHistoryGraph(graph, dbs, {}));
//   HistoryResp resp = TRY(hist->History(ctx, "m1", HistoryAction::kFindLatest, {}));
//   hist->Close();  // then the caller closes the databases
//
// Building a tracker is slow (a replica, a recorder, rows), so it runs on
// one registration worker per shard fed by a bounded queue; a generation
// per machine makes the last Track win over registrations still running.
//
// Lock order: the graph's loop, then mx_; a tracker's lock, then its
// replica's clock lock. mx_ is never held while a tracker is updated or
// disposed, while a replica or recorder is built, or while waiting on the
// queue.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "morvex/pkg/graph/graph.h"
#include "morvex/pkg/history/records.h"
#include "morvex/pkg/history/sql/memory.h"

namespace base {
class SqlDb;
}  // namespace base

namespace morvex::graph::histgraph {

inline const base::Error& ErrHistoryGraph = base::Error::Sentinel("history graph error");
inline const base::Error& ErrHistoryParams = base::Error::Sentinel("history params error");
inline const base::Error& ErrHistoryAction = base::Error::Sentinel("history action error");
inline const base::Error& ErrMachineNotTracked = base::Error::Sentinel("machine not tracked");

// Shard databases one history graph may use: shard numbers are one byte.
inline constexpr size_t kMaxShards = 255;
// Registrations that may wait for a worker; Track blocks beyond it.
inline constexpr size_t kRegQueueCapacity = 4096;
// Records "find-latest" asks for when the request names no limit.
inline constexpr int kDefaultHistoryLimit = 100;
// Records one "find-latest" may ask for: every record is read, decoded and
// sent, so a request cannot make the server hold a whole history at once.
inline constexpr int kMaxHistoryLimit = 10000;

// A history query.
struct HistParams {
  std::string State;
  machine::S States;
  history::WallTime Start;
  history::WallTime End;
  int Limit = 0;
  history::Query Query;
};

// The answer of a history query.
struct HistoryResp {
  types::HistoryAction Action = types::HistoryAction::kFindLatest;
  std::string Machine;
  bool Bool = false;                             // the four "between" actions
  std::string State;                             // "latest-activated", "latest-deactivated"
  history::Records Records;                      // "find-latest"
  std::optional<history::MachineRecord> Record;  // "find-latest"
};

struct HistoryGraphOpts {
  std::function<void(const base::Error&)> OnErr;
  std::shared_ptr<machine::Api> Parent;
  // Called on a worker with the machine id after its tracker was built and
  // before it is installed; tests hold a registration in flight with it.
  std::function<void(std::string_view id)> BeforeInstall;
};

class HistoryGraph final : public HistoryObserver {
 public:
  ~HistoryGraph() override;

  Graph& graph() const { return *graph_; }

  // Starts or renews tracking of a machine (a new schema hash renews).
  void Track(const types::Machine& mach) override;
  // Pushes a machine's clock into its tracker, or parks it while the
  // machine's registration runs.
  void Update(std::string_view id, const machine::Time& time, uint64_t queue_tick,
              uint32_t mach_tick) override;
  void Remove(std::string_view id) override;
  // Forgets every machine and disposes every tracker.
  void ClearAll() override;

  std::vector<int> ShardCounts() const;
  // Machines whose trackers are installed and hold every clock parked while
  // they registered.
  size_t TrackedCount() const;
  // The shard of an installed tracker, else the assigned one.
  std::optional<uint8_t> ShardOf(std::string_view id) const;
  base::Result<HistoryResp> History(const base::Context& ctx, std::string_view id,
                                    types::HistoryAction action, const HistParams& params);
  // Stops the workers and disposes everything; again does nothing.
  void Close();
  // The parent of the replicas.
  const std::shared_ptr<machine::Api>& Parent() const { return parent_; }

 private:
  struct Tracker;
  struct TrackReq {
    types::Machine mach;
    uint8_t shard = 0;
    uint64_t gen = 0;
  };
  struct PendingClock {
    machine::Time time;
    uint64_t queue_tick = 0;
    uint32_t mach_tick = 0;
  };
  bool IsCurrent(const std::string& id, uint64_t gen) const;           // needs mx_
  std::optional<PendingClock> TakeParkedClock(const std::string& id);  // needs mx_
  friend base::Result<std::unique_ptr<HistoryGraph>> NewHistoryGraph(
      std::shared_ptr<Graph> graph, std::vector<std::shared_ptr<base::SqlDb>> dbs,
      history::sql::Config cfg, std::vector<HistoryGraphOpts> opts);
  HistoryGraph() = default;

  void Work();
  void RegMachine(TrackReq req);
  void RegFailed(const TrackReq& req, const base::Error& err);

  std::shared_ptr<Graph> graph_;
  history::sql::Config cfg_;
  std::vector<std::shared_ptr<base::SqlDb>> dbs_;
  base::Context ctx_;
  std::function<void(const base::Error&)> on_err_;
  std::shared_ptr<machine::Api> parent_;
  std::shared_ptr<machine::Api> own_parent_;
  std::function<void(std::string_view id)> before_install_;

  mutable std::mutex mx_;
  std::map<std::string, std::shared_ptr<Tracker>, std::less<>> machs_;  // guarded by mx_
  std::map<std::string, uint8_t, std::less<>> shard_of_;                // guarded by mx_
  std::vector<int> shard_len_;                                          // guarded by mx_
  std::map<std::string, uint64_t, std::less<>> gen_;                    // guarded by mx_
  uint64_t gen_seq_ = 0;                                                // guarded by mx_
  std::map<std::string, std::string, std::less<>> pending_;             // guarded by mx_
  std::map<std::string, PendingClock, std::less<>> pending_clocks_;     // guarded by mx_

  base::BoundedQueue<TrackReq> queue_{kRegQueueCapacity};
  base::Context stop_ctx_;
  base::CancelFunc stop_;
  std::vector<std::thread> workers_;
  std::once_flag closed_;
};

// A history graph over `graph`, attached to it. `dbs` (1 to 255, none
// null) are migrated here and stay the caller's.
base::Result<std::unique_ptr<HistoryGraph>> NewHistoryGraph(
    std::shared_ptr<Graph> graph, std::vector<std::shared_ptr<base::SqlDb>> dbs,
    history::sql::Config cfg, std::vector<HistoryGraphOpts> opts = {});

}  // namespace morvex::graph::histgraph
