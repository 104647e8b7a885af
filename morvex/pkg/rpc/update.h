#pragma once
// Clock snapshots of a served machine and the clock updates built from them:
// the deep form (tick deltas), the shallow form (activity flips), the batch
// form (one update per source transition), the checksum both ends compute,
// and the receiver's application of an update.
//
//   TracerData last = Snapshot(...), newest = Snapshot(...);
//   MsgSrvUpdate update = CalcUpdate(/*sync_schema=*/true, newest, last, /*shallow=*/false);
//   std::optional<ClockState> next = ApplyUpdate(mine, update, {});
//
// The checksum is (machine tick mod 65535 + queue tick + S) mod 65536, S
// being the sum of the tracked values (in the shallow form the number of
// active tracked states). Positions travel as 16-bit numbers, so a served
// machine has at most kMaxServedStates states.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/time.h"
#include "morvex/pkg/rpc/protocol.h"

namespace morvex::rpc {

// Positions of updates are unsigned 16-bit numbers.
inline constexpr size_t kMaxServedStates = 65536;

uint16_t Checksum(uint32_t mach_tick, uint64_t queue_tick, uint64_t sum);

// The tracked states: `names`, only those in `allowed` when it is not empty,
// less those in `skipped`; with each one's position in `names`.
struct TrackedStates {
  machine::S names;
  std::vector<int> idxs;
};
TrackedStates CalcTrackedStates(const machine::S& names, const machine::S& allowed,
                                const machine::S& skipped);

// One snapshot of the source machine.
struct TracerData {
  uint64_t MTrackedTimeSum = 0;  // S
  machine::Time MTime;  // full clock with schema sync, else tracked ticks; 0/1 when shallow
  uint64_t QueueTick = 0;
  uint32_t MachTick = 0;
  uint16_t Checksum = 0;
  // The tracked states at the time of the snapshot, shared by every
  // snapshot of one computation (never copied per transition).
  std::shared_ptr<const TrackedStates> Tracked;
  const std::vector<int>& TrackedIdxs() const;
};

// One source transition of the batch form.
struct TracerMutation {
  int64_t MutType = 0;
  std::vector<int> CalledIdxs;
  TracerData Data;
};

// Takes a snapshot of `clock` (the source's full clock, in its state order)
// for the tracked positions.
TracerData Snapshot(const machine::Time& clock, uint64_t queue_tick, uint32_t mach_tick,
                    std::shared_ptr<const TrackedStates> tracked, bool sync_schema, bool shallow);
// Snapshot written over `data`, reusing its storage.
void SnapshotInto(TracerData& data, const machine::Time& clock, uint64_t queue_tick,
                  uint32_t mach_tick, const std::shared_ptr<const TrackedStates>& tracked,
                  bool sync_schema, bool shallow);
TracerData Snapshot(const machine::Time& clock, uint64_t queue_tick, uint32_t mach_tick,
                    const machine::S& tracked, const std::vector<int>& tracked_idxs,
                    bool sync_schema, bool shallow);

struct UpdateEntries {
  std::vector<uint16_t> indexes;
  std::vector<uint32_t> ticks;
};
UpdateEntries GenDeepUpdate(bool sync_schema, const TracerData& newest, const TracerData& last);
UpdateEntries GenShallowUpdate(bool sync_schema, const TracerData& newest, const TracerData& last);
MsgSrvUpdate CalcUpdate(bool sync_schema, const TracerData& newest, const TracerData& last,
                        bool shallow);
MsgSrvUpdateMuts CalcUpdateMutations(bool sync_schema, const std::vector<TracerMutation>& queue,
                                     const TracerData& last);

// The receiver's clock.
struct ClockState {
  machine::Time time;
  uint64_t queue_tick = 0;
  uint32_t mach_tick = 0;
};
// The clock after `update`, or none when the checksum does not match.
// Positions outside the clock are skipped. With `shallow`, S counts the odd
// ticks at `tracked_idxs`; otherwise it sums every tick.
std::optional<ClockState> ApplyUpdate(const ClockState& have, const MsgSrvUpdate& update,
                                      bool shallow, const std::vector<int>& tracked_idxs);

}  // namespace morvex::rpc
