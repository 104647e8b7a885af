/*
 * Runs the in-memory history against a real machine. Mutations on the machine reach the history
 * through the tracer that NewMemory binds, which turns accepted transitions, and rejected ones if
 * asked, into records; the tests then read them back through Export, FindLatest and MachineRecord.
 * Records are read right after a mutation returns, so recording has to be finished by then.
 * Disposal can start from the history or from the machine, and the later tests follow what is
 * emptied, detached and freed in each case.
 */
#include "morvex/pkg/history/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <string_view>
#include <thread>
#include <vector>

#include "morvex/pkg/history/tests/history_fixture.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::history {
namespace memory_test {

using machine::S;

using testing::Errors;

std::shared_ptr<machine::Machine> NewMach() { return testing::NewHistoryMach("hist"); }

// Starts without a restored machine record, so record ids begin at 1. The callback made by Fn
// holds a bare pointer to the Errors object, which therefore must outlive any call the history
// makes to it.
std::shared_ptr<Memory> NewHist(const std::shared_ptr<machine::Machine>& mach, BaseConfig cfg,
                                Errors& errors) {
  return MUST(NewMemory(base::Background(), std::nullopt, mach, std::move(cfg), errors.Fn()));
}

TEST(HistoryMemory, RecordsTheClockAndTheTransition) {
  auto mach = NewMach();
  // Reports just the number of arguments. The mutations below pass none, hence the "0" expected in
  // the transition record.
  mach->SemLogger().SetArgsMapper([](const machine::A& args) -> std::map<std::string, std::string> {
    return {{"n", std::to_string(args.size())}};
  });
  Errors errors;
  auto hist =
      NewHist(mach, {.TrackedStates = {"B", "A", "Nope", "A"}, .StoreTransitions = true}, errors);
  // Nope is unknown to the machine and the second A is a duplicate; both are dropped and the given
  // order is kept. Every tracked vector below is therefore in the order B, A, not the machine's
  // own order.
  EXPECT_EQ(hist->Config().TrackedStates, (S{"B", "A"}));
  EXPECT_EQ(hist->Config().MaxRecords, 1000);
  EXPECT_TRUE(hist->Tracer()->TracerId().starts_with("history"));
  EXPECT_EQ(hist->Tracer()->TracerId().size(), 11u);
  std::optional<MachineRecord> first = hist->MachineRecord();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->MachId, "hist");
  // NextId is the id the next record will get: 1 before any record, and 4 after the three
  // mutations below.
  EXPECT_EQ(first->NextId, 1u);
  EXPECT_EQ(first->FirstTracking, first->LastTracking);

  // A and C each gain one tick. MTimeSum counts the whole machine and becomes 2, while the tracked
  // sum sees A alone and becomes 1.
  mach->Add(S{"A", "C"});
  mach->Add1("B");
  mach->Remove1("A");
  Records records = hist->Export();
  ASSERT_EQ(records.size(), 3u);
  const TimeRecord& add = records[0]->Time;
  EXPECT_EQ(add.MutType, machine::MutationType::kAdd);
  EXPECT_EQ(add.MTimeTracked, (machine::Time{0, 1}));
  EXPECT_EQ(add.MTimeTrackedDiff, (machine::Time{0, 1}));
  EXPECT_EQ(add.MTimeSum, 2u);
  EXPECT_EQ(add.MTimeDiffSum, 2u);
  EXPECT_EQ(add.MTimeTrackedSum, 1u);
  EXPECT_EQ(add.MTimeTrackedDiffSum, 1u);
  // The difference to the previous record, which is 0 here because there is none.
  EXPECT_EQ(add.MTimeRecordDiffSum, 0u);
  const TimeRecord& remove = records[2]->Time;
  EXPECT_EQ(remove.MutType, machine::MutationType::kRemove);
  // B has had one tick and A two, so A is inactive again. The machine sum went from 3 to 4 since
  // the record before, which gives the record difference of 1.
  EXPECT_EQ(remove.MTimeTracked, (machine::Time{1, 2}));
  EXPECT_EQ(remove.MTimeTrackedDiff, (machine::Time{0, 1}));
  EXPECT_EQ(remove.MTimeRecordDiffSum, 1u);
  EXPECT_LE(records[0]->Time.HTime, records[2]->Time.HTime);

