#include "morvex/pkg/rpc/update.h"

#include <unordered_set>

namespace morvex::rpc {

uint16_t Checksum(uint32_t mach_tick, uint64_t queue_tick, uint64_t sum) {
  // The divisor of the machine tick is 65535, not 65536: both ends agree.
  uint64_t total = static_cast<uint64_t>(mach_tick % 65535) + queue_tick + sum;
  return static_cast<uint16_t>(total & 0xffff);
}

const std::vector<int>& TracerData::TrackedIdxs() const {
  static const std::vector<int> kNone;
  return Tracked ? Tracked->idxs : kNone;
}

TracerData Snapshot(const machine::Time& clock, uint64_t queue_tick, uint32_t mach_tick,
                    const machine::S& tracked, const std::vector<int>& tracked_idxs,
                    bool sync_schema, bool shallow) {
  return Snapshot(clock, queue_tick, mach_tick,
                  std::make_shared<const TrackedStates>(TrackedStates{tracked, tracked_idxs}),
                  sync_schema, shallow);
}

TracerData Snapshot(const machine::Time& clock, uint64_t queue_tick, uint32_t mach_tick,
                    std::shared_ptr<const TrackedStates> tracked, bool sync_schema, bool shallow) {
  TracerData data;
  SnapshotInto(data, clock, queue_tick, mach_tick, tracked, sync_schema, shallow);
  return data;
}

void SnapshotInto(TracerData& data, const machine::Time& clock, uint64_t queue_tick,
                  uint32_t mach_tick, const std::shared_ptr<const TrackedStates>& tracked,
                  bool sync_schema, bool shallow) {
  data.QueueTick = queue_tick;
  data.MachTick = mach_tick;
  if (data.Tracked != tracked) data.Tracked = tracked;
  const std::vector<int>& tracked_idxs = data.TrackedIdxs();
  auto tick_at = [&](int position) -> uint64_t {
    return position >= 0 && static_cast<size_t>(position) < clock.size() ? clock[position] : 0;
  };
  // Assigning and resizing keep the vector's storage: a snapshot taken
  // again into the same record allocates nothing.
  uint64_t sum = 0;
  if (sync_schema) {
    data.MTime.assign(clock.begin(), clock.end());
    if (shallow) {
      for (uint64_t& value : data.MTime) value = value % 2;
      // S counts the active tracked states.
      for (int position : tracked_idxs) sum += tick_at(position) % 2;
    } else if (tracked_idxs.empty()) {
      sum = clock.Sum();
    } else {
      for (int position : tracked_idxs) sum += tick_at(position);
    }
  } else {
    // One pass: the tracked ticks (0/1 when shallow) and their sum.
    data.MTime.resize(tracked_idxs.size());
    for (size_t i = 0; i < tracked_idxs.size(); ++i) {
      uint64_t tick = tick_at(tracked_idxs[i]);
      if (shallow) tick %= 2;
      data.MTime[i] = tick;
      sum += tick;
    }
    if (!shallow && tracked_idxs.empty()) sum = clock.Sum();
  }
  data.MTrackedTimeSum = sum;
  data.Checksum = Checksum(mach_tick, queue_tick, sum);
}

TrackedStates CalcTrackedStates(const machine::S& names, const machine::S& allowed,
                                const machine::S& skipped) {
  std::unordered_set<std::string> allow(allowed.begin(), allowed.end());
  std::unordered_set<std::string> skip(skipped.begin(), skipped.end());
  TrackedStates tracked;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!allow.empty() && allow.count(names[i]) == 0) continue;
    if (skip.count(names[i]) != 0) continue;
    tracked.names.push_back(names[i]);
    tracked.idxs.push_back(static_cast<int>(i));
  }
  return tracked;
}

namespace {

// Walks the newest snapshot's tracked states with their position p and
// calls `visit(p, newest value, last value or none)`.
template <typename Visit>
void WalkTracked(bool sync_schema, const TracerData& newest, const TracerData& last,
                 Visit&& visit) {
  const std::vector<int>& idxs = newest.TrackedIdxs();
  for (size_t i = 0; i < idxs.size(); ++i) {
    int position = sync_schema ? idxs[i] : static_cast<int>(i);
    if (position < 0 || static_cast<size_t>(position) >= newest.MTime.size()) continue;
    if (static_cast<size_t>(position) >= kMaxServedStates) continue;
    uint64_t value = newest.MTime[position];
    bool has_last = static_cast<size_t>(position) < last.MTime.size();
    visit(static_cast<uint16_t>(position), value,
          has_last ? std::optional<uint64_t>(last.MTime[position]) : std::nullopt);
  }
}

}  // namespace

