/*
 * Checks what a shape promises whatever its kind: how a type name is looked up and kept, which
 * table values it carries, and how it stays tied to its box. A shape built from a name and a
 * shared box reads that box again at each call, so later changes to the box show in later answers.
 * Unknown names keep their spelling but act as squares. The last tests cover free functions that
 * adjust sizes and paddings, with the expected numbers worked out by hand.
 */
#include "vela/lib/shape/shape.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string_view>

namespace vela::shape {
namespace {

geo::BoxRef Box(double x, double y, double w, double h) {
  return geo::NewBox(geo::NewPoint(x, y), w, h);
}

TEST(Shape, LookupIsExactAndUnknownNamesBehaveAsSquares) {
  Shape hexagon = NewShape("Hexagon", Box(0, 0, 100, 50));
  EXPECT_TRUE(hexagon.IsPathShape());
  EXPECT_EQ(hexagon.GetSVGPathData().size(), 1u);
  // Differs from the kind's name only in its first letter. The lookup misses, the name is kept as
  // given, and the shape has no path and counts as rectangular.
  Shape lower = NewShape("hexagon", Box(0, 0, 100, 50));
  EXPECT_EQ(lower.GetType(), "hexagon");
  EXPECT_TRUE(lower.Is("hexagon"));
  EXPECT_FALSE(lower.IsPathShape());
  EXPECT_TRUE(lower.IsRectangular());
  EXPECT_TRUE(lower.GetSVGPathData().empty());
  // For a kind without paths the free function returns no value at all, while the method on the
  // shape returns an empty list.
  EXPECT_FALSE(GetPathCommands(lower).has_value());
  EXPECT_EQ(GetPathCommands(hexagon)->size(), 1u);
  EXPECT_EQ(NewStep(Box(0, 0, 1, 1)).GetType(), "Step");
  Shape square = NewSquare(Box(0, 0, 100, 50));
  Shape named = NewShape(kSquareType, Box(0, 0, 100, 50));
  EXPECT_EQ(square.GetType(), named.GetType());
  EXPECT_EQ(square.IsRectangular(), named.IsRectangular());
  EXPECT_EQ(square.IsPathShape(), named.IsPathShape());
  EXPECT_EQ(square.GetDefaultPadding(), named.GetDefaultPadding());
}

// Copies and moves keep the name, a kind's own or one no kind has (short
// or long), and a copy's name is its own: it outlives the shape it came
// from. Shapes of one kind share the kind's name.
TEST(Shape, CopiesAndMovesKeepTheName) {
  // Two names from the kind table and three that are not in it: empty, short, and long enough to
  // need heap storage, where a wrongly shared or moved string would show.
  for (std::string_view type :
       {kHexagonType, kSquareType, std::string_view(""), std::string_view("hexagon"),
        std::string_view("a name far too long for a short string's own room")}) {
    SCOPED_TRACE(type);
    // Held in an optional so that the source can be destroyed at a chosen moment; the names are
    // read only after that.
    std::optional<Shape> source = NewShape(type, Box(0, 0, 10, 10));
    Shape copy = *source;
    Shape assigned = NewStep(Box(0, 0, 1, 1));
    assigned = *source;
    Shape moved = std::move(*source);
    source.reset();
    EXPECT_EQ(copy.GetType(), type);
    EXPECT_TRUE(copy.Is(type));
    EXPECT_EQ(assigned.GetType(), type);
    EXPECT_EQ(moved.GetType(), type);
    // Starts with a name of its own, so the assignment must replace it, with either another own
    // name or a kind's shared one.
    Shape over_own = NewShape("custom", Box(0, 0, 1, 1));
    over_own = moved;
    EXPECT_EQ(over_own.GetType(), type);
    EXPECT_EQ(over_own.IsPathShape(), moved.IsPathShape());
  }
  // Compares addresses, not text. Both temporaries live until the end of the expression, so equal
  // addresses cannot come from reused memory: the two shapes refer to one stored name.
  EXPECT_EQ(&NewShape(kHexagonType, Box(0, 0, 1, 1)).GetType(),
            &NewShape(kHexagonType, Box(0, 0, 2, 2)).GetType());
  EXPECT_EQ(&NewSquare(Box(0, 0, 1, 1)).GetType(),
            &NewShape(kSquareType, Box(0, 0, 2, 2)).GetType());
}

// Values are compared exactly, so the constants in the table must keep all their digits.
TEST(Shape, TableConstants) {
  struct Case {
    std::string_view type;
    bool aspect_ratio1, rectangular;
    double padding_x, padding_y;
  };
  for (const Case& c : std::initializer_list<Case>{
           {kCircleType, true, false, 28.284271247461902, 28.284271247461902},
           {kDocumentType, false, false, 40, 29.590488771466315},
           {kPageType, false, false, 40, 60.348},
           {kRealSquareType, true, true, 40, 40},
           {kStepType, false, false, 10, 75},
           {kSquareType, false, true, 40, 40},
           {kTextType, false, true, 0, 0}}) {
    SCOPED_TRACE(c.type);
    Shape shape = NewShape(c.type, Box(0, 0, 10, 10));
    EXPECT_EQ(shape.AspectRatio1(), c.aspect_ratio1);
    EXPECT_EQ(shape.IsRectangular(), c.rectangular);
    EXPECT_EQ(shape.GetDefaultPadding(), std::make_pair(c.padding_x, c.padding_y));
  }
}

// A square hands out its own box, not a copy: setting the width to 30 through the inner box
// changes the shape. Callers that want to adjust an inner box must copy it first.
TEST(Shape, SquareInnerBoxIsTheShapesOwnBox) {
  geo::BoxRef box = Box(0, 0, 10, 10);
  Shape square = NewShape(kSquareType, box);
  EXPECT_EQ(square.GetInnerBox(), box);
  square.GetInnerBox()->width = 30;
  EXPECT_EQ(square.GetBox()->width, 30);
  // A square has no content-dependent inner box and answers null, so callers must check before
  // using the result.
  EXPECT_EQ(square.GetInnerBoxForContent(1, 1), nullptr);
  // The placement is half of each padding from the corner, (10 / 2, 6 / 2). The fitted size rounds
  // up: 10.2 + 1 becomes 12.
  EXPECT_TRUE(square.GetInsidePlacement(5, 5, 10, 6).Equals(geo::Point{5, 3}));
  EXPECT_EQ(square.GetDimensionsToFit(10.2, 5, 1, 1), std::make_pair(12.0, 6.0));
}

// The diamond's inner box starts a quarter of the way in: 0 + 100 / 4 = 25, then 100 + 200 / 4 =
// 150 after the change. The first result keeps its 25, so unlike a square's it is a separate box.
TEST(Shape, ShapeReadsTheBoxAtEveryCall) {
  geo::BoxRef box = Box(0, 0, 100, 50);
  Shape diamond = NewShape(kDiamondType, box);
  geo::BoxRef before = diamond.GetInnerBox();
  box->top_left->x = 100;
  box->width = 200;
  geo::BoxRef after = diamond.GetInnerBox();
  EXPECT_EQ(before->top_left->x, 25);
  EXPECT_EQ(after->top_left->x, 150);
  EXPECT_EQ(after->width, 100);
}

TEST(Shape, SVGPathDataOfKindsWithTwoPaths) {
  Shape cylinder = NewShape(kCylinderType, Box(0, 0, 100, 80));
  EXPECT_EQ(cylinder.GetSVGPathData().size(), 2u);
  std::vector<std::string> c4 = NewShape(kC4PersonType, Box(0, 0, 100, 160)).GetSVGPathData();
  ASSERT_EQ(c4.size(), 2u);
  EXPECT_NE(c4[0].find('Z'), std::string::npos);
  EXPECT_EQ(c4[1].find('Z'), std::string::npos);
  EXPECT_EQ(NewShape(kPageType, Box(0, 0, 100, 80)).GetPathCommands().size(), 2u);
  EXPECT_TRUE(NewShape(kCircleType, Box(0, 0, 10, 10)).GetSVGPathData().empty());
}

// The longer side stays and the shorter one grows until the ratio holds: 300 by 100 at 1.5 gives a
// height of 200, and 400 / 3 rounds to a width of 133. A size exactly at the limit is unchanged.
TEST(Shape, LimitAR) {
  struct Case {
    double w, h, ratio, want_w, want_h;
  };
  for (const Case& c : std::initializer_list<Case>{{300, 100, 1.5, 300, 200},
                                                   {100, 400, 3, 133, 400},
                                                   {100, 150, 1.5, 100, 150},
                                                   {5, 1, 2, 5, 3}}) {  // 2.5 rounds up
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(LimitAR(c.w, c.h, c.ratio), std::make_pair(c.want_w, c.want_h));
  }
}

TEST(Shape, GridHelpers) {
  Shape person = NewShape(kPersonType, Box(0, 0, 100, 200));
  geo::BoxRef content = GridContentBox(person);
  EXPECT_DOUBLE_EQ(content->top_left->y, 0.10335917312661498 * 200);
  EXPECT_DOUBLE_EQ(content->height, 200 - 0.10335917312661498 * 200);
  // Content 100 high without vertical padding asks for 111.53 first.
  Shape reference = NewShape(kPersonType, Box(0, 0, 1, 1));
  // The top strip takes about 0.1034 of the height, leaving 0.8966 for content; dividing 100 by
  // that share gives the height that still holds the content below the strip.
  EXPECT_EQ(GridDimensionsToFit(person, 50, 100, 10, 0),
            reference.GetDimensionsToFit(50, 100 / 0.896640826873385, 10, 0));
  // Padding is raised to what the kind needs and not added to it. At 50 the page's right padding
  // goes from 3 to 20.8164, at 40 it stays 3. The cloud raises 0 and 1 to 2 but leaves 5 alone.
  geo::Spacing page = ReserveGridPadding(kPageType, 50, geo::Spacing{10, 5, 0, 3});
  EXPECT_EQ(page.right, 20.8164);
  EXPECT_EQ(ReserveGridPadding(kPageType, 40, geo::Spacing{10, 5, 0, 3}).right, 3);
  geo::Spacing cloud = ReserveGridPadding(kCloudType, 0, geo::Spacing{0, 5, 1, 3});
  EXPECT_EQ(cloud.top, 2);
  EXPECT_EQ(cloud.bottom, 5);
  EXPECT_EQ(cloud.left, 2);
  EXPECT_EQ(ReserveGridPadding(kSquareType, 0, geo::Spacing{}).top, 0);
  // A height of 300 at a ratio of 1.5 needs a width of 200, so the width grows and the height
  // stays.
  EXPECT_EQ(FitC4PersonBody(100, 300, 50), std::make_pair(200.0, 300.0));
  EXPECT_EQ(StepWedgeWidth(30), 15);
  EXPECT_EQ(StepWedgeWidth(36), 35);
}

}  // namespace
}  // namespace vela::shape
