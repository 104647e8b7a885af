#include "morvex/pkg/history/memory.h"

#include <mutex>

#include "base/format/format.h"
#include "base/sync/held_by.h"
#include "base/timex/fast_clock.h"
#include "morvex/pkg/helpers/disposal.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::history {

namespace memory_detail {

// A record's wall time, from the fast clock: a system clock read costs a
// sixth of a record.
WallTime Now() { return base::FastSystemNow(); }

std::shared_ptr<const TransitionRecord> MakeTransitionRecord(const machine::Transition& tx,
                                                             const BaseConfig& cfg,
                                                             machine::Api& mach) {
  auto record = std::make_shared<TransitionRecord>();
  const machine::Mutation& mutation = *tx.mutation;
  record->TransitionId = tx.id;
  // The called states as tracked indexes, -1 for an untracked one.
  machine::S names = mach.StateNames();
  record->Called.reserve(mutation.called.size());
  for (int index : mutation.called) {
    // Not `cond ? names[index] : ""`: that makes a temporary string, and
    // the view would outlive it.
    std::string_view name;
    if (index >= 0 && static_cast<size_t>(index) < names.size()) name = names[index];
    record->Called.push_back(name.empty() ? -1 : TrackedIndex(cfg.TrackedStates, name));
  }
  record->IsAuto = mutation.is_auto;
  record->IsCheck = mutation.is_check;
  record->IsAccepted = tx.is_accepted.load();
  record->IsBroken = tx.is_broken.load();
  record->QueueLen = tx.queue_len;
  record->QueuedAt = mutation.queue_tick;
  // Asked of the logger in place: a copy of its mapper would be taken even
  // when there is none.
  std::optional<std::map<std::string, std::string>> arguments;
  if (mach.SemLogger().MapArgs(mutation.args, arguments) && arguments) {
    record->Arguments = std::move(*arguments);
  }
  if (mutation.source != nullptr) {
    record->SourceTx = mutation.source->tx_id;
    record->SourceMach = mutation.source->mach_id;
  }
  if (mutation.queue_tick != 0) record->ExecutedAt = mach.QueueTick();
  return record;
}

// Asks for the lines of the record at `head` (the next to be refilled)
// and for the lines its tick lists point to, and for the record after it,
// whose tick lists are asked for at the next call. Always inlined: out of
// line, the compiler finds that it changes nothing and drops the call.
[[gnu::always_inline]] inline void PrefetchSlots(
    const std::vector<std::shared_ptr<const MemoryRecord>>& ring, size_t head) {
  const MemoryRecord* next = ring[head].get();
  if (next != nullptr) {
    __builtin_prefetch(next->Time.MTimeTracked.data(), 1);
    __builtin_prefetch(next->Time.MTimeTrackedDiff.data(), 1);
  }
  size_t after = head + 1 == ring.size() ? 0 : head + 1;
  const auto* line = reinterpret_cast<const char*>(ring[after].get());
  if (line == nullptr) return;
  // The shared count sits just before the record (make_shared's block).
  for (size_t offset = 0; offset < sizeof(MemoryRecord) + 64; offset += 64) {
    __builtin_prefetch(line - 16 + offset, 1);
  }
}

}  // namespace memory_detail

Memory::Memory(Passkey, base::Context ctx, std::weak_ptr<machine::Api> mach, BaseConfig cfg,
               OnErr on_err, std::vector<int> tracked_idxs)
    : BaseMemory(std::move(ctx), std::move(mach), std::move(cfg)),
      on_err_(std::move(on_err)),
      tracked_idxs_(std::move(tracked_idxs)) {}

base::Result<std::shared_ptr<Memory>> NewMemory(base::Context ctx,
                                                std::optional<history::MachineRecord> record,
                                                const std::shared_ptr<machine::Api>& mach,
                                                BaseConfig cfg, OnErr on_err) {
  // The configuration as kept: the default limit, the tracked list parsed.
  if (cfg.MaxRecords < 1) cfg.MaxRecords = kDefaultMaxRecords;
  cfg.TrackedStates = mach->ParseStates(TrackedCandidates(cfg));
  if (cfg.TrackedStates.empty()) {
    return base::Errorf("%w: no states to track", machine::ErrStateMissing);
  }
  std::vector<int> tracked_idxs = mach->Index(cfg.TrackedStates);
  Selection selection(cfg, *mach);
  auto mem = std::make_shared<Memory>(Memory::Passkey{}, std::move(ctx), mach, std::move(cfg),
                                      std::move(on_err), std::move(tracked_idxs));
  mem->selection_.emplace(std::move(selection));
  auto tracer = std::make_shared<MemoryTracer>(mem, kMemoryTracerPrefix);
  mem->tracer_ = tracer;
  mem->tracer_id_ = tracer->TracerId();
  if (record) mem->mach_rec_ = std::move(*record);
  tracer->MachineInit(*mach);

  // The machine's disposal disposes the history.
  std::weak_ptr<Memory> weak = mem;
  helpers::DisposeBind(*mach, [weak](const std::string&, const base::Context&) {
    std::shared_ptr<Memory> held = weak.lock();
    if (held == nullptr) return;
    if (base::Error err = held->Dispose()) held->on_err_(err);
  });
  base::Result<std::string> bound = mach->BindTracer(std::move(tracer));
  if (!bound.ok()) mem->on_err_(bound.error());
  return mem;
}

