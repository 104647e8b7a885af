// Opacity fades between steps that the compiler's frames leave out.
#include <gtest/gtest.h>

#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {
namespace opacity_test {

// Builds a diagram that carries nothing but ids and opacities. Both lists are emplaced before the
// loops because push_back goes through them, and they stay present though empty when no elements
// are passed.
v2irizoz::Diagram Board(std::vector<std::pair<std::string, double>> shapes,
                        std::vector<std::pair<std::string, double>> connections = {}) {
  v2irizoz::Diagram d;
  d.shapes.emplace();
  d.connections.emplace();
  for (const auto& [id, opacity] : shapes) {
    v2irizoz::Shape s;
    s.id = id;
    s.opacity = opacity;
    d.shapes->push_back(s);
  }
  for (const auto& [id, opacity] : connections) {
    v2irizoz::Connection c;
    c.id = id;
    c.opacity = opacity;
    d.connections->push_back(c);
  }
  return d;
}

TEST(VelaStepOpacity, ShapesFadeLinearly) {
  v2irizoz::Diagram before = Board({{"a", 1}, {"b", 1}});
  v2irizoz::Diagram after = Board({{"a", 0.2}, {"b", 1}, {"new", 0.5}});
  // With null graphs there are no declarations to go by, so elements pair up by id alone.
  auto plan = PlanStepOpacity(before, after, nullptr, nullptr);
  ASSERT_NE(plan, nullptr);
  // The plan keeps the address of the earlier board instead of a copy, so that board has to
  // outlive the plan.
  EXPECT_EQ(plan->from, &before);
  ASSERT_EQ(plan->shapes.size(), 1u);  // b is unchanged, new has no start
  EXPECT_EQ(plan->shapes.at("a").start, 1);
  EXPECT_EQ(plan->shapes.at("a").end, 0.2);
  v2irizoz::Diagram frame = plan->Sample(after, 0.25);
  // A quarter of the way from 1 to 0.2 gives 0.75 + 0.05 = 0.8. EXPECT_EQ compares doubles
  // exactly, so the expected value is written as start * (1 - x) + end * x; an equivalent formula
  // could differ in the last bit.
  EXPECT_EQ(frame.shapes->at(0).opacity, 1 * 0.75 + 0.2 * 0.25);
  EXPECT_EQ(after.shapes->at(0).opacity, 0.2);  // the base stays
}

TEST(VelaStepOpacity, CompilerFramesAlreadyAnimatingTheChange) {
  v2irizoz::Diagram before = Board({{"a", 1}});
  v2irizoz::Diagram after = Board({{"a", 0.2}});
  // The existing frame shows a at its old opacity 1 while the board itself says 0.2. That counts
  // as a fade already under way, and a second one is not planned.
  after.tween_frames.push_back(std::make_shared<v2irizoz::Diagram>(Board({{"a", 1}})));
  EXPECT_EQ(PlanStepOpacity(before, after, nullptr, nullptr), nullptr);
  // A first frame at 0.6 is not at the old opacity, so it does not stand for the start of this
  // fade and a plan is made after all.
  after.tween_frames[0] = std::make_shared<v2irizoz::Diagram>(Board({{"a", 0.6}}));
  EXPECT_NE(PlanStepOpacity(before, after, nullptr, nullptr), nullptr);
}

TEST(VelaStepOpacity, NaNCountsAsAChange) {
  // NaN is unequal to itself, so two boards built from the same value still differ when start and
  // end are compared.
  v2irizoz::Diagram before = Board({{"a", std::nan("")}});
  v2irizoz::Diagram after = Board({{"a", std::nan("")}});
  EXPECT_NE(PlanStepOpacity(before, after, nullptr, nullptr), nullptr);
}

TEST(VelaStepOpacity, OpaqueConnectionsAreNotLookedAt) {
  // The ids differ and no graph links them, yet nothing has to be resolved, because both
  // connections are fully opaque.
  v2irizoz::Diagram before = Board({}, {{"(a -> b)[0]", 1}});
  v2irizoz::Diagram after = Board({}, {{"(a -> b)[1]", 1}});
  EXPECT_EQ(PlanStepOpacity(before, after, nullptr, nullptr), nullptr);
}

// A graph of a -> b edges, each declared by the given syntax edge.
struct EdgeBoard {
  std::shared_ptr<velagraph::Graph> graph = velagraph::NewGraph();
  EdgeBoard(const std::vector<velaast::Ptr<velaast::Edge>>& declarations, int first_index) {
    velagraph::Object* a = graph->root->NewObject("a");
    velagraph::Object* b = graph->root->NewObject("b");
    // The index becomes the bracketed number of the id, so first_index 1 with two declarations
    // yields (a -> b)[1] and (a -> b)[2].
    int index = first_index;
    for (const auto& declaration : declarations) {
      velagraph::Edge* e = graph->MakeEdge();
      e->SetSrc(a);
      e->SetDst(b);
      e->dst_arrow = true;
      e->index = index++;
      velagraph::EdgeReference ref;
      // The reference holds the same node pointer that the caller passed in. Two boards built from
      // one pointer therefore share a declaration even though their edges are separate objects.
      ref.edge = declaration;
      e->AddReference(ref, nullptr);
      graph->edges.push_back(e);
    }
  }
};

TEST(VelaStepOpacity, ConnectionsFollowTheirDeclarationAcrossIdChanges) {
  auto declared = velaast::MakeNode<velaast::Edge>();
  // Both nodes are default-made with equal content, so nothing but their identity tells them
  // apart.
  auto other = velaast::MakeNode<velaast::Edge>();
  // The same declaration, numbered 0 before and 1 after: the alias finds it.
  EdgeBoard before({declared}, 0);
  EdgeBoard after({declared}, 1);
  ASSERT_EQ(after.graph->edges[0]->AbsID(), "(a -> b)[1]");
  v2irizoz::Diagram p = Board({}, {{"(a -> b)[0]", 1}});
  v2irizoz::Diagram n = Board({}, {{"(a -> b)[1]", 0.4}});
  auto plan = PlanStepOpacity(p, n, before.graph.get(), after.graph.get());
  ASSERT_NE(plan, nullptr);
  // Planned edges are keyed by the id on the later board, which is the one being sampled.
  EXPECT_EQ(plan->edges.at("(a -> b)[1]").start, 1);
  EXPECT_EQ(plan->edges.at("(a -> b)[1]").end, 0.4);

  // Two connections of one declaration and the same ends: no alias, no fade.
  EdgeBoard ambiguous({declared, declared}, 0);
  EdgeBoard shifted({declared, declared}, 1);
  v2irizoz::Diagram p2 = Board({}, {{"(a -> b)[0]", 1}, {"(a -> b)[1]", 1}});
  // The id (a -> b)[1] is on both boards, going from 1 to 0.4, and still gets no fade. With graphs
  // at hand, an equal id does not prove that it is the same connection.
  v2irizoz::Diagram n2 = Board({}, {{"(a -> b)[1]", 0.4}, {"(a -> b)[2]", 0.4}});
  EXPECT_EQ(PlanStepOpacity(p2, n2, ambiguous.graph.get(), shifted.graph.get()), nullptr);

  // Another declaration is another connection.
  EdgeBoard redeclared({other}, 1);
  EXPECT_EQ(PlanStepOpacity(p, n, before.graph.get(), redeclared.graph.get()), nullptr);
}

TEST(VelaStepOpacity, MapLookupWhenPositionsDiffer) {
  // At position 0 the earlier board has x with opacity 1, which equals the new opacity of a.
  // Pairing by position would see no change; pairing by id finds the start 0.5.
  v2irizoz::Diagram before = Board({{"x", 1}, {"a", 0.5}});
  v2irizoz::Diagram after = Board({{"a", 1}});
  auto plan = PlanStepOpacity(before, after, nullptr, nullptr);
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->shapes.at("a").start, 0.5);
}

}  // namespace opacity_test
}  // namespace vela::velalib::internal
