/*
 * Checks the helpers that work out dash lengths and cut paths in two. BezierCurveSegment returns
 * the control points of a curve between two parameters, and SplitPath cuts path text at a fraction
 * and gives back both halves as text.
 */
#include "vela/lib/svg/path_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

namespace vela::svg {
namespace {

TEST(PathTools, StrokeDashLengths) {
  auto [dash, gap] = GetStrokeDashAttributes(1, 3);
  EXPECT_EQ(dash, 3);
  EXPECT_EQ(gap, 3);
  auto [wide_dash, wide_gap] = GetStrokeDashAttributes(2, 5);
  EXPECT_EQ(wide_dash, 10);
  EXPECT_NEAR(wide_gap, 9.8656, 1e-4);
  // As the stroke widens, the gap turns negative and then NaN. A test for negative values alone
  // would miss NaN, because comparisons with it are false.
  EXPECT_LT(GetStrokeDashAttributes(17.6, 1).second, 0);  // callers refuse these
  EXPECT_TRUE(std::isnan(GetStrokeDashAttributes(18, 1).second));
}

TEST(PathTools, BezierCurveSegmentCuts) {
  geo::Point p0{0, 0}, p1{0, 10}, p2{10, 10}, p3{10, 0};
  std::array<double, 8> whole = BezierCurveSegment(p0, p1, p2, p3, 0, 1);
  EXPECT_EQ(whole, (std::array<double, 8>{0, 0, 0, 10, 10, 10, 10, 0}));
  // With equal ends the four control points collapse into the point at t = 0.5: x = (3 * 10 + 10)
  // / 8 = 5 and y = (3 * 10 + 3 * 10) / 8 = 7.5.
  std::array<double, 8> point = BezierCurveSegment(p0, p1, p2, p3, 0.5, 0.5);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(point[2 * k], 5);
    EXPECT_EQ(point[2 * k + 1], 7.5);
  }
  std::array<double, 8> head = BezierCurveSegment(p0, p1, p2, p3, 0, 0.5);
  EXPECT_EQ(head, (std::array<double, 8>{0, 0, 0, 5, 2.5, 7.5, 5, 7.5}));
}

TEST(PathTools, SplitPathWorkedValues) {
  struct Case {
    std::string_view path;
    double fraction;
    std::string_view first, second;
  };
  // Computed numbers have six decimals, while untouched commands are copied as written. The curve
  // case cuts at t = 0.5: curve and line each span 10 between their ends, and 0.25 of 20 is half
  // of the first. An S command is not cut but goes whole into the first half. A fraction of 0 or a
  // path without length leaves the first half empty.
  for (const Case& c : std::initializer_list<Case>{
           {"M 0 0 L 10 0", 0.5, "M 0 0 L 5.000000 0.000000 ",
            "M 5.000000 0.000000 L 10.000000 0.000000 "},
           {"M 0 0 L 10 0 L 10 10", 0.5, "M 0 0 L 10.000000 0.000000 ",
            "M 10.000000 0.000000 L 10.000000 0.000000 L 10 10 "},
           {"M 0 0 L 10 0 L 10 10", 0, "", "M 0 0 L 10 0 L 10 10 "},
           {"M 3 3 L 3 3", 0.5, "", "M 3 3 L 3 3 "},
           {"M 0 0 C 0 10 10 10 10 0 L 20 0", 0.25,
            "M 0 0 C 0.000000 5.000000 2.500000 7.500000 5.000000 7.500000 ",
            "M 5.000000 7.500000 C 7.500000 7.500000 10.000000 5.000000 10.000000 0.000000 L 20 "
            "0 "},
           {"M 0 0 S 5 5 10 0 L 20 0", 0.25, "M 0 0 S 5 5 10 0 ", "M 10 0 L 20 0 "},
           {"M 0 0 L 1e1 0 L x 0", 1, "M 0 0 L 1e1 0 L 0.000000 0.000000 ",
            "M 0.000000 0.000000 L 0.000000 0.000000 "}}) {
    SCOPED_TRACE(c.path);
    base::Result<PathHalves> got = SplitPath(c.path, c.fraction);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->first, c.first);
    EXPECT_EQ(got->second, c.second);
  }
}

TEST(PathTools, SplitPathRefusesUnknownCommands) {
  // Tokens are split at single spaces, so a double space yields an empty token that is read as a
  // command name.
  for (std::string_view path : {"M 0 0 Q 1 1 2 2", "M 0 0  L 1 1"}) {
    SCOPED_TRACE(path);
    base::Result<PathHalves> got = SplitPath(path, 0.5);
    ASSERT_FALSE(got.ok());
  }
  EXPECT_EQ(SplitPath("M 0 0 Q 1 1 2 2", 0.5).error().Message(), "unknown svg path command \"Q\"");
  EXPECT_EQ(SplitPath("M 0 0  L 1 1", 0.5).error().Message(), "unknown svg path command \"\"");
}

}  // namespace
}  // namespace vela::svg