void Memory::Init(machine::Api& machine) {
  WallTime now = memory_detail::Now();
  std::lock_guard lock(mx_);
  if (!mach_rec_)
    mach_rec_ = history::MachineRecord{.MachId = machine.Id(), .FirstTracking = now, .NextId = 1};
  mach_rec_->MTime = machine.Time();
  mach_rec_->MTimeSum = mach_rec_->MTime.Sum();
  mach_rec_->MachTick = machine.MachineTick();
  mach_rec_->LastTracking = now;
  mach_rec_->LastSync = now;
  if (Cfg().StoreSchema) {
    mach_rec_->Schema = machine.Schema();
    mach_rec_->StateNames = machine.StateNames();
  }
}

void Memory::SchemaChanged(machine::Api& machine) {
  if (!Cfg().StoreSchema) return;
  machine::Schema schema = machine.Schema();
  machine::S names = machine.StateNames();
  std::lock_guard lock(mx_);
  if (!mach_rec_) return;
  mach_rec_->Schema = std::move(schema);
  mach_rec_->StateNames = std::move(names);
}

// Out of line: the ring fills once, and a reader rarely holds the oldest
// record, so the inlined path of NextSlot stays short.
[[gnu::noinline]] MemoryRecord& Memory::FreshSlot(std::shared_ptr<const MemoryRecord>& slot) {
  auto record = std::make_shared<MemoryRecord>();
  MemoryRecord& fresh = *record;
  slot = std::move(record);
  return fresh;
}

inline MemoryRecord& Memory::NextSlot() {
  if (ring_.size() < static_cast<size_t>(Cfg().MaxRecords)) return FreshSlot(ring_.emplace_back());
  std::shared_ptr<const MemoryRecord>& slot = ring_[ring_head_];
  if (++ring_head_ == ring_.size()) ring_head_ = 0;
  // Made as a MemoryRecord (FreshSlot): the const goes only with the
  // list's view, so a record nobody else holds may be refilled in place.
  if (!base::HeldBy(slot, 1)) return FreshSlot(slot);
  return const_cast<MemoryRecord&>(*slot);
}

void Memory::Record(const machine::Transition& tx) {
  if (!selection_->Selected(tx)) return;
  const machine::Time& before = tx.time_before;
  const machine::Time& after = tx.time_after;
  uint64_t sum_after = 0;
  uint64_t sum_before = 0;
  for (uint64_t tick : after) sum_after += tick;
  for (uint64_t tick : before) sum_before += tick;
  machine::Api* mach = tx.mach_api;
  uint32_t mach_tick = mach != nullptr ? mach->MachineTick() : 0;
  WallTime now = memory_detail::Now();
  std::shared_ptr<const TransitionRecord> transition;
  if (Cfg().StoreTransitions && mach != nullptr) {
    transition = memory_detail::MakeTransitionRecord(tx, Cfg(), *mach);
  }

  std::lock_guard lock(mx_);
  // Unsigned: a smaller machine time wraps, as the sums do.
  uint64_t record_diff = ring_.empty() ? 0 : sum_after - newest_sum_;
  newest_sum_ = sum_after;
  MemoryRecord& record = NextSlot();
  TimeRecord& time = record.Time;
  time.MutType = tx.mutation->type;
  time.MTimeSum = sum_after;
  time.MTimeDiffSum = sum_after - sum_before;
  time.MTimeRecordDiffSum = record_diff;
  time.HTime = now;
  time.MachTick = mach_tick;
  // The tracked ticks after, and how much each grew.
  uint64_t tracked_sum_after = 0;
  uint64_t tracked_sum_before = 0;
  size_t tracked = tracked_idxs_.size();
  time.MTimeTracked.resize(tracked);
  time.MTimeTrackedDiff.resize(tracked);
  // A tracked state the ticks do not reach reads as tick 0 (unsigned, so
  // a negative index lies outside any time).
  auto tick = [](const machine::Time& ticks, int index) {
    return static_cast<size_t>(index) < ticks.size() ? ticks[static_cast<size_t>(index)]
                                                     : uint64_t{0};
  };
  for (size_t k = 0; k < tracked; ++k) {
    uint64_t tick_after = tick(after, tracked_idxs_[k]);
    uint64_t tick_before = tick(before, tracked_idxs_[k]);
    time.MTimeTracked[k] = tick_after;
    time.MTimeTrackedDiff[k] = tick_after > tick_before ? tick_after - tick_before : 0;
    tracked_sum_after += tick_after;
    tracked_sum_before += tick_before;
  }
  time.MTimeTrackedSum = tracked_sum_after;
  time.MTimeTrackedDiffSum = tracked_sum_after - tracked_sum_before;
  record.Transition = std::move(transition);
  if (mach_rec_) {
    mach_rec_->MTime = after;
    mach_rec_->MTimeSum = sum_after;
    mach_rec_->LastSync = now;
    mach_rec_->MachTick = mach_tick;
    mach_rec_->NextId += 1;
  }
  // The record the next transition refills lies a ring's length back, out
  // of the caches: ask for its lines now, and for those of its tick lists,
  // which its own lines point to, once those are in (the transition after).
  if (ring_.size() == static_cast<size_t>(Cfg().MaxRecords)) {
    memory_detail::PrefetchSlots(ring_, ring_head_);
  }
}

