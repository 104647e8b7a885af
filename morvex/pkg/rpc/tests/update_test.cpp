#include "morvex/pkg/rpc/update.h"

#include <gtest/gtest.h>

namespace morvex::rpc {
namespace update_test {

using machine::S;
using machine::Time;

TracerData Data(Time values, uint64_t q, uint32_t m, std::vector<int> idxs, bool shallow = false) {
  S names;
  for (size_t i = 0; i < idxs.size(); ++i) names.push_back("S" + std::to_string(i));
  return Snapshot(values, q, m, names, idxs, /*sync_schema=*/true, shallow);
}

TEST(RpcUpdate, WorkedDeepUpdate) {
  TracerData last = Data({1, 2, 3}, 5, 2, {0, 1, 2});
  TracerData newest = Data({1, 3, 5}, 6, 2, {0, 1, 2});
  EXPECT_EQ(last.Checksum, 13);
  MsgSrvUpdate update = CalcUpdate(true, newest, last, false);
  EXPECT_EQ(
      update,
      (MsgSrvUpdate{
          .Indexes = {1, 2}, .Ticks = {1, 2}, .QueueTick = 1, .MachTick = 0, .Checksum = 17}));
  std::optional<ClockState> applied = ApplyUpdate({Time{1, 2, 3}, 5, 2}, update, false, {});
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->time, (Time{1, 3, 5}));
  EXPECT_EQ(applied->queue_tick, 6u);
}

TEST(RpcUpdate, WorkedShallowUpdate) {
  TracerData last = Data({1, 2, 3}, 5, 2, {0, 1, 2}, true);
  TracerData newest = Data({1, 3, 5}, 6, 2, {0, 1, 2}, true);
  MsgSrvUpdate update = CalcUpdate(true, newest, last, true);
  EXPECT_EQ(update.Indexes, (std::vector<uint16_t>{1}));
  EXPECT_EQ(update.Ticks, (std::vector<uint32_t>{1}));
  EXPECT_EQ(update.Checksum, 11);
  std::optional<ClockState> applied = ApplyUpdate({Time{1, 2, 3}, 5, 2}, update, true, {0, 1, 2});
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->time, (Time{1, 3, 3}));
}

TEST(RpcUpdate, ChecksumTable) {
  struct Case {
    uint32_t m;
    uint64_t q;
    uint64_t sum;
    uint16_t want;
  };
  for (const Case& c : {Case{2, 5, 6, 13}, Case{2, 6, 9, 17}, Case{70000, 65540, 10, 4479},
                        Case{65535, 0, 0, 0}, Case{0, 65536, 1, 1}}) {
    EXPECT_EQ(Checksum(c.m, c.q, c.sum), c.want) << c.m << " " << c.q << " " << c.sum;
  }
}

TEST(RpcUpdate, ShallowSkipsASameParityChangeWhileDeepSendsTwo) {
  TracerData last = Data({1, 0}, 1, 0, {0, 1});
  TracerData newest = Data({3, 0}, 3, 0, {0, 1});
  EXPECT_TRUE(CalcUpdate(true, newest, last, true).Indexes.empty());
  MsgSrvUpdate deep = CalcUpdate(true, newest, last, false);
  EXPECT_EQ(deep.Indexes, (std::vector<uint16_t>{0}));
  EXPECT_EQ(deep.Ticks, (std::vector<uint32_t>{2}));
}

