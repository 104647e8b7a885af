#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vela/lib/label/position.h"
#include "vela/lib/shape/shape.h"
#include "vela/velalayouts/velaostrellayout/decoration_boxes_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/step_connectors_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"

namespace vela::velaostrellayout {
namespace step_connectors_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Edge;
using layoutgraph::Node;

// Three steps s0, s1, s2 in a row at y 0, `width` × 60 and `gap` apart,
// joined left to right by connectors traced onto the step outlines (for
// width 100: (100, 30)-(185, 30) and (250, 30)-(335, 30)); the middle
// step's fixed caption, 30 × 20, sits at OUTSIDE_RIGHT_MIDDLE over the
// second connector.
struct Row {
  testing::Board board;
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  layoutgraph::Graph graph{arena};
  std::vector<Node*> steps;
  std::vector<Edge*> connectors;

  explicit Row(double width = 100, double gap = 50, double height = 60) {
    std::vector<velagraph::Object*> objects;
    for (int64_t i = 0; i < 3; ++i) {
      objects.push_back(board.Add("s" + std::to_string(i), nullptr, width, height));
      Node* n = arena->NewNode(i + 1, width, height);
      n->SetShape("Step");
      n->SetTopLeft(arena->NewPoint(static_cast<double>(i) * (width + gap), 0));
      graph.AddNewNodeToContainer(nullptr, n);
      steps.push_back(n);
    }
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
      board.Connect(objects[i], objects[i + 1]);
      Edge* e = graph.Connect(steps[i], steps[i + 1]);
      e->id = static_cast<int64_t>(10 + i);
      e->target_arrowhead = "triangle";
      connectors.push_back(e);
      Trace(*e, height / 2);
    }
    Node* mid = steps[1];
    mid->label = arena->NewLabel("mid");
    mid->label->width = 30;
    mid->label->height = 20;
    mid->label->position = label::kOutsideRightMiddle;
    mid->label->FixPosition();
  }
  // The connector's ends on both outlines at height y.
  void Trace(Edge& e, double y) {
    auto outline = [](const Node& n) {
      return shape::NewStep(
          geo::NewBox(geo::NewPoint(n.Corner().x, n.Corner().y), n.box.width, n.box.height));
    };
    double left_x = e.from->Corner().x + e.from->box.width;
    double right_x = e.to->Corner().x;
    geo::PointRef a = shape::TraceToShapeBorder(outline(*e.from), geo::NewPoint(left_x, y),
                                                geo::Point{right_x, y});
    geo::PointRef b =
        shape::TraceToShapeBorder(outline(*e.to), geo::NewPoint(right_x, y), geo::Point{left_x, y});
    e.points = {arena->NewPoint(a->x, a->y), arena->NewPoint(b->x, b->y)};
  }
  void Clear() { ClearStepConnectorDecorations(*board.graph, graph); }
  std::string Routes() const {
    std::string out;
    for (const Edge* e : connectors) {
      for (const geo::PointRef& p : e->points) out += base::Sprintf("(%v %v)", p->x, p->y);
      out += ";";
    }
    return out;
  }
};

TEST(StepConnectors, TheCoveredConnectorSlidesJustPastTheCaptionOntoBothOutlines) {
  Row row;
  ASSERT_EQ(row.Routes(), "(100 30)(185 30);(250 30)(335 30);");
  row.Clear();
  // The caption's box is y 20 to 40 and the connector needs 8 on either
  // side: above at 12 and below at 48 are equally near, and the first wins.
  // At 12 the outlines are 229 (the chevron of s1) and 314 (the notch of s2).
  EXPECT_EQ(row.Routes(), "(100 30)(185 30);(229 12)(314 12);");
}