std::optional<history::MachineRecord> Memory::MachineRecord() const {
  std::lock_guard lock(mx_);
  return mach_rec_;
}

base::Error Memory::Dispose() {
  base::Error err;
  if (std::shared_ptr<machine::Api> mach = Machine()) err = mach->DetachTracer(tracer_id_);
  std::lock_guard lock(mx_);
  ring_.clear();
  ring_head_ = 0;
  return err;
}

Records Memory::Export() const {
  std::lock_guard lock(mx_);
  // Oldest first: from the head to the end, then the slots before it.
  Records out;
  out.reserve(ring_.size());
  auto head = ring_.begin() + static_cast<std::ptrdiff_t>(ring_head_);
  out.insert(out.end(), head, ring_.end());
  out.insert(out.end(), ring_.begin(), head);
  return out;
}

base::Result<Records> Memory::Match(const base::Context& ctx, const Matcher& matcher) {
  Records records = Export();
  machine::TimeIndex now;
  if (std::shared_ptr<machine::Api> mach = Machine()) now = {mach->Time(), mach->StateNames()};
  std::vector<base::Error> ended;
  if (base::Error err = ctx.Err()) ended.push_back(err);
  if (base::Error err = Context().Err()) ended.push_back(err);
  if (!ended.empty()) return base::Join(std::move(ended));
  return matcher(now, records);
}

base::Result<Records> Memory::FindLatest(const base::Context& ctx, bool, int limit,
                                         const Query& query) {
  if (base::Error err = ValidateQuery(query)) return err;
  QueryIndexes lists = ResolveQuery(query);
  std::vector<int> start_idxs = Index(query.Start.MTimeStates);
  const ConditionTime& start = query.Start;
  const ConditionTime& end = query.End;
  auto within = [](uint64_t value, uint64_t low, uint64_t high) {
    return low == 0 || high == 0 || (value >= low && value <= high);
  };
  return Match(ctx, [&](const machine::TimeIndex&, const Records& records) {
    Records out;
    for (size_t i = records.size(); i-- > 0;) {
      if (ctx.Err()) return Records{};
      const TimeRecord& time = records[i]->Time;
      const TimeRecord* previous = i > 0 ? &records[i - 1]->Time : nullptr;
      if (!history::MatchStates(&time, previous, lists)) continue;
      // The ticks of the Start states, against both bounds.
      if (!start_idxs.empty()) {
        machine::Time ticks = time.MTimeTracked.Filter(start_idxs);
        auto any_at = [&](const machine::Time& bound, bool at_least) {
          size_t common = std::min(ticks.size(), bound.size());
          for (size_t k = 0; k < common; ++k) {
            if (at_least ? ticks[k] >= bound[k] : ticks[k] <= bound[k]) return true;
          }
          return false;
        };
        if (!any_at(start.MTime, true)) continue;
        if (!end.MTime.empty() && !any_at(end.MTime, false)) continue;
      }
      if (start.HTime != WallTime{} && end.HTime != WallTime{} &&
          (time.HTime < start.HTime || time.HTime > end.HTime)) {
        continue;
      }
      if (!within(time.MTimeSum, start.MTimeSum, end.MTimeSum) ||
          !within(time.MTimeTrackedSum, start.MTimeTrackedSum, end.MTimeTrackedSum) ||
          !within(time.MTimeDiffSum, start.MTimeDiff, end.MTimeDiff) ||
          !within(time.MTimeTrackedDiffSum, start.MTimeTrackedDiff, end.MTimeTrackedDiff) ||
          !within(time.MTimeRecordDiffSum, start.MTimeRecordDiff, end.MTimeRecordDiff) ||
          !within(time.MachTick, start.MachTick, end.MachTick)) {
        continue;
      }
      out.push_back(records[i]);
      if (limit > 0 && out.size() >= static_cast<size_t>(limit)) break;
    }
    return out;
  });
}

}  // namespace morvex::history