UpdateEntries GenDeepUpdate(bool sync_schema, const TracerData& newest, const TracerData& last) {
  UpdateEntries entries;
  WalkTracked(sync_schema, newest, last,
              [&](uint16_t position, uint64_t value, std::optional<uint64_t> before) {
                if (before) {
                  if (value == *before) return;
                  entries.indexes.push_back(position);
                  entries.ticks.push_back(static_cast<uint32_t>(value - *before));
                } else if (value != 0) {
                  entries.indexes.push_back(position);
                  entries.ticks.push_back(static_cast<uint32_t>(value));
                }
              });
  return entries;
}

UpdateEntries GenShallowUpdate(bool sync_schema, const TracerData& newest, const TracerData& last) {
  UpdateEntries entries;
  WalkTracked(sync_schema, newest, last,
              [&](uint16_t position, uint64_t value, std::optional<uint64_t> before) {
                if (before) {
                  if (value % 2 == *before % 2) return;
                  entries.indexes.push_back(position);
                  entries.ticks.push_back(1);
                } else if (value != 0) {
                  entries.indexes.push_back(position);
                  entries.ticks.push_back(static_cast<uint32_t>(value % 2));
                }
              });
  return entries;
}

MsgSrvUpdate CalcUpdate(bool sync_schema, const TracerData& newest, const TracerData& last,
                        bool shallow) {
  UpdateEntries entries = shallow ? GenShallowUpdate(sync_schema, newest, last)
                                  : GenDeepUpdate(sync_schema, newest, last);
  MsgSrvUpdate update;
  update.Indexes = std::move(entries.indexes);
  update.Ticks = std::move(entries.ticks);
  update.QueueTick = static_cast<uint16_t>(newest.QueueTick - last.QueueTick);
  update.MachTick = static_cast<uint8_t>(newest.MachTick - last.MachTick);
  update.Checksum = newest.Checksum;
  return update;
}

MsgSrvUpdateMuts CalcUpdateMutations(bool sync_schema, const std::vector<TracerMutation>& queue,
                                     const TracerData& last) {
  MsgSrvUpdateMuts batch;
  const TracerData* previous = &last;
  for (const TracerMutation& entry : queue) {
    batch.MutationType.push_back(entry.MutType);
    std::vector<uint16_t> called;
    for (int position : entry.CalledIdxs) {
      if (position >= 0 && static_cast<size_t>(position) < kMaxServedStates) {
        called.push_back(static_cast<uint16_t>(position));
      }
    }
    batch.CalledStates.push_back(std::move(called));
    batch.Updates.push_back(CalcUpdate(sync_schema, entry.Data, *previous, false));
    previous = &entry.Data;
  }
  return batch;
}

std::optional<ClockState> ApplyUpdate(const ClockState& have, const MsgSrvUpdate& update,
                                      bool shallow, const std::vector<int>& tracked_idxs) {
  ClockState next = have;
  size_t count = std::min(update.Indexes.size(), update.Ticks.size());
  for (size_t i = 0; i < count; ++i) {
    size_t position = update.Indexes[i];
    if (position >= next.time.size()) continue;
    next.time[position] += update.Ticks[i];
  }
  next.queue_tick = have.queue_tick + update.QueueTick;
  next.mach_tick = have.mach_tick + update.MachTick;
  uint64_t sum = 0;
  if (shallow) {
    for (int position : tracked_idxs) {
      if (position >= 0 && static_cast<size_t>(position) < next.time.size()) {
        sum += next.time[position] % 2;
      }
    }
  } else {
    sum = next.time.Sum();
  }
  if (Checksum(next.mach_tick, next.queue_tick, sum) != update.Checksum) return std::nullopt;
  return next;
}

}  // namespace morvex::rpc