TEST(StepConnectors, AFixedIconBesideAStepCountsLikeACaption) {
  for (bool fixed : {true, false}) {
    SCOPED_TRACE(fixed);
    Row row(100, 50, 160);  // tall enough for the connector to pass the icon
    Node* mid = row.steps[1];
    mid->label = nullptr;
    mid->icon = layoutgraph::Icon{label::kOutsideRightMiddle};
    if (fixed) mid->icon->FixPosition();
    std::string before = row.Routes();
    row.Clear();
    const Edge& e = *row.connectors[1];
    if (!fixed) {
      EXPECT_EQ(row.Routes(), before);
      continue;
    }
    ASSERT_EQ(e.points.size(), 2u);
    EXPECT_NE(e.points[0]->y, 80);
    EXPECT_EQ(e.points[0]->y, e.points[1]->y);
    EXPECT_EQ(e.points[1]->x - e.points[0]->x, 85);  // still from outline to outline
    // Clear of the icon's box, which straddles the old height.
    NodeDecorationBoxes drawn = RenderedDecorationBoxes(*mid);
    ASSERT_TRUE(drawn.icon);
    const geo::Box& icon = *drawn.icon;
    EXPECT_TRUE(e.points[0]->y + 8 <= icon.top_left->y ||
                e.points[0]->y - 8 >= icon.top_left->y + icon.height)
        << e.points[0]->y;
  }
}

TEST(StepConnectors, CaptionTextsCountByTheirMiddleLine) {
  struct Case {
    std::string text;
    bool moves;
  };
  for (const Case& c : std::vector<Case>{
           {"mid", true},          // a narrow side caption
           {"a\nb", false},        // two lines: neither a step decoration nor a centre line
           {"x\nmid\ny", true},    // three lines: the whole caption counts
           {"x\n--\ny", false},    // its middle line holds no letter or digit
           {"x\r\nmid\ny", false}  // a carriage return
       }) {
    SCOPED_TRACE(c.text);
    Row row;
    row.steps[1]->label->text = row.arena->NewText(c.text);
    std::string before = row.Routes();
    row.Clear();
    EXPECT_EQ(row.Routes() != before, c.moves) << row.Routes();
  }
  EXPECT_TRUE(CenterLineText("a\nb\nc"));
  EXPECT_FALSE(CenterLineText(std::string(1025, 'a')));
  EXPECT_TRUE(CenterLineText(std::string(1024, 'a')));
  EXPECT_FALSE(CenterLineText("a\tb"));
}

TEST(StepConnectors, ConnectorsTooShortForTwoArrowheadsStay) {
  // Steps 20 wide have a wedge of 10: a gap of 10 leaves a 20-long
  // connector (two 10-long arrowheads fit), a gap of 9 a 19-long one.
  for (double gap : {10.0, 9.0}) {
    SCOPED_TRACE(gap);
    Row row(20, gap);
    std::string before = row.Routes();
    row.Clear();
    EXPECT_EQ(row.Routes() != before, gap == 10) << row.Routes();
  }
}

TEST(StepConnectors, HeightsWithinTheRoomOfTheStepEdgesAreRefused) {
  // 40 high: above (2) and below (38) both lie within 8 of s1's top or
  // bottom.
  Row low(100, 50, 40);
  std::string before = low.Routes();
  low.Clear();
  EXPECT_EQ(low.Routes(), before);
}

