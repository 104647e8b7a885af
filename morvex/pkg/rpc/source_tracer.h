#pragma once
// `SourceTracer`: watches the machine a server exposes and keeps, after each
// of its transitions, a snapshot of its clock restricted to what the
// connected client tracks (update.h), plus the queue of per-transition
// snapshots when the client asked for one update per mutation.
//
//   auto tracer = std::make_shared<SourceTracer>("rs-rpc", config);
//   TRY(source->BindTracer(tracer));
//   tracer->active = true;  // set by the first accepted "Hello"
//
// Every snapshot is replaced whole behind an atomic reference: the
// source's transition thread writes snapshots while pushes and mutation
// answers read them on other threads. The batch queue is appended to and
// taken whole under a lock of its own.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/tracer.h"
#include "morvex/pkg/rpc/internal/shared_cell.h"
#include "morvex/pkg/rpc/update.h"

namespace morvex::rpc {

// The client's tracking options, written by "Hello", read by the tracer and
// the pushes.
struct SourceConfig {
  std::atomic<bool> SyncMutations{false};
  internal::SharedCell<const machine::S> SyncAllowedStates{std::make_shared<const machine::S>()};
  internal::SharedCell<const machine::S> SyncSkippedStates{std::make_shared<const machine::S>()};
  std::atomic<bool> SyncSchema{false};
  std::atomic<bool> SyncShallowClocks{false};
};

class SourceTracer : public machine::TracerNoOp {
 public:
  SourceTracer(std::string tracer_id, std::shared_ptr<SourceConfig> config);

  // Computes the tracked states from the source's state names.
  void CalcTrackedStates(const machine::S& names);
  std::shared_ptr<const TrackedStates> Tracked() const { return tracked_.load(); }
  // Takes a snapshot after every transition while active.
  void TransitionEnd(const std::shared_ptr<machine::Transition>& tx) override;
  // A snapshot of `clock` in the form the client asked for.
  TracerData SnapshotOf(const machine::Time& clock, uint64_t queue_tick, uint32_t mach_tick) const;
  void AppendMutation(int64_t type, std::vector<int> called, TracerData data);
  // The whole batch queue, leaving it empty.
  std::vector<TracerMutation> TakeQueue();

  std::shared_ptr<SourceConfig> config;
  std::atomic<bool> active{false};
  // The newest snapshot, or empty after a batch push took it.
  internal::SharedCell<const TracerData> data_latest;

 private:
  internal::SharedCell<const TrackedStates> tracked_;
  // Appended on the source's transition thread, taken whole by a push or a
  // mutation answer: a lock held for a push_back or a swap.
  std::mutex queue_mu_;
  std::vector<TracerMutation> data_queue_;  // guarded by queue_mu_
};

}  // namespace morvex::rpc
