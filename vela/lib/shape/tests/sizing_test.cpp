// Inner boxes, inside placements and dimensions to fit of the shape kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "vela/lib/shape/shape.h"

namespace vela::shape {
namespace {

geo::BoxRef Box(double x, double y, double w, double h) {
  return geo::NewBox(geo::NewPoint(x, y), w, h);
}

// A null box ends only this helper, not the calling test, but it stops the reads below from
// dereferencing it. Comparisons allow a few units in the last place, as many expected values are
// products of fractions.
void ExpectBox(const geo::BoxRef& got, double x, double y, double w, double h) {
  ASSERT_NE(got, nullptr);
  EXPECT_DOUBLE_EQ(got->top_left->x, x);
  EXPECT_DOUBLE_EQ(got->top_left->y, y);
  EXPECT_DOUBLE_EQ(got->width, w);
  EXPECT_DOUBLE_EQ(got->height, h);
}

TEST(Sizing, InnerBoxes) {
  struct Case {
    std::string_view type;
    double w, h;
    double x, y, width, height;  // for a box at (10, 20)
  };
  // Pairs of sizes sit on either side of a limit. The cylinder's arc is 20 at a height of 40 but
  // 24 at 100; two arcs come off the top and one off the bottom, giving 40 - 60 = -20 and 100 - 72
  // = 28. The package's top takes a fifth of the height, 20 of 100, but stops at 55 for 400.
  for (const Case& c :
       std::initializer_list<Case>{{kCalloutType, 100, 100, 10, 20, 100, 55},
                                   {kCylinderType, 100, 40, 10, 60, 100, -20},  // not clamped
                                   {kCylinderType, 100, 100, 10, 68, 100, 28},
                                   {kDiamondType, 100, 80, 35, 40, 50, 40},
                                   {kDocumentType, 100, 189.25, 10, 20, 100, 140},
                                   {kHexagonType, 120, 60, 30, 30, 80, 40},
                                   {kPackageType, 200, 100, 10, 40, 200, 80},
                                   {kPackageType, 200, 400, 10, 75, 200, 345},
                                   {kPageType, 100, 60, 10, 20, 100 - 20.8164, 60},
                                   {kPageType, 100, 62, 10, 20, 100, 62},
                                   {kParallelogramType, 100, 50, 36, 20, 48, 50},
                                   {kQueueType, 100, 50, 34, 20, 28, 50},
                                   {kQueueType, 40, 50, 30, 20, -20, 50},
                                   {kStepType, 100, 50, 45, 20, 30, 50},
                                   {kStoredDataType, 100, 50, 25, 20, 70, 50}}) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.w << "x" << c.h);
    // The box does not start at the origin, so a kind that forgot to add its position would fail.
    ExpectBox(NewShape(c.type, Box(10, 20, c.w, c.h)).GetInnerBox(), c.x, c.y, c.width, c.height);
  }
  // Share of the width cut from each side: at 100 wide, about 29.58 on the left and the right,
  // leaving 40.85.
  double k = 0.2957540263543192;
  ExpectBox(NewShape(kPersonType, Box(0, 0, 100, 50)).GetInnerBox(), k * 100, 0, 100 - 2 * k * 100,
            50);
  // The head's diameter is 0.22 of the width; 22 plus 0.8 of it gives 39.6. The inner box starts 6
  // lower, at 45.6, and is 200 - 39.6 - 12 = 148.4 high.
  double head = 0.22 * 100 + 0.8 * 0.22 * 100;
  ExpectBox(NewShape(kC4PersonType, Box(0, 0, 100, 200)).GetInnerBox(), 5, head + 6, 90,
            200 - head - 12);
}

TEST(Sizing, EllipseInnerBoxIsCentred) {
  geo::BoxRef inner = NewShape(kCircleType, Box(10, 10, 100, 100)).GetInnerBox();
  // gap = 50 - sqrt(2) * 25 = 14.64..., rounded up.
  ExpectBox(inner, 25, 25, 70, 70);
  geo::BoxRef oval = NewShape(kOvalType, Box(0, 0, 200, 100)).GetInnerBox();
  // Twice the left margin plus the inner width equals the full width only when both margins are
  // equal, so this tests centring without fixing the size.
  EXPECT_DOUBLE_EQ(oval->top_left->x * 2 + oval->width, 200);
  EXPECT_DOUBLE_EQ(oval->top_left->y * 2 + oval->height, 100);
}

TEST(Sizing, CloudInnerBoxFollowsTheStoredAspectRatio) {
  // Without a stored ratio the box's own 300 / 200 picks the wide fractions. Offsets are rounded
  // up, 25.5 to 26 and 81.8 to 82, while the sizes keep their fractions.
  Shape cloud = NewShape(kCloudType, Box(0, 0, 300, 200));
  // Own proportion 1.5: wide.
  ExpectBox(cloud.GetInnerBox(), std::ceil(0.085 * 300), std::ceil(0.409 * 200), 0.819 * 300,
            0.548 * 200);
  cloud.SetInnerBoxAspectRatio(0.5);  // tall content
  ExpectBox(cloud.GetInnerBox(), std::ceil(0.228 * 300), std::ceil(0.179 * 200), 0.549 * 300,
            0.82 * 200);
  // The content passed in decides here, not the stored 0.5: a square content selects the even
  // fractions, with 50.1 rounded up to 51 for the left offset.
  ExpectBox(cloud.GetInnerBoxForContent(100, 100), std::ceil(0.167 * 300), std::ceil(0.335 * 200),
            0.663 * 300, 0.663 * 200);
}

