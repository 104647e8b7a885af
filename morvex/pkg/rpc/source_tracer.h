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
// The newest snapshot is written in place on the source's transition
// thread, under a short lock that also guards the tracked states and the
// batch queue: a transition takes that one lock and allocates nothing in the
// default form. Pushes and mutation answers copy the snapshot out.
#include <atomic>
#include <condition_variable>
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

// Wakes a pusher after source transitions. A transition pays one relaxed
// load when a wake-up is already pending, else one exchange; the pusher's
// lock is taken only when the pusher is waiting for a transition, so once
// per wait at most.
struct PushWake {
  // Marks a change and wakes a waiting pusher (not while held).
  void Raise();
  // Wakes the pusher whatever it waits for (stop, dispose).
  void WakeAll();
  // Held through a mutation call whose answer carries the update: its
  // transitions mark the change without waking the pusher, which would
  // cost the answer a system call and a woken thread. Release clears the
  // mark and raises it again when `news` tells of a change the answer did
  // not carry (a transition made meanwhile by someone else); a transition
  // after the check raises it itself.
  void Hold() { holds.fetch_add(1); }
  template <typename News>
  void Release(News news) {
    holds.fetch_sub(1);
    pending.store(false);
    if (news()) Raise();
  }

  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> pending{false};  // a transition since the pusher last looked
  std::atomic<bool> waiting{false};  // the pusher waits for a transition (set under mu)
  std::atomic<int> holds{0};         // mutation calls under way (Hold)
};

class SourceTracer : public machine::TracerNoOp {
 public:
  SourceTracer(std::string tracer_id, std::shared_ptr<SourceConfig> config);

  // Computes the tracked states from the source's state names.
  void CalcTrackedStates(const machine::S& names);
  std::shared_ptr<const TrackedStates> Tracked() const;
  // TransitionEnd alone, reading the mutation and the ticks after: the
  // source keeps its fast paths.
  machine::TracerUses Uses() const override {
    return {.queue = false, .phases = false, .lists = false};
  }
  // Takes a snapshot after every transition while active.
  void TransitionEnd(const std::shared_ptr<machine::Transition>& tx) override;
  // A snapshot of `clock` in the form the client asked for.
  TracerData SnapshotOf(const machine::Time& clock, uint64_t queue_tick, uint32_t mach_tick) const;
  void AppendMutation(int64_t type, std::vector<int> called, TracerData data);
  // The whole batch queue, leaving it empty; with `clear_latest` the newest
  // snapshot goes too, in the same step.
  std::vector<TracerMutation> TakeQueue(bool clear_latest = false);

  // Copies the newest snapshot into `out` (reusing its storage); false when
  // a batch push took it.
  bool Latest(TracerData& out) const;
  void SetLatest(const TracerData& data);
  // Whether a push would have something beyond `pushed` to send: batch
  // entries, or a newest snapshot with another tracked sum or queue tick.
  bool HasNews(const TracerData& pushed, bool batch) const;

  std::shared_ptr<SourceConfig> config;
  std::atomic<bool> active{false};

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const TrackedStates> tracked_;  // guarded by mu_
  TracerData latest_;                             // guarded by mu_
  bool has_latest_ = true;                        // guarded by mu_
  // Appended on the source's transition thread, taken whole by a push or a
  // mutation answer.
  std::vector<TracerMutation> data_queue_;  // guarded by mu_
};

}  // namespace morvex::rpc