  // The called states as tracked indexes: C is not tracked.
  ASSERT_TRUE(records[0]->Transition);
  const TransitionRecord& tx = *records[0]->Transition;
  EXPECT_EQ(tx.Called, (std::vector<int>{1, -1}));
  EXPECT_TRUE(tx.IsAccepted);
  EXPECT_FALSE(tx.IsAuto);
  EXPECT_EQ(tx.TransitionId.size(), 16u);
  EXPECT_EQ(tx.Arguments, (std::map<std::string, std::string>{{"n", "0"}}));
  EXPECT_TRUE(tx.SourceTx.empty());
  EXPECT_EQ(tx.TimeRecordId, 0u);

  std::optional<MachineRecord> now = hist->MachineRecord();
  EXPECT_EQ(now->NextId, 4u);
  // The machine record holds the time of all the machine's states, including C, and not just the
  // tracked ones.
  EXPECT_EQ(now->MTime, mach->Time());
  EXPECT_EQ(now->MTimeSum, mach->Time().Sum());
  EXPECT_EQ(now->FirstTracking, first->FirstTracking);
  // The schema is stored only with StoreSchema, which this configuration leaves off.
  EXPECT_TRUE(now->Schema.empty());
  mach->Dispose();
}

// A transition's arguments are mapped by the mapper the machine has when
// it is recorded (the default one from the start); with none they are an
// empty map.
TEST(HistoryMemory, ArgumentsFollowTheMachinesMapper) {
  auto mach = NewMach();
  Errors errors;
  auto hist = NewHist(mach, {.TrackedStates = {"A"}, .StoreTransitions = true}, errors);
  machine::A args{{"id", base::Any(7)}};
  mach->Add1("A", args);
  mach->SemLogger().SetArgsMapper([](const machine::A& args) -> std::map<std::string, std::string> {
    return {{"n", std::to_string(args.size())}};
  });
  mach->Remove1("A", args);
  mach->SemLogger().SetArgsMapper(nullptr);
  mach->Add1("A", args);
  Records records = hist->Export();
  ASSERT_EQ(records.size(), 3u);
  // One entry per mutation: the default mapper keeps the name and prints the value, the custom one
  // counts a single argument, and without a mapper nothing is left. Records already taken are not
  // mapped again when the mapper changes.
  std::vector<std::map<std::string, std::string>> want{{{"id", "7"}}, {{"n", "1"}}, {}};
  for (size_t k = 0; k < records.size(); ++k) {
    ASSERT_TRUE(records[k]->Transition) << k;
    EXPECT_EQ(records[k]->Transition->Arguments, want[k]) << k;
  }
  mach->Dispose();
}

// A record's wall time agrees with the system clock read around its
// transition, to a millisecond (it comes from the fast wall clock), and the
// machine record's times with the record's.
TEST(HistoryMemory, RecordTimesAgreeWithTheSystemClock) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  auto mach = NewMach();
  Errors errors;
  auto hist = NewHist(mach, {.TrackedStates = {"A"}}, errors);
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    system_clock::time_point before = system_clock::now();
    mach->Toggle1("A");
    system_clock::time_point after = system_clock::now();
    Records records = hist->Export();
    ASSERT_FALSE(records.empty());
    // Just the newest record is compared, since the two clock readings enclose this one toggle and
    // not the earlier ones.
    const WallTime taken = records.back()->Time.HTime;
    EXPECT_GE(taken, before - milliseconds(1));
    EXPECT_LE(taken, after + milliseconds(1));
    EXPECT_EQ(hist->MachineRecord()->LastSync, taken);
  }
  mach->Dispose();
}

TEST(HistoryMemory, KeepsTheNewestMaxRecords) {
  auto mach = NewMach();
  Errors errors;
  auto hist = NewHist(mach, {.TrackedStates = {"A"}}, errors);
  // One more than the default MaxRecords of 1000, so exactly one record has to go.
  for (int i = 0; i < 1001; ++i) mach->Toggle1("A");
  Records records = hist->Export();
  ASSERT_EQ(records.size(), 1000u);
  // The first toggle's record went: the oldest left is the second one.
  EXPECT_EQ(records.front()->Time.MTimeTracked, (machine::Time{2}));
  EXPECT_EQ(records.back()->Time.MTimeTracked, (machine::Time{1001}));
  mach->Dispose();
}

