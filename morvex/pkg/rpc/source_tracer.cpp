#include "morvex/pkg/rpc/source_tracer.h"

#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::rpc {

void PushWake::Raise() {
  // Already raised and not yet seen by the pusher: nothing to add. The
  // snapshot written before this call is under the tracer's lock, which the
  // pusher takes after clearing `pending`, so a stale true here still means
  // the pusher reads this transition's snapshot.
  if (pending.load(std::memory_order_relaxed)) return;
  if (pending.exchange(true)) return;
  // A holder wakes the pusher itself if its answer did not carry this.
  if (holds.load() > 0) return;
  // `pending` and `waiting` are both sequentially consistent: either this
  // sees the pusher waiting, or the pusher sees `pending` before it sleeps.
  if (!waiting.load()) return;
  { std::lock_guard lock(mu); }  // the pusher is inside its wait, not between check and sleep
  cv.notify_one();
}

void PushWake::WakeAll() {
  { std::lock_guard lock(mu); }
  cv.notify_all();
}

SourceTracer::SourceTracer(std::string tracer_id, std::shared_ptr<SourceConfig> source_config)
    : config(source_config ? std::move(source_config) : std::make_shared<SourceConfig>()) {
  id = std::move(tracer_id);
  // A placeholder until "Hello" seeds the snapshot the client starts from.
  latest_.QueueTick = 1;
  latest_.Checksum = 1;
}

void SourceTracer::CalcTrackedStates(const machine::S& names) {
  auto tracked = std::make_shared<const TrackedStates>(rpc::CalcTrackedStates(
      names, *config->SyncAllowedStates.load(), *config->SyncSkippedStates.load()));
  std::lock_guard lock(mu_);
  tracked_ = std::move(tracked);
}

std::shared_ptr<const TrackedStates> SourceTracer::Tracked() const {
  std::lock_guard lock(mu_);
  return tracked_;
}

TracerData SourceTracer::SnapshotOf(const machine::Time& clock, uint64_t queue_tick,
                                    uint32_t mach_tick) const {
  return Snapshot(clock, queue_tick, mach_tick, Tracked(), config->SyncSchema.load(),
                  config->SyncShallowClocks.load());
}

void SourceTracer::TransitionEnd(const std::shared_ptr<machine::Transition>& tx) {
  if (!active.load(std::memory_order_acquire) || tx == nullptr || tx->mach_api == nullptr) return;
  machine::Api& source = *tx->mach_api;
  // The transition's own clock is read in place; only a transition without
  // one costs a copy of the source's.
  machine::Time copied;
  if (tx->time_after.empty()) copied = source.Time();
  const machine::Time& clock = tx->time_after.empty() ? copied : tx->time_after;
  uint64_t queue_tick = source.QueueTick();
  uint32_t mach_tick = source.MachineTick();
  bool sync_schema = config->SyncSchema.load();
  bool shallow = config->SyncShallowClocks.load();
  bool batch = config->SyncMutations.load() && tx->mutation;
  std::vector<int> called;
  std::unique_lock lock(mu_);
  if (!tracked_) {
    lock.unlock();
    CalcTrackedStates(source.StateNames());
    lock.lock();
  }
  SnapshotInto(latest_, clock, queue_tick, mach_tick, tracked_, sync_schema, shallow);
  has_latest_ = true;
  // The queue entry is added with the snapshot, under the same lock:
  // whoever sees the snapshot finds its entry.
  if (batch) {
    const std::vector<int>& idxs = latest_.TrackedIdxs();
    for (int position : tx->mutation->called) {
      if (std::find(idxs.begin(), idxs.end(), position) != idxs.end()) called.push_back(position);
    }
    data_queue_.push_back(TracerMutation{tx->mutation->type.value, std::move(called), latest_});
  }
}

void SourceTracer::AppendMutation(int64_t type, std::vector<int> called, TracerData data) {
  TracerMutation entry{type, std::move(called), std::move(data)};
  std::lock_guard lock(mu_);
  data_queue_.push_back(std::move(entry));
}

std::vector<TracerMutation> SourceTracer::TakeQueue(bool clear_latest) {
  std::vector<TracerMutation> taken;
  std::lock_guard lock(mu_);
  taken.swap(data_queue_);
  if (clear_latest) has_latest_ = false;
  return taken;
}

bool SourceTracer::Latest(TracerData& out) const {
  std::lock_guard lock(mu_);
  if (!has_latest_) return false;
  out.MTrackedTimeSum = latest_.MTrackedTimeSum;
  out.MTime.assign(latest_.MTime.begin(), latest_.MTime.end());
  out.QueueTick = latest_.QueueTick;
  out.MachTick = latest_.MachTick;
  out.Checksum = latest_.Checksum;
  if (out.Tracked != latest_.Tracked) out.Tracked = latest_.Tracked;
  return true;
}

bool SourceTracer::HasNews(const TracerData& pushed, bool batch) const {
  std::lock_guard lock(mu_);
  if (batch) return !data_queue_.empty();
  return has_latest_ && (latest_.MTrackedTimeSum != pushed.MTrackedTimeSum ||
                         latest_.QueueTick != pushed.QueueTick);
}

void SourceTracer::SetLatest(const TracerData& data) {
  std::lock_guard lock(mu_);
  latest_ = data;
  has_latest_ = true;
}

}  // namespace morvex::rpc
