/*
 * Builds small synthetic boards in memory and compares the guard's verdict with the exact message
 * expected, mostly at a limit and just past it. The boards hold bare objects and edges without any
 * layout, since the guard looks at counts and edge ends alone. Separate cases cover the order of
 * the checks, such as cancellation before size.
 */
#include "vela/velalayouts/internal/layoutguard/graph.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vela/velagraph/graph.h"

namespace vela::layoutguard {
namespace {

struct Board {
  std::shared_ptr<velagraph::Graph> g = velagraph::NewGraph();

  // `objects` objects and `edges` edges, edge i from object (i % objects) to
  // the next, or all between the first two with `same_ends`.
  Board(int objects, int edges, bool same_ends = false) {
    // With no objects the edge count must be 0 too, or the modulo below would divide by zero.
    for (int i = 0; i < objects; ++i) g->objects.push_back(g->MakeObject());
    for (int i = 0; i < edges; ++i) {
      velagraph::Edge* e = g->MakeEdge();
      e->SetSrc(g->objects[same_ends ? 0 : i % objects]);
      e->SetDst(g->objects[same_ends ? 1 : (i + 1) % objects]);
      g->edges.push_back(e);
    }
  }
};

// An empty text stands for a pass, so one comparison covers both outcomes.
std::string Check(const base::Context& ctx, const velagraph::Graph* g) {
  base::Result<void> result = CheckGraph(ctx, "dagre", g);
  return result.ok() ? "" : std::string(result.error().Message());
}

TEST(LayoutGuard, LimitsAndMessages) {
  struct Case {
    int objects;
    int edges;
    bool same_ends;
    std::string error;
  };
  // The ring of 1024 objects has degree 2 throughout and costs 2048, well under the limit. The
  // two-object rows differ by one edge: 256 skip the measure, although it would come to 65536, and
  // 257 trigger it.
  std::vector<Case> cases = {
      {0, 0, false, ""},
      {1024, 1024, false, ""},
      {1025, 10, false, "dagre layout object count 1025 exceeds safe limit of 1024"},
      {2000, 0, false, "dagre layout object count 2000 exceeds safe limit of 1024"},
      {10, 1025, false, "dagre layout edge count 1025 exceeds safe limit of 1024"},
      {2, 256, true, ""},
      {2, 257, true,
       "dagre layout graph is too interconnected: edge interaction work exceeds safe limit of "
       "8192"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.objects) + " objects, " + std::to_string(c.edges) + " edges");
    Board board(c.objects, c.edges, c.same_ends);
    EXPECT_EQ(Check(base::Background(), board.g.get()), c.error);
  }
}

// 32 pairs of objects joined by 16 edges each: every edge costs 16, 8192 in
// all, which passes; a 17th edge on one pair makes that pair's edges cost 17.
TEST(LayoutGuard, InteractionWorkOfExactlyTheLimitPasses) {
  Board board(64, 0);
  auto join = [&](int a, int b) {
    velagraph::Edge* e = board.g->MakeEdge();
    e->SetSrc(board.g->objects[a]);
    e->SetDst(board.g->objects[b]);
    board.g->edges.push_back(e);
  };
  for (int pair = 0; pair < 32; ++pair) {
    for (int k = 0; k < 16; ++k) join(2 * pair, 2 * pair + 1);
  }
  EXPECT_EQ(Check(base::Background(), board.g.get()), "");
  // The pair now has 17 edges costing 17 each, 289 instead of 256, which lifts the total from 8192
  // to 8225.
  join(0, 1);
  EXPECT_EQ(Check(base::Background(), board.g.get()),
            "dagre layout graph is too interconnected: edge interaction work exceeds safe limit of "
            "8192");
}

// Self-loops count both ends on their object.
TEST(LayoutGuard, SelfLoopsCountTwice) {
  Board board(1, 0);
  // 257 loops give the object a degree of 514. Fifteen edges use 7710, so the sixteenth no longer
  // fits into 8192.
  for (int k = 0; k < 257; ++k) {
    velagraph::Edge* e = board.g->MakeEdge();
    e->SetSrc(board.g->objects[0]);
    e->SetDst(board.g->objects[0]);
    board.g->edges.push_back(e);
  }
  EXPECT_NE(Check(base::Background(), board.g.get()), "");
}

TEST(LayoutGuard, EdgesWithoutEndsAndAbsentGraphs) {
  Board board(3, 2);
  // The end is cleared first, while the edge can still be reached; the next step replaces the edge
  // itself with null. With two edges the board is far below the interconnection threshold, so this
  // shows that the ends are checked at any size.
  board.g->edges[1]->SetDst(nullptr);
  EXPECT_EQ(Check(base::Background(), board.g.get()),
            "dagre layout graph contains an edge without endpoints");
  board.g->edges[1] = nullptr;
  EXPECT_EQ(Check(base::Background(), board.g.get()),
            "dagre layout graph contains an edge without endpoints");
  EXPECT_EQ(Check(base::Background(), nullptr), "dagre layout requires a graph");
  // The engine name leads the message exactly as it was passed in.
  base::Result<void> elk = CheckGraph(base::Background(), "ELK", nullptr);
  ASSERT_FALSE(elk.ok());
  EXPECT_EQ(elk.error().Message(), "ELK layout requires a graph");
}

TEST(LayoutGuard, ACancelledContextBeatsASizeError) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // 2000 objects would be refused by themselves, as would the null graph below, so the
  // cancellation error proves that the context is asked before both.
  Board board(2000, 0);
  base::Result<void> result = CheckGraph(ctx, "dagre", board.g.get());
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(base::Is(result.error(), base::ErrCanceled));
  EXPECT_TRUE(base::Is(CheckGraph(ctx, "dagre", nullptr).error(), base::ErrCanceled));
}

}  // namespace
}  // namespace vela::layoutguard
