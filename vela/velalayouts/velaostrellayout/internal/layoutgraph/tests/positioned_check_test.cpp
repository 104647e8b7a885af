/*
 * Exercises two graph checks, one on a positioned graph with a list of requested edges and one on
 * a list of graphs to be combined, and compares the exact error text. The first test is a table:
 * every row gets a fresh two-node graph, changes one aspect of it and states the message it
 * expects. The second test runs as a sequence and reuses its first graph, so the step that breaks
 * that graph's edge has to stay after those that need it sound.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace positioned_check_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

TEST(PositionedCheck, RoutesPositionsAndLists) {
  struct Case {
    std::string name;
    // Runs after the edge has its id and before the check; whatever it puts in the vector is
    // passed as the requested edges, which otherwise stay empty.
    std::function<void(GraphFixture&, Edge*, std::vector<Edge*>&)> change;
    // The full message, compared verbatim; an empty string means the check must succeed.
    std::string want;
  };
  std::vector<Case> cases = {
      {"unrouted, unlabelled", [](GraphFixture&, Edge*, std::vector<Edge*>&) {}, ""},
      {"labelled, one point",
       [](GraphFixture& f, Edge* e, std::vector<Edge*>&) {
         e->label = f.NewLabel(label::kInsideMiddleCenter, 5, 5, false);
         f.Route(e, {{0, 0}});
       },
       "OSTREL PlaceLabels labeled edge 7 requires at least two route points"},
      {"labelled, two points",
       [](GraphFixture& f, Edge* e, std::vector<Edge*>&) {
         e->label = f.NewLabel(label::kInsideMiddleCenter, 5, 5, false);
         f.Route(e, {{0, 0}, {1, 0}});
       },
       ""},
      {"arrowhead label alone",
       [](GraphFixture& f, Edge* e, std::vector<Edge*>&) {
         // The edge has no main label and no route, so this label alone must bring in the
         // two-point rule: 0 points is below 2.
         e->target_arrowhead_label = f.NewLabel(label::kInsideMiddleCenter, 5, 5, false);
       },
       "OSTREL PlaceLabels labeled edge 7 requires at least two route points"},
      {"unplaced node",
       [](GraphFixture& f, Edge*, std::vector<Edge*>&) { f.graph.nodes[1]->SetTopLeft(nullptr); },
       "OSTREL PlaceLabels graph node 2 has no position"},
      {"requested edge also listed",
       [](GraphFixture&, Edge* e, std::vector<Edge*>& requested) { requested = {e}; }, ""},
      {"requested twice",
       [](GraphFixture&, Edge* e, std::vector<Edge*>& requested) {
         // The index in the message is zero-based and names the second occurrence, while 7 is the
         // edge's id. Being in the graph's own edge list as well does not count as a repeat.
         requested = {e, e};
       },
       "OSTREL PlaceLabels requested edge at index 1 repeats edge 7"},
      {"requested nil",
       [](GraphFixture&, Edge*, std::vector<Edge*>& requested) { requested = {nullptr}; },
       "OSTREL PlaceLabels requested edge at index 0 is nil"},
      {"exactly 1,000,000 points",
       [](GraphFixture& f, Edge* e, std::vector<Edge*>&) {
         // One point is shared by all the entries, since the limit counts list entries and not
         // distinct points. A count equal to the limit still passes.
         geo::PointRef p = f.arena->NewPoint(0, 0);
         e->points.assign(1000000, p);
       },
       ""},
      {"nil route point",
       [](GraphFixture& f, Edge* e, std::vector<Edge*>&) {
         // The edge has no label, so the two-point rule stays out of the way and only the null
         // entry can fail.
         f.Route(e, {{0, 0}});
         e->points.push_back(nullptr);
       },
       "OSTREL engine topology contains nil edge route point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphFixture f;
    Node* a = f.Add(1, 0, 0, 10, 10);
    Node* b = f.Add(2, 50, 0, 10, 10);
    Edge* e = f.graph.Connect(a, b);
    // The expected messages above name edge 7, so the id must be set before the row's change and
    // the check run.
    e->id = 7;
    std::vector<Edge*> requested;
    c.change(f, e, requested);
    base::Context ctx = base::Background();
    base::Result<void> r =
        ValidatePositionedGraphSelection(&ctx, "PlaceLabels", &f.graph, requested);
    EXPECT_EQ(r.ok() ? "" : r.error().Message(), c.want);
  }
}

TEST(CombineCheck, UnionOfGraphs) {
  base::Context ctx = base::Background();
  EXPECT_TRUE(ValidateSubgraphCombination(&ctx, {}).ok());
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  f.graph.Connect(a, b);
  // Listing the same graph twice is accepted; its repeated nodes and edges are no fault.
  const Graph* twice[] = {&f.graph, &f.graph};
  EXPECT_TRUE(ValidateSubgraphCombination(&ctx, twice).ok());
  const Graph* with_nil[] = {&f.graph, nullptr};
  EXPECT_EQ(ValidateSubgraphCombination(&ctx, with_nil).error().Message(),
            "OSTREL CombineSubgraphs received a nil graph");
  // A union past 10,000 distinct nodes though each part passes alone.
  GraphFixture left, right;
  // The id ranges 1 to 5001 and 10001 to 15000 do not overlap, and 5001 + 5000 = 10001 nodes is
  // one more than the limit.
  for (int64_t i = 0; i < 5001; ++i) left.Add(i + 1, 0, 0, 1, 1);
  for (int64_t i = 0; i < 5000; ++i) right.Add(i + 10001, 0, 0, 1, 1);
  EXPECT_TRUE(Validate(&ctx, "CombineSubgraphs", &left.graph).ok());
  const Graph* parts[] = {&left.graph, &right.graph};
  EXPECT_EQ(ValidateSubgraphCombination(&ctx, parts).error().Message(),
            "OSTREL CombineSubgraphs unique node count exceeds limit 10000");
  // A container cycle through two graphs.
  GraphFixture g1, g2;
  // Each graph lists just its own node, so the loop from node 1 to node 2 and back shows only when
  // container links are followed from one graph into the other.
  Node* x = g1.Add(1, 0, 0, 1, 1);
  Node* y = g2.Add(2, 0, 0, 1, 1);
  x->container = y;
  y->container = x;
  const Graph* cycle[] = {&g1.graph, &g2.graph};
  EXPECT_EQ(ValidateSubgraphCombination(&ctx, cycle).error().Message(),
            "OSTREL engine container parent cycle detected at node 1");
  // An edge without a target.
  f.graph.edges[0]->to = nullptr;
  const Graph* one[] = {&f.graph};
  EXPECT_EQ(ValidateSubgraphCombination(&ctx, one).error().Message(),
            "OSTREL CombineSubgraphs node-owned topology contains nil edge target");
}

}  // namespace positioned_check_test
}  // namespace vela::layoutgraph