// The newest records go round in a fixed number of slots; a record a
// caller still holds is never refilled, whatever the slot it left.
TEST(HistoryMemory, HeldRecordsStayAsTheyWereWhileTheListGoesRound) {
  auto mach = NewMach();
  Errors errors;
  auto hist = NewHist(mach, {.TrackedStates = {"A"}, .MaxRecords = 3}, errors);
  for (int i = 0; i < 2; ++i) mach->Toggle1("A");
  Records held = hist->Export();
  ASSERT_EQ(held.size(), 2u);
  // Copied by value. Export hands out shared pointers, so a second list of pointers would change
  // along with the records and prove nothing.
  std::vector<TimeRecord> copies;
  for (const auto& record : held) copies.push_back(record->Time);
  for (int round = 0; round < 10; ++round) {
    mach->Toggle1("A");
    Records now = hist->Export();
    ASSERT_EQ(now.size(), 3u);
    // Oldest first, each one tick after the one before it.
    uint64_t newest = 3 + static_cast<uint64_t>(round);
    for (size_t k = 0; k < now.size(); ++k) {
      EXPECT_EQ(now[k]->Time.MTimeTracked, (machine::Time{newest - 2 + k})) << round;
      // The very first record has none before it.
      uint64_t diff = newest - 2 + k == 1 ? 0 : 1;
      // In round 0 the newest tick is 3 and the list still starts with tick 1, whose difference is
      // 0. From round 1 on that record has left the list, and the difference is 1 throughout.
      EXPECT_EQ(now[k]->Time.MTimeRecordDiffSum, diff) << round;
    }
  }
  for (size_t k = 0; k < held.size(); ++k) EXPECT_EQ(held[k]->Time, copies[k]) << k;
  Records latest = MUST(hist->FindLatest(base::Background(), false, 1, Query{}));
  ASSERT_EQ(latest.size(), 1u);
  // Two toggles before the loop and ten inside it.
  EXPECT_EQ(latest[0]->Time.MTimeTracked, (machine::Time{12}));
  mach->Dispose();
}

// Readers on other threads hold snapshots while the machine's thread
// records round the ring: what a reader holds never changes under it.
TEST(HistoryMemory, SnapshotsHeldOnOtherThreadsStayWhole) {
  auto mach = NewMach();
  Errors errors;
  // A small limit against 2000 toggles makes slots go round many times while the readers hold
  // their snapshots.
  auto hist = NewHist(mach, {.TrackedStates = {"A"}, .MaxRecords = 8}, errors);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        Records held = hist->Export();
        // Oldest first, one toggle apart, and still so after a yield.
        std::this_thread::yield();
        // Starts at 1 because it compares neighbours; an empty snapshot or one with a single
        // record passes. A slot refilled under a reader would break the step of one between two
        // ticks.
        for (size_t k = 1; k < held.size(); ++k) {
          if (held[k]->Time.MTimeTracked != machine::Time{held[k - 1]->Time.MTimeTracked[0] + 1}) {
            torn.fetch_add(1);
          }
        }
      }
    });
  }
  for (int i = 0; i < 2000; ++i) mach->Toggle1("A");
  // Must come before the joins, because the readers loop until they see it.
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  Records last = hist->Export();
  ASSERT_EQ(last.size(), 8u);
  EXPECT_EQ(last.back()->Time.MTimeTracked, (machine::Time{2000}));
  mach->Dispose();
}

TEST(HistoryMemory, RejectedOnlyWithTrackRejectedAndChecksNever) {
  for (bool track_rejected : {false, true}) {
    SCOPED_TRACE(track_rejected);
    auto mach = NewMach();
    // The handler vetoes B, so adding B is cancelled while A stays free to be added.
    ASSERT_TRUE(
        mach->HandlersBindMaps({{"BEnter", [](machine::Event*) { return false; }}}, {}).ok());
    Errors errors;
    auto hist = NewHist(
        mach,
        {.TrackRejected = track_rejected, .TrackedStates = {"A", "B"}, .StoreTransitions = true},
        errors);
    EXPECT_EQ(mach->Add1("B"), machine::Result::kCanceled);
    // A check asks whether A could be added without adding it. It leaves no record even with
    // TrackRejected on, so the one record expected below is the refused B.
    mach->CanAdd1("A");
    Records records = hist->Export();
    ASSERT_EQ(records.size(), track_rejected ? 1u : 0u);
    if (track_rejected) {
      // Transition is set because StoreTransitions is on.
      EXPECT_FALSE(records[0]->Transition->IsAccepted);
    }
    mach->Dispose();
  }
}