TEST(Sizing, InsidePlacements) {
  Shape circle = NewShape(kCircleType, Box(10, 20, 100, 100));
  double gap = 50 - std::sqrt(2.0) * 50 * 0.5;
  // The gap is about 14.64. Half the padding joins it before rounding up, and the box position is
  // added afterwards: 20 + 10 = 30 and 25 + 20 = 45.
  EXPECT_TRUE(circle.GetInsidePlacement(1, 1, 10, 20)
                  .Equals(geo::Point{std::ceil(5 + gap) + 10, std::ceil(10 + gap) + 20}));
  Shape cloud = NewShape(kCloudType, Box(0, 0, 100, 100));
  EXPECT_TRUE(cloud.GetInsidePlacement(10, 100, 0, 0).Equals(geo::Point{23, 18}));  // tall
  Shape hexagon = NewShape(kHexagonType, Box(0, 0, 120, 60));
  // A sixth of each side plus half the padding: 20 + 5 and 10 + 2.
  EXPECT_TRUE(hexagon.GetInsidePlacement(1, 1, 10, 4).Equals(geo::Point{25, 12}));
}

TEST(Sizing, DimensionsToFit) {
  struct Case {
    std::string_view type;
    double w, h, px, py;
    double want_w, want_h;
  };
  constexpr double kCirclePad = 28.284271247461902;
  // Results are whole numbers, rounded up. For the circle, the larger content side plus padding
  // times the square root of two is 181.42, so 182. A callout's tip adds 45 to a body of 100, but
  // a body of 40 is just doubled to 80. The person needs 60 / 0.4085 = 146.9, so 147. Empty
  // content on a page still gives 42 by 21.
  for (const Case& c :
       std::initializer_list<Case>{{kCircleType, 100, 50, kCirclePad, kCirclePad, 182, 182},
                                   {kCalloutType, 10, 30, 0, 10, 10, 80},
                                   {kCalloutType, 10, 90, 0, 10, 10, 145},
                                   {kPageType, 100, 60, 0, 0, 121, 60},
                                   {kPageType, 100, 62, 0, 0, 100, 62},
                                   {kPageType, 0, 0, 0, 0, 42, 21},
                                   {kCylinderType, 10.5, 10, 0, 0, 11, 82},
                                   {kDiamondType, 10, 20, 1, 1, 22, 42},
                                   {kDocumentType, 10, 14, 0, 0, 10, 19},
                                   {kHexagonType, 10, 20, 0, 0, 15, 30},
                                   {kPackageType, 10, 80, 0, 0, 10, 100},
                                   {kPackageType, 10, 400, 0, 0, 10, 455},
                                   {kParallelogramType, 10, 20, 0, 0, 62, 20},
                                   {kPersonType, 50, 100, 10, 0, 147, 100},
                                   {kQueueType, 10, 20, 0, 0, 82, 20},
                                   {kRealSquareType, 10, 25, 1, 0, 25, 25},
                                   {kStepType, 10, 20, 0, 0, 80, 20},
                                   {kStoredDataType, 10, 20, 0, 0, 40, 20},
                                   {kCloudType, 200, 100, 0, 0, 245, 183},   // wide
                                   {kCloudType, 100, 100, 0, 0, 151, 151},   // even
                                   {kCloudType, 50, 100, 0, 0, 92, 122}}) {  // tall
    SCOPED_TRACE(testing::Message() << c.type << " " << c.w << "x" << c.h);
    // The shape's own box is 1 by 1 in each case, so the answer must come from the content and the
    // padding alone.
    EXPECT_EQ(NewShape(c.type, Box(0, 0, 1, 1)).GetDimensionsToFit(c.w, c.h, c.px, c.py),
              std::make_pair(c.want_w, c.want_h));
  }
}

TEST(Sizing, OvalIsHeldToAnAspectRatioOfThree) {
  // The width becomes 425. Scaling the height of 10 the same way would leave the oval far flatter
  // than 3 to 1, so the height is raised to 425 / 3, rounded to 142.
  auto [width, height] = NewShape(kOvalType, Box(0, 0, 1, 1)).GetDimensionsToFit(300, 10, 0, 0);
  EXPECT_EQ(width, std::ceil(300 * std::sqrt(2.0)));
  EXPECT_EQ(height, std::round(width / 3));
}

TEST(Sizing, C4PersonDimensions) {
  // Content 90 wide fills nine tenths of the figure, the same share as in the inner box test,
  // which gives the width of 100.
  auto [width, height] = NewShape(kC4PersonType, Box(0, 0, 1, 1)).GetDimensionsToFit(90, 10, 0, 0);
  // a = 100, head = 22: b = 10 + 39.6 + 6 = 55.6 < 95, so the height is 95.
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, 95);
}

}  // namespace
}  // namespace vela::shape
