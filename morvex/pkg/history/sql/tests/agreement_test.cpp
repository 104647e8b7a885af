// The SQL and the in-memory history answer the same queries alike over one
// run that records every transition.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/format/format.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/history/memory.h"
#include "morvex/pkg/history/sql/memory.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::history::sql {
namespace agreement_test {

using machine::S;

// Names the random query in the failure trace. Wall-clock bounds show only as set or not, because
// their values differ from run to run.
std::string Describe(const Query& q, int limit) {
  return base::Sprintf(
      "limit %d active %v activated %v inactive %v deactivated %v start %v %v sum %d-%d "
      "tick %d-%d htime set %t",
      limit, q.Active, q.Activated, q.Inactive, q.Deactivated, q.Start.MTimeStates, q.Start.MTime,
      q.Start.MTimeSum, q.End.MTimeSum, q.Start.MachTick, q.End.MachTick,
      q.Start.HTime != WallTime{});
}

TEST(HistoryAgreement, SqlAndMemoryFindTheSameRecords) {
  base::TempDir dir("hist_agree");
  base::Context ctx = base::Background();
  S states{"A", "B", "C", "D", "E"};
  machine::Schema schema{{"Exception", {.multi = true}}};
  for (const std::string& state : states) schema[state] = {};
  S names = states;
  names.push_back("Exception");
  auto mach = MUST(machine::Machine::NewCommon(ctx, "agree", schema, names));
  // Both histories share this handler, so an error that either one reports outside a return value
  // still fails the test.
  auto on_err = [](const base::Error& err) { ADD_FAILURE() << err.Message(); };
  auto mem = MUST(history::NewMemory(ctx, std::nullopt, mach,
                                     {.TrackedStates = states, .MaxRecords = 5000}, on_err));
  auto db = MUST(NewDb((dir.path() / "agree").string(), false));
  // Rows are written in batches of 7, so the run crosses many batch borders. The limit of 5000
  // records is far above the 400 mutations, so trimming does not make the two differ.
  auto sql =
      MUST(NewMemory(ctx, db, mach, {{.TrackedStates = states, .MaxRecords = 5000}, 7}, on_err));

  // One run of random mutations.
  std::mt19937 random(20240501);
  // The seed is fixed and mt19937 is fully specified, so the same states are picked on each run;
  // only the wall-clock times change.
  auto pick = [&] { return states[random() % states.size()]; };
  for (int i = 0; i < 400; ++i) {
    switch (random() % 3) {
      case 0:
        mach->Add(S{pick(), pick()});
        break;
      case 1:
        mach->Remove1(pick());
        break;
      default:
        mach->Toggle1(pick());
    }
  }
  // Writes the rows still waiting for a full batch; without this the SQL history could lack the
  // newest records.
  EXPECT_FALSE(sql->Sync(ctx));
  Records all = mem->Export();
  ASSERT_GT(all.size(), 300u);
  uint64_t first_sum = all.front()->Time.MTimeSum;
  uint64_t last_sum = all.back()->Time.MTimeSum;
  // Each history takes its own wall-clock time for a record: time bounds
  // fall between two records of both.
  Records stored = MUST(sql->FindLatest(ctx, false, 0, Query{}));
  ASSERT_EQ(stored.size(), all.size());
  // FindLatest answers newest first while Export is oldest first; after the reversal, index i
  // means the same record in both lists.
  std::reverse(stored.begin(), stored.end());
  std::vector<WallTime> cuts;
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    // With times 10 and 12 for one record and 20 and 19 for the next, after is 12 and before is
    // 19, so a cut at 15 splits both histories at the same place. Pairs whose times leave no gap
    // give no cut.
    WallTime after = std::max(all[i]->Time.HTime, stored[i]->Time.HTime);
    WallTime before = std::min(all[i + 1]->Time.HTime, stored[i + 1]->Time.HTime);
    if (after < before) cuts.push_back(after + (before - after) / 2);
  }
  ASSERT_GT(cuts.size(), 10u);

  auto list = [&](int max) {
    S out;
    for (int n = static_cast<int>(random() % (max + 1)); n > 0; --n) out.push_back(pick());
    return out;
  };
  int found = 0;
  for (int i = 0; i < 1000; ++i) {
    Query q;
    q.Active = list(1);
    q.Activated = list(1);
    q.Inactive = list(1);
    q.Deactivated = list(1);
    if (random() % 3 == 0) {
      std::string state = pick();
      q.Start.MTimeStates = {state};
      q.Start.MTime = {random() % 60};
      if (random() % 2 == 0) {
        q.End.MTimeStates = {state};
        // The end is never below the start: a start of 40 and a draw of 15 give 40 to 55. Without
        // this branch the window has only its lower bound.
        q.End.MTime = {q.Start.MTime[0] + random() % 60};
      }
    }
    if (random() % 3 == 0) {
      uint64_t low = first_sum + random() % (last_sum - first_sum + 1);
      q.Start.MTimeSum = low;
      q.End.MTimeSum = low + random() % 200;
    }
    if (random() % 4 == 0) {
      size_t from = random() % cuts.size();
      q.Start.HTime = cuts[from];
      // The end is clamped to the last cut and may equal the start: with 300 cuts, from 280 and a
      // draw of 50, index 330 becomes 299.
      q.End.HTime = cuts[std::min(cuts.size() - 1, from + random() % 100)];
    }
    if (random() % 4 == 0) {
      q.Start.MachTick = 1;
      q.End.MachTick = 1;
    }
    // The first record has no record before it: the in-memory history then
    // takes every inactive state as deactivated, the SQL history (whose
    // first rows name only active states) none.
    if (!q.Deactivated.empty() && (q.Start.MTimeSum <= first_sum || q.End.MTimeSum == 0)) {
      // Starting one above first_sum leaves the first record out. Both ends are set because the
      // SQL history does not filter on a sum start without an end.
      q.Start.MTimeSum = first_sum + 1;
      q.End.MTimeSum = last_sum;
    }
    // Ranges from 0 to 5, where 0 means no limit.
    int limit = static_cast<int>(random() % 6);
    SCOPED_TRACE(Describe(q, limit));
    Records from_mem = MUST(mem->FindLatest(ctx, false, limit, q));
    Records from_sql = MUST(sql->FindLatest(ctx, false, limit, q));
    // Must stop the test on a mismatch, since the loop below indexes both lists by the size of
    // one.
    ASSERT_EQ(from_mem.size(), from_sql.size());
    found += from_mem.empty() ? 0 : 1;
    for (size_t k = 0; k < from_mem.size(); ++k) {
      // Copies, so that clearing HTime, which each history takes for itself, leaves the returned
      // records as they are.
      TimeRecord a = from_mem[k]->Time;
      TimeRecord b = from_sql[k]->Time;
      a.HTime = b.HTime = {};
      EXPECT_EQ(a, b) << k;
    }
  }
  // Most queries find something: the comparison is not of empty lists.
  EXPECT_GT(found, 300);
  mach->Dispose();
}

}  // namespace agreement_test
}  // namespace morvex::history::sql
