/*
 * Checks that OrderEquivalentBranchSlots gives interchangeable leaves of a hub their places in
 * declaration order, takes their routes along and leaves differing siblings where they are. Each
 * test builds a small board, changes it if the case asks for it, and calls `Lay`, which translates
 * the board into a layout graph and sets the geometry by hand. The pass receives that graph
 * through a shared pointer, so the tests read moved corners and route ends back from the same
 * tree. `Lay` has to run before any lookup, because the bindings are null until then.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/branch_order_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"

namespace vela::velaostrellayout {
namespace branch_order_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Node;

// A hub h over three leaves declared a, b, c, each joined to the hub by
// one edge; `Lay` then places the leaves in one row in any order.
struct Tree {
  testing::Board board;
  velagraph::Object* h = nullptr;
  std::vector<velagraph::Object*> leaves;
  std::vector<velagraph::Edge*> edges;
  std::shared_ptr<layoutgraph::Graph> graph = std::make_shared<layoutgraph::Graph>();
  std::shared_ptr<Translation> bindings;
  layoutgraph::Hierarchy* hierarchy = nullptr;

  Tree() {
    h = board.Add("h", nullptr, 80, 40);
    for (const char* id : {"a", "b", "c"}) {
      velagraph::Object* leaf = board.Add(id, nullptr, 80, 40);
      leaf->SetLabelPosition("INSIDE_MIDDLE_CENTER");
      leaf->MutableAttributes().label_dimensions = {20, 10};
      leaves.push_back(leaf);
      edges.push_back(board.Connect(h, leaf));
    }
  }

  // Goes from board object to id to layout node. `at` throws for an object the translation did not
  // bind, while a bound id without a node in the graph gives null.
  Node* NodeOf(const velagraph::Object* o) const {
    int64_t id = bindings->object_ids.at(o);
    for (Node* n : graph->nodes) {
      if (n->id == id) return n;
    }
    return nullptr;
  }
  layoutgraph::Edge* EdgeOf(const velagraph::Edge* e) const {
    int64_t id = bindings->edge_ids.at(e);
    for (layoutgraph::Edge* x : graph->edges) {
      if (x->id == id) return x;
    }
    return nullptr;
  }

  // Translates the board, puts the hub on level 0 and the leaves on level
  // 1, and places leaf i at xs[i], ys[i] with its edge from the hub's
  // bottom to its top.
  void Lay(std::vector<double> xs, std::vector<double> ys = {200, 200, 200}) {
    base::Context ctx = base::Background();
    // The bindings and the layout graph are made from the board as it stands now, so a change to a
    // size, label or edge belongs before this call.
    bindings =
        std::make_shared<Translation>(*TranslateGraph(&ctx, board.graph.get(), graph.get(), false));
    hierarchy = graph->arena().NewHierarchy();
    Node* hub = NodeOf(h);
    // The hub is 80 wide and 40 high, so with its corner at (120, 0) its bottom centre is (160,
    // 40), the point where each route below starts.
    hub->SetTopLeft(graph->arena().NewPoint(120, 0));
    // A node needs both this pointer and its entry in Levels(). The last test clears the pointer
    // alone to take nodes out of the layering.
    hub->SetHierarchy(hierarchy);
    hierarchy->Levels()[hub] = 0;
    for (size_t i = 0; i < leaves.size(); ++i) {
      Node* n = NodeOf(leaves[i]);
      n->SetTopLeft(graph->arena().NewPoint(xs[i], ys[i]));
      n->SetHierarchy(hierarchy);
      hierarchy->Levels()[n] = 1;
      // The end is computed from the leaf's own width: a leaf 80 wide at x = 120 gets its route
      // end at (160, 200).
      EdgeOf(edges[i])->points = {graph->arena().NewPoint(160, 40),
                                  graph->arena().NewPoint(xs[i] + n->box.width / 2, ys[i])};
    }
  }

  // Shares the graph instead of copying it, so what the pass changes is visible through X and
  // RouteEndX even when the SeedResult was a temporary.
  SeedResult Result() const {
    SeedResult r;
    r.graph = graph;
    r.bindings = bindings;
    return r;
  }

  double X(int leaf) const { return NodeOf(leaves[leaf])->Corner().x; }
  double RouteEndX(int leaf) const { return EdgeOf(edges[leaf])->points.back()->x; }
};

TEST(BranchOrder, InterchangeableLeavesTakeTheirDeclarationOrderWithTheirRoutes) {
  Tree tree;
  tree.Lay({120, 240, 0});  // placed c, a, b
  base::Context ctx = base::Background();
  ASSERT_TRUE(OrderEquivalentBranchSlots(ctx, *tree.board.graph, tree.Result()).ok());
  // The slots 0, 120 and 240 stay the same and only their occupants change: a moves from 120 to 0,
  // b from 240 to 120 and c from 0 to 240.
  EXPECT_EQ(tree.X(0), 0);
  EXPECT_EQ(tree.X(1), 120);
  EXPECT_EQ(tree.X(2), 240);
  // Each route end follows its leaf, at the new corner plus half of the width 80. A route left
  // behind would still end at 160 for a.
  EXPECT_EQ(tree.RouteEndX(0), 40);
  EXPECT_EQ(tree.RouteEndX(1), 160);
  EXPECT_EQ(tree.RouteEndX(2), 280);
}

TEST(BranchOrder, SiblingsThatDifferOrStandApartAreNeverExchanged) {
  struct Case {
    std::string name;
    std::function<void(Tree&)> change;  // before the translation
    std::vector<double> xs, ys;
    std::vector<double> want_xs;
  };
  // In every case but one, b drops out and keeps x = 240, while a and c still match and trade 120
  // and 0. Link, tooltip and z-index don't alter the leaf's box, so equal geometry alone must not
  // make leaves interchangeable. With b raised to y = 180 nothing moves, not even a and c.
  const std::vector<Case> cases = {
      {"b is wider",
       [](Tree& t) { t.leaves[1]->box()->width = 90; },
       {120, 240, 0},
       {200, 200, 200},
       {0, 240, 120}},
      {"b has a link",
       [](Tree& t) { t.leaves[1]->MutableAttributes().link = testing::Value("x"); },
       {120, 240, 0},
       {200, 200, 200},
       {0, 240, 120}},
      {"b has a tooltip",
       [](Tree& t) { t.leaves[1]->MutableAttributes().tooltip = testing::Value("x"); },
       {120, 240, 0},
       {200, 200, 200},
       {0, 240, 120}},
      {"b sits above the others", [](Tree&) {}, {120, 240, 0}, {200, 180, 200}, {120, 240, 0}},
      {"b's label sits outside",
       [](Tree& t) { t.leaves[1]->SetLabelPosition("OUTSIDE_TOP_CENTER"); },
       {120, 240, 0},
       {200, 200, 200},
       {0, 240, 120}},
      {"b's edge is labelled",
       [](Tree& t) {
         // The leaf itself stays like its siblings here; the difference lies in the edge that
         // joins it to the hub.
         t.edges[1]->MutableAttributes().label = testing::Value("to b");
         t.edges[1]->MutableAttributes().label_dimensions = {20, 10};
       },
       {120, 240, 0},
       {200, 200, 200},
       {0, 240, 120}},
      {"b's z-index",
       [](Tree& t) { t.leaves[1]->z_index = 2; },
       {120, 240, 0},
       {200, 200, 200},
       {0, 240, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    c.change(tree);
    tree.Lay(c.xs, c.ys);
    base::Context ctx = base::Background();
    ASSERT_TRUE(OrderEquivalentBranchSlots(ctx, *tree.board.graph, tree.Result()).ok());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tree.X(i), c.want_xs[i]) << i;
  }
}

TEST(BranchOrder, FewerThanThreeLayeredNodesOrACancelledContextChangeNothing) {
  Tree tree;
  tree.Lay({120, 240, 0});
  // Two layered nodes remain, b at 240 and c at 0. They stand against declaration order, so an
  // exchange would show in b's corner.
  tree.NodeOf(tree.h)->SetHierarchy(nullptr);
  tree.NodeOf(tree.leaves[0])->SetHierarchy(nullptr);
  base::Context ctx = base::Background();
  ASSERT_TRUE(OrderEquivalentBranchSlots(ctx, *tree.board.graph, tree.Result()).ok());
  EXPECT_EQ(tree.X(1), 240);

  Tree stopped;
  stopped.Lay({120, 240, 0});
  auto [cancelled, cancel] = base::WithCancel(ctx);
  cancel();
  // The same placement is reordered under a live context in the first test, where a ends at 0.
  // Here a must still be at 120 and the cancellation must come back as the error.
  base::Result<void> out =
      OrderEquivalentBranchSlots(cancelled, *stopped.board.graph, stopped.Result());
  EXPECT_TRUE(base::Is(out.error(), base::ErrCanceled));
  EXPECT_EQ(stopped.X(0), 120);
}

}  // namespace branch_order_test
}  // namespace vela::velaostrellayout