TEST(RpcUpdate, NoPreviousValuesSendsNonZeroValues) {
  TracerData last;
  TracerData newest = Data({0, 4, 1}, 3, 0, {0, 1, 2});
  MsgSrvUpdate deep = CalcUpdate(true, newest, last, false);
  EXPECT_EQ(deep.Indexes, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(deep.Ticks, (std::vector<uint32_t>{4, 1}));
  TracerData shallow_newest = Data({0, 4, 1}, 3, 0, {0, 1, 2}, true);
  MsgSrvUpdate shallow = CalcUpdate(true, shallow_newest, last, true);
  EXPECT_EQ(shallow.Indexes, (std::vector<uint16_t>{2}));
}

TEST(RpcUpdate, QueueTickGrowthWrapsAt16Bits) {
  TracerData last = Data({1}, 10, 0, {0});
  TracerData newest = Data({1}, 70010, 0, {0});
  EXPECT_EQ(CalcUpdate(true, newest, last, false).QueueTick, 4464);
}

TEST(RpcUpdate, WithoutSchemaSyncPositionsCountInTheTrackedList) {
  TrackedStates tracked = CalcTrackedStates(S{"A", "B", "C", "D"}, S{"B", "D"}, {});
  EXPECT_EQ(tracked.names, (S{"B", "D"}));
  EXPECT_EQ(tracked.idxs, (std::vector<int>{1, 3}));
  TracerData last = Snapshot({0, 0, 0, 0}, 1, 0, tracked.names, tracked.idxs, false, false);
  TracerData newest = Snapshot({1, 1, 1, 1}, 5, 0, tracked.names, tracked.idxs, false, false);
  EXPECT_EQ(newest.MTime, (Time{1, 1}));
  MsgSrvUpdate update = CalcUpdate(false, newest, last, false);
  EXPECT_EQ(update.Indexes, (std::vector<uint16_t>{0, 1}));
}

TEST(RpcUpdate, TrackedStatesTable) {
  struct Case {
    S allowed, skipped, want;
  };
  for (const Case& c : {Case{{}, {}, S{"A", "B", "C"}}, Case{S{"A", "B"}, S{"B"}, S{"A"}},
                        Case{S{"X", "C"}, {}, S{"C"}}, Case{{}, S{"A", "C"}, S{"B"}}}) {
    EXPECT_EQ(CalcTrackedStates(S{"A", "B", "C"}, c.allowed, c.skipped).names, c.want);
  }
}

TEST(RpcUpdate, ApplyTable) {
  // A position beyond the clock is skipped, the rest applied.
  MsgSrvUpdate beyond{.Indexes = {0, 9}, .Ticks = {1, 5}, .QueueTick = 1};
  beyond.Checksum = Checksum(0, 2, 2);
  std::optional<ClockState> applied = ApplyUpdate({Time{1}, 1, 0}, beyond, false, {});
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->time, (Time{2}));
  // A queue tick of 7 and a delta of 65535 give 65542.
  MsgSrvUpdate big{.QueueTick = 65535};
  big.Checksum = Checksum(0, 65542, 0);
  applied = ApplyUpdate({Time{0}, 7, 0}, big, false, {});
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->queue_tick, 65542u);
  // A wrong checksum applies nothing.
  EXPECT_FALSE(ApplyUpdate({Time{0}, 7, 0}, MsgSrvUpdate{.Checksum = 99}, false, {}).has_value());
  // Shallow: tracked A odd and B even sum to 1.
  MsgSrvUpdate shallow{.Checksum = Checksum(0, 1, 1)};
  EXPECT_TRUE(ApplyUpdate({Time{3, 2}, 1, 0}, shallow, true, {0, 1}).has_value());
}

TEST(RpcUpdate, BatchChainsEachEntryOnThePreviousOne) {
  TracerData last = Data({0, 0}, 1, 0, {0, 1});
  std::vector<TracerMutation> queue = {
      {0, {0}, Data({1, 0}, 2, 0, {0, 1})},
      {1, {0, 1}, Data({2, 0}, 3, 0, {0, 1})},
  };
  MsgSrvUpdateMuts batch = CalcUpdateMutations(true, queue, last);
  EXPECT_EQ(batch.MutationType, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(batch.CalledStates, (std::vector<std::vector<uint16_t>>{{0}, {0, 1}}));
  ASSERT_EQ(batch.Updates.size(), 2u);
  EXPECT_EQ(batch.Updates[1].Ticks, (std::vector<uint32_t>{1}));
  ClockState clock{Time{0, 0}, 1, 0};
  for (const MsgSrvUpdate& update : batch.Updates) {
    std::optional<ClockState> next = ApplyUpdate(clock, update, false, {});
    ASSERT_TRUE(next.has_value());
    clock = *next;
  }
  EXPECT_EQ(clock.time, (Time{2, 0}));
  EXPECT_EQ(clock.queue_tick, 3u);
}

}  // namespace update_test
}  // namespace morvex::rpc
