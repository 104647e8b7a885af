#include "morvex/pkg/rpc/source_tracer.h"

#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::rpc {

SourceTracer::SourceTracer(std::string tracer_id, std::shared_ptr<SourceConfig> source_config)
    : config(source_config ? std::move(source_config) : std::make_shared<SourceConfig>()) {
  id = std::move(tracer_id);
  // A placeholder until "Hello" seeds the snapshot the client starts from.
  auto placeholder = std::make_shared<TracerData>();
  placeholder->QueueTick = 1;
  placeholder->Checksum = 1;
  data_latest.store(std::move(placeholder));
}

void SourceTracer::CalcTrackedStates(const machine::S& names) {
  tracked_.store(std::make_shared<const TrackedStates>(rpc::CalcTrackedStates(
      names, *config->SyncAllowedStates.load(), *config->SyncSkippedStates.load())));
}

TracerData SourceTracer::SnapshotOf(const machine::Time& clock, uint64_t queue_tick,
                                    uint32_t mach_tick) const {
  return Snapshot(clock, queue_tick, mach_tick, Tracked(), config->SyncSchema.load(),
                  config->SyncShallowClocks.load());
}

void SourceTracer::TransitionEnd(const std::shared_ptr<machine::Transition>& tx) {
  if (!active.load(std::memory_order_acquire) || tx == nullptr || tx->mach_api == nullptr) return;
  machine::Api& source = *tx->mach_api;
  std::shared_ptr<const TrackedStates> tracked = Tracked();
  if (!tracked) {
    CalcTrackedStates(source.StateNames());
    tracked = Tracked();
  }
  // The transition's own clock is read in place; only a transition without
  // one costs a copy of the source's.
  machine::Time copied;
  if (tx->time_after.empty()) copied = source.Time();
  const machine::Time& clock = tx->time_after.empty() ? copied : tx->time_after;
  auto data = std::make_shared<const TracerData>(
      Snapshot(clock, source.QueueTick(), source.MachineTick(), std::move(tracked),
               config->SyncSchema.load(), config->SyncShallowClocks.load()));
  // The queue entry goes first: whoever sees the snapshot finds its entry.
  if (config->SyncMutations.load() && tx->mutation) {
    std::vector<int> called;
    const std::vector<int>& idxs = data->TrackedIdxs();
    for (int position : tx->mutation->called) {
      if (std::find(idxs.begin(), idxs.end(), position) != idxs.end()) called.push_back(position);
    }
    AppendMutation(tx->mutation->type.value, std::move(called), *data);
  }
  data_latest.store(data, std::memory_order_release);
}

void SourceTracer::AppendMutation(int64_t type, std::vector<int> called, TracerData data) {
  TracerMutation entry{type, std::move(called), std::move(data)};
  std::lock_guard lock(queue_mu_);
  data_queue_.push_back(std::move(entry));
}

std::vector<TracerMutation> SourceTracer::TakeQueue() {
  std::vector<TracerMutation> taken;
  std::lock_guard lock(queue_mu_);
  taken.swap(data_queue_);
  return taken;
}

}  // namespace morvex::rpc
