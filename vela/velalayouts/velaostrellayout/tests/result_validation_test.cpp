/*
 * Checks whether a finished layout result is accepted or refused against the input graph it came
 * from, with the exact error text as the expected value. A Scene holds an input graph and its
 * clone; a test edits one side or both after the clone is taken, then runs Check, which calls the
 * completeness, topology and metadata validators in turn and stops at the first refusal. The
 * prefix of the returned text therefore tells which validator caught the edit. Nil graphs and the
 * shrinking of the sequence-edge set are tested by calling the validators directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/clone.h"
#include "vela/velalayouts/velaostrellayout/result_validation_internal.h"

namespace vela::velaostrellayout {
namespace result_validation_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Edge;
using layoutgraph::Graph;
using layoutgraph::Node;

// NaN compares false with every bound, so a range test written as x < lo || x > hi would let it
// through. The coordinate case uses it to require a refusal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three placed, labelled nodes with font sizes and two routed edges (ids
// 10, 11), and a result cloned from it.
struct Scene {
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  Graph input{arena};
  std::unique_ptr<Graph> result;
  base::Context ctx = base::Background();

  Scene() {
    for (int64_t id = 1; id <= 3; ++id) {
      Node* n = arena->NewNode(id, 100, 40);
      // Corners land at x = 200, 400 and 600. With a width of 100 the nodes stay 100 apart.
      n->SetTopLeft(arena->NewPoint(static_cast<double>(id) * 200, 0));
      n->SetFontSize(16);
      n->label = arena->NewLabel("n" + std::to_string(id));
      n->label->width = 20;
      n->label->height = 10;
      input.AddNewNodeToContainer(nullptr, n);
    }
    for (int64_t i = 0; i < 2; ++i) {
      Edge* e = input.Connect(input.nodes[static_cast<size_t>(i)],
                              input.nodes[static_cast<size_t>(i) + 1]);
      // IDs 10 and 11 stay clear of node IDs 1 to 3, so a number in an error message points to one
      // element. Edge 10 runs 1->2 and edge 11 runs 2->3, the ends the topology messages quote.
      e->id = 10 + i;
      e->points.push_back(arena->NewPoint(0, 0));
      e->points.push_back(arena->NewPoint(1, 0));
      e->label = arena->NewLabel("e");
      e->label->width = 8;
      e->label->height = 8;
    }
    // Cloned last, so the result starts with the same labels, font sizes and routes as the input.
    // An edit made to one side after this point is a difference the validators can see.
    result = std::move(*layoutgraph::Clone(&ctx, &input));
  }
  // Both accessors take a position, not an ID: Out(0) is node 1 and OutEdge(1) is edge 11. They
  // read the result's current lists, so the index must still exist after a case has dropped an
  // entry.
  Node* Out(size_t i) const { return result->nodes[i]; }
  Edge* OutEdge(size_t i) const { return result->edges[i]; }

  // The checks in the order scoring runs them; "" when all pass.
  std::string Check(engine::EdgeIDSet sequence_edges = {}) {
    // This validator gets the result without the input, so a broken result is reported here before
    // anything is compared.
    base::Result<void> r = ValidateCompletedGraph(ctx, result.get());
    if (!r.ok()) return "completed: " + r.error().Message();
    // The set is Check's own copy, because ValidateTopology removes from it the IDs that the
    // result still holds. The metadata check below then receives the reduced set.
    r = ValidateTopology(ctx, &input, result.get(), sequence_edges);
    if (!r.ok()) return "topology: " + r.error().Message();
    r = ValidateLayoutResultMetadata(ctx, &input, result.get(), sequence_edges);
    if (!r.ok()) return "metadata: " + r.error().Message();
    return "";
  }
};

TEST(ResultValidation, Table) {
  struct Case {
    std::string name;
    // Gets the whole Scene, since some rules depend on what the input holds and those cases must
    // edit both sides.
    std::function<void(Scene&)> change;
    std::string want;
  };
  // The expected texts also pin which check speaks first. Dropping node 3 is reported through edge
  // 11, whose destination is gone, because completeness runs before topology. Giving node 3 the
  // unused ID 4 passes completeness and is refused by topology instead.
  for (const Case& c : std::initializer_list<Case>{
           {"unchanged", [](Scene&) {}, ""},
           {"nodes and routes may move",
            [](Scene& s) {
              // A negative x, a width of 300 in place of 100 and a third route point are all
              // accepted, so geometry may differ from the input as long as it is complete and in
              // range.
              s.Out(0)->MutableCorner().x = -50;
              s.Out(1)->SetWidth(300);
              s.OutEdge(0)->points.push_back(s.result->arena().NewPoint(5, 5));
            },
            ""},
           {"font 16 to 14", [](Scene& s) { s.Out(0)->SetFontSize(14); }, ""},
           {"font 16 to 15", [](Scene& s) { s.Out(0)->SetFontSize(15); },
            "metadata: node 1 font size is outside the layout output domain"},
           {"font set where there was none",
            [](Scene& s) {
              // Going from 16 to 14 is accepted in the case above, so it is the input's lack of a
              // font size that turns 14 into a refusal here.
              s.input.nodes[2]->SetFontSize(std::nullopt);
              s.Out(2)->SetFontSize(14);
            },
            "metadata: node 3 font size is outside the layout output domain"},
           {"width 0", [](Scene& s) { s.Out(1)->SetWidth(0); },
            "completed: node 2: node width is outside the supported range: 0"},
           {"label width 0", [](Scene& s) { s.Out(1)->label->width = 0; }, ""},
           {"no position", [](Scene& s) { s.Out(2)->SetTopLeft(nullptr); },
            "completed: node 3 has no position"},
           {"a NaN coordinate", [](Scene& s) { s.Out(0)->MutableCorner().y = kNaN; },
            "completed: node 1: node y is outside the finite supported range: NaN"},
           {"a one-point route", [](Scene& s) { s.OutEdge(1)->points.pop_back(); },
            "completed: edge 11 has an incomplete route"},
           {"a route point missing", [](Scene& s) { s.OutEdge(0)->points[1] = nullptr; },
            "completed: edge 10 route point 1 is nil"},
           {"label percentage above 1", [](Scene& s) { s.OutEdge(0)->label_percentage = 1.5; },
            "completed: edge 10 has invalid label percentage 1.5"},
           {"a repeated node", [](Scene& s) { s.result->nodes.push_back(s.Out(0)); },
            "completed: node 1 is repeated"},
           {"a duplicated node ID", [](Scene& s) { s.Out(2)->id = 1; },
            "completed: node ID 1 is duplicated"},
           {"a null edge", [](Scene& s) { s.result->edges[1] = nullptr; },
            "completed: edge 1 is nil"},
           {"a foreign source",
            [](Scene& s) { s.OutEdge(0)->from = s.result->arena().NewNode(9, 5, 5); },
            "completed: edge 10 has a source outside the result graph"},
           {"swapped ends", [](Scene& s) { std::swap(s.OutEdge(1)->from, s.OutEdge(1)->to); },
            "topology: edge 11 endpoints changed from 2->3 to 3->2"},
           {"a node dropped", [](Scene& s) { s.result->nodes.pop_back(); },
            "completed: edge 11 has a destination outside the result graph"},
           {"an edge dropped", [](Scene& s) { s.result->edges.pop_back(); },
            "topology: result is missing edge ID 11"},
           {"an edge with another ID", [](Scene& s) { s.OutEdge(1)->id = 12; },
            "topology: result contains unexpected edge ID 12"},
           {"a node with another ID", [](Scene& s) { s.Out(2)->id = 4; },
            "topology: result contains unexpected node ID 4"},
           {"a label text changed",
            [](Scene& s) { s.Out(0)->label->text = s.result->arena().NewText("x"); },
            "metadata: node 1 label identity changed"},
           {"a free label may move",
            [](Scene& s) { s.Out(0)->label->position = label::kOutsideTopLeft; }, ""},
           {"a set label position may not",
            [](Scene& s) {
              // The position is set on the input after the clone was taken. With no position set
              // on the input, the same move in the result passes, as the case before shows.
              s.input.nodes[0]->label->position = label::kInsideMiddleCenter;
              s.Out(0)->label->position = label::kOutsideTopLeft;
            },
            "metadata: node 1 fixed label position changed"},
           {"an icon added", [](Scene& s) { s.Out(1)->InitIcon(); },
            "metadata: node 2 icon presence changed"},
           {"a container taken", [](Scene& s) { s.Out(1)->container = s.Out(0); },
            "metadata: node 2 container ownership changed"},
           {"3D outline", [](Scene& s) { s.Out(0)->is_3d = true; },
            "metadata: node 1 3D outline metadata changed"},
           {"desired size", [](Scene& s) { s.Out(0)->SetDesiredWidth(10); },
            "metadata: node 1 desired-size metadata changed"},
           {"an edge label grew", [](Scene& s) { s.OutEdge(0)->label->height = 9; },
            "metadata: edge 10 label identity or dimensions changed"},
           {"an edge label may move",
            [](Scene& s) { s.OutEdge(0)->label->position = label::kUnlockedTop; }, ""},
           {"an arrowhead", [](Scene& s) { s.OutEdge(0)->target_arrowhead = "triangle"; },
            "metadata: edge 10 arrowhead metadata changed"},
           {"an edge style",
            [](Scene& s) {
              s.OutEdge(1)->style.Mutable().stroke_width = layoutgraph::StyleScalar{"2"};
            },
            "metadata: edge 11 style metadata changed"},
           {"minimum geometry", [](Scene& s) { s.OutEdge(1)->min_width = 3; },
            "metadata: edge 11 minimum geometry changed"},
           {"root hierarchy", [](Scene& s) { s.result->is_root_hierarchy = true; },
            "metadata: root hierarchy metadata changed"},
           {"a direction",
            [](Scene& s) { (*s.result->directions)[nullptr] = geo::Orientation::kLeft; },
            "metadata: graph direction metadata changed"},
       }) {
    SCOPED_TRACE(c.name);
    // A new Scene for each case, since the edits would otherwise add up and an earlier fault would
    // hide a later one.
    Scene s;
    c.change(s);
    EXPECT_EQ(s.Check(), c.want);
  }
}

// A Step node's paint order is metadata: any field changed, added or
// dropped is refused, the same paint on both sides passes.
TEST(ResultValidation, StepPaintIsComparedWhole) {
  using layoutgraph::StepPaint;
  struct Case {
    // An empty optional means the node has no paint at all, which must stay distinct from a paint
    // whose fields are all zero.
    std::optional<StepPaint> in, out;
    std::string want;
  };
  const std::string changed = "metadata: node 1 step paint metadata changed";
  const std::vector<Case> cases = {
      {StepPaint{1, 2, true}, StepPaint{1, 2, true}, ""},
      {std::nullopt, StepPaint{0, 0, false}, changed},
      {StepPaint{0, 0, false}, std::nullopt, changed},
      {StepPaint{1, 2, true}, StepPaint{3, 2, true}, changed},
      {StepPaint{1, 2, true}, StepPaint{1, -2, true}, changed},
      {StepPaint{1, 2, true}, StepPaint{1, 2, false}, changed},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    Scene s;
    // The paint is set on each side separately because the clone already exists; setting it on the
    // input alone would leave the result without it.
    s.input.nodes[0]->SetPaint(c.in);
    s.Out(0)->SetPaint(c.out);
    EXPECT_EQ(s.Check(), c.want);
  }
}

TEST(ResultValidation, AbsorbedSequenceEdgeMayBeMissing) {
  Scene s;
  s.result->edges.pop_back();
  // Edge 11 is gone from the result, and naming it as a sequence edge excuses that. Naming edge 10
  // instead does not help, so the excuse holds for the listed IDs and not for the number of edges
  // lost.
  EXPECT_EQ(s.Check({11}), "");
  EXPECT_EQ(s.Check({10}), "topology: result is missing edge ID 11");
  // The topology check leaves only the IDs the result no longer holds.
  engine::EdgeIDSet sequence_edges{10, 11};
  ASSERT_TRUE(ValidateTopology(s.ctx, &s.input, s.result.get(), sequence_edges).ok());
  // Edge 10 is still in the result and is taken out of the set; edge 11 is not and stays. A caller
  // that needs the full set afterwards has to keep a copy.
  EXPECT_EQ(sequence_edges, (engine::EdgeIDSet{11}));
}

TEST(ResultValidation, CancelledContextIsReturned) {
  Scene s;
  auto [cancelled, cancel] = base::WithCancel(base::Background());
  cancel();
  s.ctx = cancelled;
  EXPECT_EQ(s.Check(), "completed: context canceled");
  engine::EdgeIDSet none;
  // Check stops at the completeness validator, so topology is called directly to show that it
  // looks at the context too.
  EXPECT_TRUE(base::Is(ValidateTopology(cancelled, &s.input, s.result.get(), none).error(),
                       base::ErrCanceled));
}

TEST(ResultValidation, NilGraphs) {
  Scene s;
  engine::EdgeIDSet none;
  // Check passes two real graphs, so the nil cases need direct calls. The messages have no stage
  // prefix here because Check is what adds it.
  EXPECT_EQ(ValidateCompletedGraph(s.ctx, nullptr).error().Message(), "graph is nil");
  EXPECT_EQ(ValidateTopology(s.ctx, nullptr, s.result.get(), none).error().Message(),
            "cannot compare nil graph topology");
  EXPECT_EQ(ValidateLayoutResultMetadata(s.ctx, &s.input, nullptr, none).error().Message(),
            "cannot compare nil graph metadata");
  EXPECT_EQ(ValidateResultNode(nullptr).error().Message(), "node is nil");
  EXPECT_EQ(ValidateResultEdge(s.ctx, nullptr).error().Message(), "edge is nil");
}

}  // namespace result_validation_test
}  // namespace vela::velaostrellayout