TEST(HistoryMemory, SelectionListsJoinTheTrackedStates) {
  auto mach = NewMach();
  Errors errors;
  // TrackedStates is left empty; the states named in Called and Changed are tracked without being
  // listed there. A transition is recorded if it matches either list: adding A matches Called,
  // adding C matches Changed.
  auto hist = NewHist(mach, {.Called = {"A"}, .Changed = {"C"}}, errors);
  EXPECT_EQ(hist->Config().TrackedStates, (S{"A", "C"}));
  mach->Add1("B");  // neither called A nor changed C
  mach->Add1("A");
  mach->Add1("C");
  EXPECT_EQ(hist->Export().size(), 2u);
  mach->Dispose();
}

TEST(HistoryMemory, SmallerMachineTimeWrapsTheRecordDifference) {
  auto mach = NewMach();
  Errors errors;
  auto hist = NewHist(mach, {.TrackedStates = {"A"}}, errors);
  mach->Add1("A");
  mach->Add1("B");
  // Sets all five clocks back to zero. The import makes no record of its own, as the count of
  // three below shows.
  ASSERT_FALSE(
      mach->Import({.id = "hist", .state_names = mach->StateNames(), .time = {0, 0, 0, 0, 0}}));
  mach->Add1("C");
  Records records = hist->Export();
  ASSERT_EQ(records.size(), 3u);
  // 1 after the import against 2 before it.
  EXPECT_EQ(records[2]->Time.MTimeSum, 1u);
  // The subtraction is unsigned: 1 - 2 wraps to the largest 64-bit value. A reader of this field
  // has to expect that after a machine's time goes backwards.
  EXPECT_EQ(records[2]->Time.MTimeRecordDiffSum, ~uint64_t{0});
  mach->Dispose();
}

