/*
 * Checks the MessagePack encoding of the history records. Every record type is encoded and decoded
 * again and compared as a whole, then time records are written by hand, key by key, to show what
 * the decoder accepts and what it refuses. Missing and unknown keys are tolerated; malformed input
 * gives an error result.
 */
#include "morvex/pkg/history/records_codec.h"

#include <gtest/gtest.h>

#include "base/objstream/msgpack.h"

namespace morvex::history {
namespace records_codec_test {

// The values sit at the edges: a wall time before the epoch, the largest 64-bit id, a called index
// of -1, an argument without text. Whole records are compared, so a field left out of the encoding
// fails the test once it has a value other than its default.
TEST(HistoryRecordCodec, RoundTripsEveryRecord) {
  MachineRecord mach{.MachId = "m1",
                     .StateNames = {"A", "B"},
                     .Schema = {{"A", {.multi = true, .require = machine::S{"B"}}},
                                {"B", {.auto_ = true, .tags = std::vector<std::string>{"t"}}}},
                     .FirstTracking = WallTime(std::chrono::nanoseconds(-5)),
                     .LastTracking = WallTime(std::chrono::seconds(1700000000)),
                     .LastSync = WallTime(std::chrono::nanoseconds(1)),
                     .MTime = {1, 2},
                     .MTimeSum = 3,
                     .MachTick = 4,
                     .NextId = ~uint64_t{0}};
  EXPECT_EQ(MUST(DecodeMachineRecord(EncodeMachineRecord(mach))), mach);
  TimeRecord time{.MutType = machine::MutationType::kSet,
                  .MTimeSum = 10,
                  .MTimeTrackedSum = 3,
                  .MTimeDiffSum = 2,
                  .MTimeTrackedDiffSum = 1,
                  .MTimeRecordDiffSum = ~uint64_t{0},
                  .HTime = std::chrono::system_clock::now(),
                  .MTimeTracked = {1, 2},
                  .MTimeTrackedDiff = {0, 1},
                  .MachTick = 7};
  EXPECT_EQ(MUST(DecodeTimeRecord(EncodeTimeRecord(time))), time);
  TransitionRecord tx{.TransitionId = "abc",
                      .SourceTx = "s",
                      .SourceMach = "m0",
                      .IsAuto = true,
                      .IsAccepted = true,
                      .IsBroken = true,
                      .QueueLen = 65535,
                      .QueuedAt = 5,
                      .ExecutedAt = 6,
                      .Called = {0, -1, 3},
                      .Arguments = {{"a", "1"}, {"b", ""}}};
  EXPECT_EQ(MUST(DecodeTransitionRecord(EncodeTransitionRecord(tx))), tx);
  // The transition is optional and held by pointer, so it is compared through the pointer below;
  // comparing the pointers would fail for equal contents.
  MemoryRecord both{time, std::make_shared<TransitionRecord>(tx)};
  MemoryRecord back = MUST(DecodeMemoryRecord(EncodeMemoryRecord(both)));
  EXPECT_EQ(back.Time, time);
  ASSERT_TRUE(back.Transition);
  EXPECT_EQ(*back.Transition, tx);
  // A record without a transition comes back with a null pointer, not an empty transition.
  EXPECT_FALSE(MUST(DecodeMemoryRecord(EncodeMemoryRecord({time, nullptr}))).Transition);
}

TEST(HistoryRecordCodec, ReadsShortKeysAndSkipsUnknownOnes) {
  std::string bytes;
  base::MsgWriter out(bytes);
  out.MapHeader(3);
  out.Str("mts");
  out.Uint(9);
  // The unknown key carries an array and stands between two known ones. The decoder has to skip
  // the whole value, or it would not find mt2 after it.
  out.Str("zz");
  out.ArrayHeader(1);
  out.Str("ignored");
  out.Str("mt2");
  out.Uint(2);
  TimeRecord got = MUST(DecodeTimeRecord(bytes));
  EXPECT_EQ(got.MTimeSum, 9u);
  EXPECT_EQ(got.MachTick, 2u);
  // A key that is not there leaves its field at the default.
  EXPECT_TRUE(got.MTimeTracked.empty());
}

TEST(HistoryRecordCodec, RefusesBadInput) {
  // Builds the raw bytes of one case; the writer appends to the string it was given.
  auto with = [](const std::function<void(base::MsgWriter&)>& write) {
    std::string bytes;
    base::MsgWriter out(bytes);
    write(out);
    return bytes;
  };
  // A valid record as the base for two cases: one byte short, and followed by a second copy, which
  // must be refused even though the first part is complete.
  std::string good = EncodeTimeRecord({});
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"empty", ""},
           {"not a map", with([](base::MsgWriter& out) { out.ArrayHeader(0); })},
           {"truncated", good.substr(0, good.size() - 1)},
           {"trailing bytes", good + good},
           {"tick too wide", with([](base::MsgWriter& out) {
              out.MapHeader(1);
              out.Str("mt2");
              // Well-formed as a number, but 2^40 is beyond the range accepted for this key.
              out.Uint(uint64_t{1} << 40);
            })},
           {"negative tick", with([](base::MsgWriter& out) {
              out.MapHeader(1);
              out.Str("mtt");
              out.ArrayHeader(1);
              out.Int(-1);
            })},
           {"huge list", with([](base::MsgWriter& out) {
              out.MapHeader(1);
              out.Str("mtt");
              // Announces about a million elements and then ends. The announced count must not be
              // relied on before the bytes are there; the next case does the same with 1000.
              out.ArrayHeader(1u << 20);
            })},
           {"list longer than the bytes", with([](base::MsgWriter& out) {
              out.MapHeader(1);
              out.Str("mttd");
              out.ArrayHeader(1000);
            })},
       }) {
    SCOPED_TRACE(c.name);
    base::Result<TimeRecord> got = DecodeTimeRecord(c.bytes);
    ASSERT_FALSE(got.ok());
    // Each kind of failure is reported under one sentinel, whatever its message.
    EXPECT_TRUE(base::Is(got.error(), ErrRecordCodec)) << got.error().Message();
  }
  base::Result<TransitionRecord> bad_index = DecodeTransitionRecord(with([](base::MsgWriter& out) {
    out.MapHeader(1);
    out.Str("c");
    out.ArrayHeader(1);
    // -1 is the one negative index allowed, as the mark of an untracked state; anything below it
    // is refused.
    out.Int(-2);
  }));
  EXPECT_FALSE(bad_index.ok());
}

}  // namespace records_codec_test
}  // namespace morvex::history
