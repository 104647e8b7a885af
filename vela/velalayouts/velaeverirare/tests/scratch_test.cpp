/*
 * Checks how ElkScratch records, the working memory of a layout, are reused, bounded in size and
 * filled. AcquireScratch hands one out and ReleaseScratch gives it back, either to one of two idle
 * places, `last` and `pooled`, or to be let go when it holds too much. The idle places outlive a
 * test, so tests that inspect them call DropIdleScratch first. The last two tests cover the walk
 * and edge counts that fill a record, and layouts running on several threads.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>

#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaeverirare/internal.h"
#include "vela/velalayouts/velaeverirare/layout.h"
#include "vela/velalayouts/velaeverirare/tests/board_generator.h"

namespace vela::velaeverirare::internal {
namespace {

TEST(ElkScratch, StateMapsAreKeptUpToTheirLimit) {
  auto g = velagraph::NewGraph();
  // The limit itself and one past it, the two sides of the boundary.
  for (size_t entries : {kMaxRetainedMapEntries, kMaxRetainedMapEntries + 1}) {
    DropIdleScratch();
    ElkScratch* s = AcquireScratch(*g);
    // Made-up keys: the maps only count entries here.
    static velagraph::Object objects[kMaxRetainedMapEntries + 1];
    for (size_t i = 0; i < entries; ++i) s->object_states.emplace(&objects[i], nullptr);
    ReleaseScratch(s);
    const ElkScratch* kept = PeekIdleScratch().last;
    // The record is kept in both cases; past the limit it gives up just its map.
    ASSERT_EQ(kept, s) << entries;
    EXPECT_TRUE(kept->object_states.empty());
    if (entries <= kMaxRetainedMapEntries) {
      EXPECT_EQ(kept->object_states_size, entries);
      // An emptied map that still has its buckets can take as many entries again without growing,
      // and object_states_size remembers how many it held.
      EXPECT_GE(kept->object_states.bucket_count(), entries);
    } else {
      EXPECT_EQ(kept->object_states_size, 0u);
      EXPECT_LT(kept->object_states.bucket_count(), 100u) << "dropped, not emptied";
    }
  }
}

TEST(ElkScratch, ALargeScratchIsNotKept) {
  DropIdleScratch();
  auto g = velagraph::NewGraph();
  ElkScratch* small = AcquireScratch(*g);
  ReleaseScratch(small);
  EXPECT_EQ(PeekIdleScratch().last, small);
  ElkScratch* big = AcquireScratch(*g);
  EXPECT_EQ(big, small) << "the last one returned is taken again";
  // Reserved space counts although no visit is stored. Division rounds down, so the extra element
  // is what takes the bytes past the limit.
  big->visits.reserve(kMaxRetainedScratchBytes / sizeof(ElkVisit) + 1);
  EXPECT_GT(RetainedBytes(*big), kMaxRetainedScratchBytes);
  ReleaseScratch(big);
  IdleScratch idle = PeekIdleScratch();
  // Both places are empty, so `big` was let go and the pointer must not be used from here on.
  EXPECT_EQ(idle.last, nullptr);
  EXPECT_EQ(idle.pooled, nullptr);
}

TEST(ElkScratch, WhatAnEdgeRecordHoldsCountsTowardTheLimit) {
  // An edge record keeps its sections and ids after a layout, until it is
  // taken again; each of them alone may hold more than the limit.
  constexpr size_t kPast = kMaxRetainedScratchBytes + 1;
  struct Case {
    std::string_view name;
    // A plain function pointer takes the lambdas below because they capture nothing; they can
    // still name kPast since it is constexpr.
    void (*fill)(ElkEdge& edge);
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a section's bends",
            [](ElkEdge& e) {
              e.sections.emplace_back().bends.resize(kPast / sizeof(ElkPoint) + 1);
            }},
           {"a source id", [](ElkEdge& e) { e.sources.push_back(std::string(kPast, 's')); }},
           {"a target id", [](ElkEdge& e) { e.targets.push_back(std::string(kPast, 't')); }},
           {"its container's id", [](ElkEdge& e) { e.container = std::string(kPast, 'c'); }},
       }) {
    SCOPED_TRACE(c.name);
    DropIdleScratch();
    auto g = velagraph::NewGraph();
    ElkScratch* s = AcquireScratch(*g);
    // The size goes into a record taken from the scratch itself, so RetainedBytes has to look
    // inside the edge records to see it.
    c.fill(s->edges.Take());
    EXPECT_GT(RetainedBytes(*s), kMaxRetainedScratchBytes);
    ReleaseScratch(s);
    IdleScratch idle = PeekIdleScratch();
    EXPECT_EQ(idle.last, nullptr);
    EXPECT_EQ(idle.pooled, nullptr);
  }
}

TEST(ElkScratch, TwoLayoutsAtOnceTakeTwoRecords) {
  DropIdleScratch();
  auto g = velagraph::NewGraph();
  ElkScratch* a = AcquireScratch(*g);
  ElkScratch* b = AcquireScratch(*g);
  EXPECT_NE(a, b);
  ReleaseScratch(a);
  ReleaseScratch(b);
  IdleScratch idle = PeekIdleScratch();
  // The first one returned fills `last`, the second goes to the pool. Taking goes the same way
  // round, `last` before the pool, so a comes back before b.
  EXPECT_EQ(idle.last, a);
  EXPECT_EQ(idle.pooled, b);
  ElkScratch* again = AcquireScratch(*g);
  ElkScratch* second = AcquireScratch(*g);
  EXPECT_EQ(again, a);
  EXPECT_EQ(second, b);
  // Back to the pool, which lets them go.
  ReleaseScratch(again);
  ReleaseScratch(second);
  DropIdleScratch();
}

TEST(ElkScratch, WalkAndEdgeStatsFillTheStates) {
  auto g = elk_boards::Sized("a: {b -> b: wide label\nb -> b\nc}\nd -> d: x\n");
  ASSERT_NE(g, nullptr);
  ElkScratch* s = AcquireScratch(*g);
  SubtreeRange root = WalkObjects(*s, *g);
  // Ranges are half-open and the root is number 0: a is 1, b 2, c 3 and d 4, so the root spans 0
  // to 5 and a spans 1 to 4. The root has no visit, which puts object k at visits[k - 1].
  EXPECT_EQ(root.start, 0);
  EXPECT_EQ(root.end, 5);
  ASSERT_EQ(s->visits.size(), 4u);
  EXPECT_EQ(s->visits[0].obj->id(), "a");
  EXPECT_EQ(s->visits[1].obj->id(), "b");
  EXPECT_EQ(s->visits[1].parent->id(), "a");
  CollectEdgeStats(*s, *g);
  ElkObject* a = s->StateOf(s->visits[0].obj);
  ElkObject* b = s->StateOf(s->visits[1].obj);
  EXPECT_EQ(a->start, 1);
  EXPECT_EQ(a->end, 4);
  // A self-loop counts once as incoming and once as outgoing, so the two loops on b give 2 and 2.
  EXPECT_EQ(b->incoming, 2);
  EXPECT_EQ(b->outgoing, 2);
  // The size of b's loop label is kept on b's parent, a; d sits at the top level, so its label "x"
  // goes to root_self_loop.
  EXPECT_EQ(a->self_loop.width, 100);  // "wide label", 10 per byte
  EXPECT_EQ(s->root_self_loop.width, 10);
  CollectIncidentEdges(*s, *g);
  EXPECT_EQ(b->incident.size(), 2u) << "each self-loop once";
  ReleaseScratch(s);
}

TEST(ElkScratch, LayoutsOnFourThreadsMatchTheirSingleThreadedResults) {
  std::vector<std::string> boards;
  std::vector<std::string> expected;
  // Writes boxes and route points as text, so that a comparison catches a difference in either.
  auto describe = [](const velagraph::Graph& g) {
    std::string out;
    for (const velagraph::Object* o : g.objects) out += o->AbsID() + geo::ToString(o->box()) + ";";
    for (const velagraph::Edge* e : g.edges) {
      for (const geo::PointRef& p : e->route()) out += p->ToString();
      out += "|";
    }
    return out;
  };
  for (uint32_t seed = 0; seed < 4; ++seed) {
    boards.push_back(elk_boards::BoardText(100 + seed, 20 + 5 * seed));
    auto g = elk_boards::Sized(boards.back());
    ASSERT_NE(g, nullptr);
    base::Error err = DefaultLayout(base::Background(), *g);
    ASSERT_FALSE(err) << err.Message();
    expected.push_back(describe(*g));
  }
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop changes it while the threads run. Each thread writes its own
    // got[t], so the results need no lock.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        auto g = elk_boards::Sized(boards[t]);
        if (!g || DefaultLayout(base::Background(), *g)) return;
        got[t] = describe(*g);
      }
    });
  }
  // The results may be read once the threads have ended.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(got[t], expected[t]) << "board " << t;
}

}  // namespace
}  // namespace vela::velaeverirare::internal