TEST(HistoryMemory, FindLatestNewestFirstWithLimitsAndBounds) {
  auto mach = NewMach();
  Errors errors;
  auto hist = NewHist(mach, {.TrackedStates = {"A", "B"}}, errors);
  base::Context ctx = base::Background();
  // Each toggle adds one tick, so the machine sums of these records are also 1 to 6. Adding B then
  // makes the seventh record, with sum 7 and A still at 6.
  for (int i = 0; i < 6; ++i) mach->Toggle1("A");  // A's ticks 1..6
  mach->Add1("B");

  // A limit of 0 means no limit.
  Records all = MUST(hist->FindLatest(ctx, false, 0, Query{}));
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0]->Time.MTimeTracked, (machine::Time{6, 1}));
  Records two = MUST(hist->FindLatest(ctx, false, 2, Query{}));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1]->Time.MTimeTracked, (machine::Time{6, 0}));

  Query at_least;
  // A lower bound on the ticks of the named states, inclusive. The 6 appears twice below because
  // the record made by adding B also has A at 6.
  at_least.Start.MTimeStates = {"A"};
  at_least.Start.MTime = {3};
  Records from_three = MUST(hist->FindLatest(ctx, false, 0, at_least));
  std::vector<uint64_t> ticks;
  for (const auto& record : from_three) ticks.push_back(record->Time.MTimeTracked[0]);
  EXPECT_EQ(ticks, (std::vector<uint64_t>{6, 6, 5, 4, 3}));
  at_least.End.MTimeStates = {"A"};
  // The upper bound is inclusive too: ticks 3 and 4 remain.
  at_least.End.MTime = {4};
  EXPECT_EQ(MUST(hist->FindLatest(ctx, false, 0, at_least)).size(), 2u);

  // A turns on at ticks 1, 3 and 5 and off at 2, 4 and 6. The record for B repeats A at 6 without
  // a change, so it does not count as a deactivation.
  EXPECT_EQ(MUST(hist->FindLatest(ctx, false, 0, Query{.Activated = {"A"}})).size(), 3u);
  EXPECT_EQ(MUST(hist->FindLatest(ctx, false, 0, Query{.Deactivated = {"A"}})).size(), 3u);
  EXPECT_EQ(MUST(hist->FindLatest(ctx, false, 0, Query{.Activated = {"B"}})).size(), 1u);

  // Sums with both bounds filter; with one bound they do not.
  Query sums;
  sums.Start.MTimeSum = 2;
  sums.End.MTimeSum = 3;
  EXPECT_EQ(MUST(hist->FindLatest(ctx, false, 0, sums)).size(), 2u);
  sums.End.MTimeSum = 0;
  EXPECT_EQ(MUST(hist->FindLatest(ctx, false, 0, sums)).size(), 7u);

  // Time bounds filter only when both are given.
  WallTime now = std::chrono::system_clock::now();
  EXPECT_TRUE(hist->ActiveBetween(ctx, "A", {}, {}));
  EXPECT_TRUE(hist->ActiveBetween(ctx, "B", now - std::chrono::hours(1), now));
  // The window closed an hour ago and the records are from this run, so B's activity lies outside
  // it.
  EXPECT_FALSE(
      hist->ActiveBetween(ctx, "B", now - std::chrono::hours(2), now - std::chrono::hours(1)));
  EXPECT_TRUE(hist->DeactivatedBetween(ctx, "A", {}, {}));
  EXPECT_TRUE(hist->InactiveBetween(ctx, "B", {}, {}));
  // B was activated at sum 7 and A last at sum 5, so B wins although A is listed first.
  EXPECT_EQ(hist->LatestActivated(ctx, {"A", "B"}), "B");
  EXPECT_EQ(hist->LatestDeactivated(ctx, {"B", "A"}), "A");

  base::Result<Records> bad = hist->FindLatest(ctx, false, 0, Query{.Active = {"C"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "incorrect condition: missing states: C not tracked");

  auto [ended, cancel] = base::WithCancel(ctx);
  cancel();
  base::Result<Records> late = hist->FindLatest(ended, false, 0, Query{});
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(base::Is(late.error(), base::ErrCanceled));
  // The cancelled lookup reads as false, although the same question with a live context was
  // answered with true above. A false result from these helpers can thus mean a failed lookup.
  EXPECT_FALSE(hist->ActiveBetween(ended, "A", {}, {}));
  mach->Dispose();
}

TEST(HistoryMemory, DisposeDetachesAndEmpties) {
  auto mach = NewMach();
  Errors errors;
  auto hist = NewHist(mach, {.TrackedStates = {"A"}}, errors);
  mach->Add1("A");
  size_t tracers = mach->Tracers().size();
  // Unbinds the tracer and empties the list. A second call finds no tracer to unbind and returns
  // an error.
  EXPECT_FALSE(hist->Dispose());
  EXPECT_EQ(mach->Tracers().size(), tracers - 1);
  EXPECT_TRUE(hist->Export().empty());
  base::Error again = hist->Dispose();
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Message(), "tracer not bound");
  // The machine goes on working, but nothing is recorded any more, and a query on the disposed
  // history gives an empty result, not an error.
  mach->Add1("B");
  EXPECT_TRUE(MUST(hist->FindLatest(base::Background(), false, 0, Query{})).empty());
  mach->Dispose();
  // The error of the second Dispose was handed to its caller alone and not reported through the
  // callback as well.
  EXPECT_TRUE(errors.Copy().empty());
}

TEST(HistoryMemory, MachineDisposalDisposesTheHistory) {
  auto mach = NewMach();
  Errors errors;
  auto hist = NewHist(mach, {.TrackedStates = {"A"}, .StoreSchema = true}, errors);
  // StateNames lists all the machine's states, though just A is tracked. With StoreSchema on, the
  // schema covers the same five.
  EXPECT_EQ(hist->MachineRecord()->StateNames, mach->StateNames());
  EXPECT_EQ(hist->MachineRecord()->Schema.size(), 5u);
  mach->Add1("A");
  mach->Dispose();
  // The history is emptied as part of the machine's disposal, so the test waits for its end before
  // looking.
  mach->WhenDisposed().Wait();
  EXPECT_TRUE(hist->Export().empty());
  EXPECT_TRUE(errors.Copy().empty());
}