TEST(StepConnectors, TheNearestClearHeightWins) {
  Row row;
  Edge& e = *row.connectors[1];
  geo::Box left = RenderedDecorationBoxes(*row.steps[1]).body;
  geo::Box right = RenderedDecorationBoxes(*row.steps[2]).body;
  auto box = [](double x, double y, double w, double h) {
    geo::Box b;
    b.top_left = geo::NewPoint(x, y);
    b.width = w;
    b.height = h;
    return b;
  };
  // Bounds y 18 to 38: above at 10 is 20 away, below at 46 only 16.
  std::vector<StepRouteDecoration> decorations = {
      {box(255, 23, 30, 10), box(255, 18, 30, 20), false}};
  SlideClearOfStepDecoration(*row.arena, e, left, right, decorations, {}, row.connectors);
  ASSERT_EQ(e.points.size(), 2u);
  EXPECT_EQ(e.points[0]->y, 46);
  EXPECT_EQ(e.points[1]->y, 46);
  EXPECT_EQ(e.points[1]->x - e.points[0]->x, 85);

  // A box in the band above takes that height away; the one below remains.
  Row blocked;
  Edge& f = *blocked.connectors[1];
  decorations = {{box(255, 25, 30, 10), box(255, 20, 30, 20), false}};
  SlideClearOfStepDecoration(*blocked.arena, f, left, right, decorations, {box(240, 10, 5, 5)},
                             blocked.connectors);
  EXPECT_EQ(f.points[0]->y, 48);

  // A full-width decoration counts only when centred on the connector.
  Row off;
  Edge& g = *off.connectors[1];
  decorations = {{box(255, 25, 30, 10), box(255, 25, 30, 10), true}};  // centre 30
  SlideClearOfStepDecoration(*off.arena, g, left, right, decorations, {}, off.connectors);
  EXPECT_EQ(g.points[0]->y, 17);
  Row shifted;
  Edge& h = *shifted.connectors[1];
  decorations = {{box(255, 24, 30, 10), box(255, 23.5, 30, 10), true}};  // centre 28.5
  SlideClearOfStepDecoration(*shifted.arena, h, left, right, decorations, {}, shifted.connectors);
  EXPECT_EQ(h.points[0]->y, 30);
}

TEST(StepConnectors, NothingMovesUnlessEveryConditionHolds) {
  struct Case {
    std::string name;
    std::function<void(Row&)> change;
  };
  const std::vector<Case> cases = {
      {"a caption placed freely", [](Row& r) { r.steps[1]->label->position_fixed = false; }},
      {"steps of different heights", [](Row& r) { r.steps[2]->SetHeight(61); }},
      {"steps of different wedges", [](Row& r) { r.steps[2]->SetWidth(30); }},
      {"steps of different rows", [](Row& r) { r.steps[2]->MutableCorner().y = 1; }},
      {"a curved connector", [](Row& r) { r.connectors[1]->is_curve = true; }},
      {"a sloped connector", [](Row& r) { r.connectors[1]->points[1]->y = 31; }},
      {"a connector with a label",
       [](Row& r) { r.board.graph->edges[1]->MutableAttributes().label.value = "x"; }},
      {"a stroke width of 2.0",
       [](Row& r) {
         r.board.graph->edges[1]->MutableAttributes().style.stroke_width = testing::Value("2.0");
       }},
      {"arrows at both ends", [](Row& r) { r.board.graph->edges[0]->src_arrow = true; }},
      {"a stroked object",
       [](Row& r) {
         r.board.graph->objects[0]->MutableAttributes().style.stroke = testing::Value("red");
       }},
      {"a fading object",
       [](Row& r) {
         r.board.graph->objects[0]->MutableAttributes().style.opacity = testing::Value("0.5");
         r.board.graph->objects[0]->MutableAttributes().style.opacity->tween_offset = 0.1;
       }},
      {"the C4 theme",
       [](Row& r) {
         r.board.graph->theme.emplace();
         r.board.graph->theme->special_rules.c4 = true;
       }},
      {"a connector from right to left",
       [](Row& r) {
         Edge* e = r.connectors[1];
         std::swap(e->from, e->to);
       }},
      {"one object more than nodes", [](Row& r) { r.board.Add("extra"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Row row;
    c.change(row);
    std::string before = row.Routes();
    row.Clear();
    EXPECT_EQ(row.Routes(), before);
  }
  // Plain fills, opacities and font sizes are fine.
  Row styled;
  styled.board.graph->objects[0]->MutableAttributes().style.fill = testing::Value("red");
  styled.board.graph->objects[1]->MutableAttributes().style.opacity = testing::Value("0.5");
  styled.board.graph->edges[0]->MutableAttributes().style.stroke_width = testing::Value("2");
  std::string before = styled.Routes();
  styled.Clear();
  EXPECT_NE(styled.Routes(), before);
}

}  // namespace step_connectors_test
}  // namespace vela::velaostrellayout
