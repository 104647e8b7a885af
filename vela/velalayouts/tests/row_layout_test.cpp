#include "vela/velalayouts/rowlayout/row_layout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/source_dir.h"
#include "vela/v2irizoz/validate.h"
#include "vela/velalayouts/rowlayout/pipeline.h"
#include "vela/velalayouts/tests/layout_test_support.h"

namespace vela::rowlayout {
namespace row_layout_test {

using layout_test_support::Find;
using layout_test_support::QuietContext;
using layout_test_support::SizedBoard;

geo::Point Centre(const velagraph::Object& o) {
  return {o.box()->top_left->x + o.box()->width / 2, o.box()->top_left->y + o.box()->height / 2};
}

std::vector<geo::Point> Points(const geo::Route& route) {
  std::vector<geo::Point> out;
  for (const geo::PointRef& p : route) out.push_back(*p);
  return out;
}

// Every route has two or more points and no zero-length segment, and the
// exported board passes the renderers' checks.
void ExpectDrawableRoutes(std::string_view text) {
  auto g = SizedBoard(text);
  ASSERT_NE(g, nullptr);
  ASSERT_FALSE(Layout(QuietContext(), *g));
  for (const velagraph::Edge* e : g->edges) {
    SCOPED_TRACE(e->AbsID());
    ASSERT_GE(e->route().size(), 2u);
    for (size_t i = 1; i < e->route().size(); ++i) {
      EXPECT_NE(*e->route()[i], *e->route()[i - 1]) << "segment " << i - 1;
    }
  }
  auto board = CompileAndLayOut(QuietContext(), text);
  ASSERT_TRUE(board.ok()) << board.error().Message();
  base::Error err = v2irizoz::ValidateRenderTarget(&*board);
  EXPECT_FALSE(err) << err.Message();
}

// A container whose centre lies on its first child's right side: b is 40
// wider than c, so the row's middle is b's right side.
constexpr std::string_view kCentreOnChildSide = "a.bbbbb\na.c\na.bbbbb -> a\n";
// An unlabelled container of its least size around a child of the size
// that leaves both centres on one point.
constexpr std::string_view kSameCentre = "a: \"\" {b: {width: 60; height: 61}}\na.b -> a\n";

TEST(VelaRowLayout, EdgesBetweenNestedBoxesHaveNoZeroLengthSegment) {
  const std::string_view texts[] = {
      kCentreOnChildSide,
      kSameCentre,
      "a: \"\" {b: {width: 60; height: 61}}\na -> a.b\n",
      "a.bbbbb\na.c\na -> a.bbbbb\n",
      "a.bbbbbb\na.cc\na.bbbbbb -> a\na -> a.bbbbbb\n",
      "a.b.ccccc\na.b.d\na.b.ccccc -> a.b\na.b.ccccc -> a\n",
      "a.b\na.b -> a\na -> a.b\n",
      "a -> b\nb -> b\na.x -> b.y\n",
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    ExpectDrawableRoutes(text);
  }
}

// When tracing leaves a single point the edge runs between the untraced
// centres; an edge whose ends are apart keeps its traced route.
TEST(VelaRowLayout, CollapsedRouteFallsBackToCentres) {
  auto g = SizedBoard(kCentreOnChildSide);
  ASSERT_NE(g, nullptr);
  ASSERT_FALSE(Layout(QuietContext(), *g));
  const velagraph::Object* a = Find(*g, {"a"});
  const velagraph::Object* b = Find(*g, {"a", "bbbbb"});
  ASSERT_TRUE(a && b);
  ASSERT_EQ(Centre(*a).x, b->box()->top_left->x + b->box()->width);  // the case this covers
  ASSERT_EQ(g->edges.size(), 1u);
  EXPECT_EQ(Points(g->edges[0]->route()), (std::vector<geo::Point>{Centre(*b), Centre(*a)}));

  auto apart = SizedBoard("x -> y\n");
  ASSERT_NE(apart, nullptr);
  ASSERT_FALSE(Layout(QuietContext(), *apart));
  const velagraph::Object* x = Find(*apart, {"x"});
  const velagraph::Object* y = Find(*apart, {"y"});
  ASSERT_TRUE(x && y);
  std::vector<geo::PointRef> traced{geo::NewPoint(Centre(*x).x, Centre(*x).y),
                                    geo::NewPoint(Centre(*y).x, Centre(*y).y)};
  auto [first, last] = apart->edges[0]->TraceToShape(traced, 0, 1);
  ASSERT_EQ(first, 0u);
  ASSERT_EQ(last, 1u);
  EXPECT_NE(*traced[0], Centre(*x));  // traced onto the sides
  EXPECT_EQ(Points(apart->edges[0]->route()), (std::vector<geo::Point>{*traced[0], *traced[1]}));
}

// Boxes sharing a centre: the edge runs along the centre line between
// their right sides.
TEST(VelaRowLayout, SharedCentreRunsBetweenRightSides) {
  auto g = SizedBoard(kSameCentre);
  ASSERT_NE(g, nullptr);
  ASSERT_FALSE(Layout(QuietContext(), *g));
  const velagraph::Object* a = Find(*g, {"a"});
  const velagraph::Object* b = Find(*g, {"a", "b"});
  ASSERT_TRUE(a && b);
  ASSERT_EQ(Centre(*a), Centre(*b));  // the case this covers
  double y = Centre(*b).y;
  EXPECT_EQ(Points(g->edges[0]->route()),
            (std::vector<geo::Point>{{b->box()->top_left->x + b->box()->width, y},
                                     {a->box()->top_left->x + a->box()->width, y}}));
}

// A board the fuzzer found, with edges from children to their container.
TEST(VelaRowLayout, FoundBoardExportsDrawableRoutes) {
  std::ifstream in(base::SourceFileDir(__FILE__, "vela") + "/testdata/edge_to_container_centre.bin",
                   std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  auto board = CompileAndLayOut(QuietContext(), text.str());
  ASSERT_TRUE(board.ok()) << board.error().Message();
  base::Error err = v2irizoz::ValidateRenderTarget(&*board);
  EXPECT_FALSE(err) << err.Message();
}

}  // namespace row_layout_test
}  // namespace vela::rowlayout