// The tracer holds its history and the history holds the tracer only
// weakly: however the two end, neither keeps the other, nor the machine,
// alive once the machine goes. A history its caller lets go records on
// while its machine keeps the tracer, and is emptied by its disposal.
TEST(HistoryMemory, MachineAndHistoryAreFreedHoweverTheyEnd) {
  enum class End { kHistoryDisposed, kMachineDisposed, kBothDropped };
  struct Case {
    std::string_view name;
    End end;
  };
  for (const Case& c : std::initializer_list<Case>{{"history disposed", End::kHistoryDisposed},
                                                   {"machine disposed", End::kMachineDisposed},
                                                   {"both dropped", End::kBothDropped}}) {
    SCOPED_TRACE(c.name);
    auto mach = NewMach();
    // Weak pointers watch the three objects without keeping them alive, which strong ones would
    // do.
    std::weak_ptr<machine::Machine> weak_mach = mach;
    Errors errors;
    // In the machine's own context, as its owners make it.
    std::shared_ptr<Memory> hist =
        MUST(NewMemory(mach->Context(), std::nullopt, mach, {.TrackedStates = {"A"}}, errors.Fn()));
    std::weak_ptr<Memory> weak_hist = hist;
    std::weak_ptr<MemoryTracer> weak_tracer = hist->Tracer();
    mach->Add1("A");
    switch (c.end) {
      case End::kHistoryDisposed:
        EXPECT_FALSE(hist->Dispose());
        // After Dispose the machine no longer holds the tracer, so this was the last reference:
        // the history and its tracer go at once, while the machine is still running.
        hist.reset();
        EXPECT_TRUE(weak_tracer.expired());
        EXPECT_TRUE(weak_hist.expired());
        mach->Dispose();
        mach->WhenDisposed().Wait();
        break;
      case End::kMachineDisposed: {
        // The machine's tracer still holds the history, so the removal below is recorded as its
        // second record.
        hist.reset();
        mach->Remove1("A");
        // Locked just for this case's block; the pointer is gone again before the common checks.
        std::shared_ptr<Memory> kept = weak_hist.lock();
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->Export().size(), 2u);
        mach->Dispose();
        mach->WhenDisposed().Wait();
        EXPECT_TRUE(kept->Export().empty());
        break;
      }
      case End::kBothDropped:
        break;
    }
    // Has no effect in the first two cases, where hist is already reset. With both dropped,
    // nothing was disposed, and releasing the two pointers alone has to free everything.
    hist.reset();
    mach.reset();
    EXPECT_TRUE(errors.Copy().empty());
    // A disposed machine goes when its disposal task lets it go, which no
    // signal marks; a leak there is LeakSanitizer's to find.
    if (c.end == End::kMachineDisposed) continue;
    EXPECT_TRUE(weak_tracer.expired());
    EXPECT_TRUE(weak_hist.expired());
    if (c.end == End::kBothDropped) {
      EXPECT_TRUE(weak_mach.expired());
    }
  }
}

// Neither X nor Y exists in the machine, so the filtered list is empty and creation fails. The
// tracer count shows that the failure leaves nothing bound.
TEST(HistoryMemory, NoStateToTrackBindsNothing) {
  auto mach = NewMach();
  size_t tracers = mach->Tracers().size();
  Errors errors;
  base::Result<std::shared_ptr<Memory>> hist =
      NewMemory(base::Background(), std::nullopt, mach, {.TrackedStates = {"X", "Y"}}, errors.Fn());
  ASSERT_FALSE(hist.ok());
  EXPECT_EQ(hist.error().Message(), "missing states: no states to track");
  EXPECT_EQ(mach->Tracers().size(), tracers);
  mach->Dispose();
}

TEST(HistoryMemory, RestoredMachineRecordKeepsItsStart) {
  auto mach = NewMach();
  Errors errors;
  // As if continued from an earlier run: the next record takes id 41, which moves NextId to 42,
  // and the first tracking time is kept instead of being set to now.
  MachineRecord restored{
      .MachId = "hist", .FirstTracking = WallTime(std::chrono::seconds(1000)), .NextId = 41};
  auto hist =
      MUST(NewMemory(base::Background(), restored, mach, {.TrackedStates = {"A"}}, errors.Fn()));
  mach->Add1("A");
  EXPECT_EQ(hist->MachineRecord()->FirstTracking, restored.FirstTracking);
  EXPECT_EQ(hist->MachineRecord()->NextId, 42u);
  mach->Dispose();
}

}  // namespace memory_test
}  // namespace morvex::history
