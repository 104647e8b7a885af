/*
 * Checks connection routes from path commands through arrowheads and style to label and icon
 * placement, mostly by comparing exact numbers or strings. Route builds a plain connection which
 * the tests then alter one property at a time, and Describe turns the visited path commands into a
 * string that can be compared. Several tests reuse one connection across steps, so the order of
 * their assignments matters.
 */
#include "vela/v2irizoz/connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vela::v2irizoz {
namespace {

// Both arrowheads are set to "none" and the stroke to 2, so offsets and bounds in a test come from
// what that test adds. Radius 0 is the default.
Connection Route(std::initializer_list<geo::Point> points, double radius = 0) {
  Connection c;
  c.src_arrow = "none";
  c.dst_arrow = "none";
  c.stroke_width = 2;
  c.border_radius = radius;
  for (const geo::Point& p : points) c.route.push_back(geo::NewPoint(p.x, p.y));
  return c;
}

std::string P(const geo::Point& p) { return p.ToString(); }

// Commands as compact text: "M(0, 0) L(90, 0) S((90, 0),(100, 0),(100, 10))".
std::string Describe(const Connection& c, geo::Point src = {}, geo::Point dst = {},
                     size_t limit = 1000) {
  std::string out;
  size_t count = 0;
  PathCommands(c, src, dst, [&](const ConnectionPathCommand& command) {
    if (!out.empty()) out += ' ';
    switch (command.kind) {
      case ConnectionPathCommand::kMove:
        out += "M" + P(command.end);
        break;
      case ConnectionPathCommand::kLine:
        out += "L" + P(command.end);
        break;
      // The kind is itself the letter that is printed, S or C in the expected strings, so the two
      // curve commands share this branch.
      default:
        out += std::string(1, static_cast<char>(command.kind)) + "(" + P(command.control1) + "," +
               P(command.control2) + "," + P(command.end) + ")";
    }
    // Returning false asks the visitor to stop. The command that reaches the limit is still
    // recorded, so a limit of 1 yields exactly one command.
    return ++count < limit;
  });
  return out;
}

TEST(ConnectionPath, CommandsOfStraightAndCurvedRoutes) {
  struct Case {
    Connection c;
    std::string want;
  };
  // Four points make one cubic: a start, two controls and an end. The seven points below make two,
  // with the fourth ending the first cubic and starting the second.
  Connection curve4 = Route({{0, 0}, {10, 0}, {20, 10}, {30, 30}});
  curve4.is_curve = true;
  Connection curve7 = Route({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}});
  curve7.is_curve = true;
  // Radius 10 cuts the corner at (100, 0) from (90, 0) to (100, 10), and radius 0 still emits an
  // S, with its points collapsed onto the corner. Where two corners are 12 apart, a single C
  // replaces both roundings, starting 6 before the first corner and ending 6 after the second. A
  // repeated point gives plain lines.
  for (const Case& c : std::vector<Case>{
           {Route({{0, 0}, {100, 0}}), "M(0, 0) L(100, 0)"},
           {Route({{0, 0}, {100, 0}, {100, 100}}, 10),
            "M(0, 0) L(90, 0) S((90, 0),(100, 0),(100, 10)) L(100, 100)"},
           {Route({{0, 0}, {100, 0}, {100, 100}}, 0),
            "M(0, 0) L(100, 0) S((100, 0),(100, 0),(100, 0)) L(100, 100)"},
           {Route({{0, 0}, {100, 0}, {100, 12}, {200, 12}}, 10),
            "M(0, 0) L(94, 0) C((106, 0),(94, 12),(106, 12)) L(200, 12)"},
           {Route({{0, 0}, {50, 0}, {50, 0}, {100, 0}}, 10), "M(0, 0) L(50, 0) L(50, 0) L(100, 0)"},
           {curve4, "M(0, 0) C((10, 0),(20, 10),(30, 30))"},
           {curve7, "M(0, 0) C((1, 0),(2, 0),(3, 0)) C((4, 0),(5, 0),(6, 0))"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Describe(c.c), c.want);
  }
}

TEST(ConnectionPath, VisitorThatStopsGetsOnlyTheMove) {
  Connection c = Route({{0, 0}, {100, 0}, {100, 100}}, 10);
  // The start offset (3, 0) moves the first point, and the limit of 1 ends the walk before the
  // corner is reached.
  EXPECT_EQ(Describe(c, {3, 0}, {}, 1), "M(3, 0)");
}

// The last leg is 8 long, too short for radius 10. The rounding starts 4 before the corner, half
// of 8, and ends 3 after it, half of the 6 left once the destination offset of 2 is taken off. The
// line then stops at y 6.
TEST(ConnectionPath, RevealedTipLimitsTheLastRounding) {
  Connection c = Route({{0, 0}, {100, 0}, {100, 8}}, 10);
  c.motion_tip = "destination";
  auto [src, dst] = ArrowheadAdjustmentsForWidths(c, 0, 2);
  EXPECT_EQ(dst, (geo::Point{0, -2}));
  EXPECT_EQ(Describe(c, {0, 0}, dst), "M(0, 0) L(96, 0) S((96, 0),(100, 0),(100, 3)) L(100, 6)");
  c.stroke_width = 4;
  c.dst_arrow = "triangle";
  EXPECT_EQ(ArrowheadAdjustmentsForWidths(c, 0, 2).second, (geo::Point{0, -4}));
}

TEST(ConnectionPath, AdjustmentsComeFromEndShapesAndArrowheads) {
  Diagram board;
  // The list has to exist before push_back, because shapes starts out absent.
  board.shapes.emplace();
  Shape a;
  a.id = "a";
  a.stroke_width = 2;
  // Copied after the stroke width is set, so both end shapes have stroke 2.
  Shape b = a;
  b.id = "b";
  board.shapes->push_back(a);
  board.shapes->push_back(b);
  Connection c = Route({{0, 0}, {100, 0}});
  c.src = "a";
  c.dst = "b";
  c.dst_arrow = "triangle";
  auto [src, dst] = ArrowheadAdjustments(c, IndexShapes(board));
  // The offsets point into the line from either end. The source value fits half of both strokes,
  // (2 + 2) / 2 = 2, and the destination value adds the connection's stroke of 2 for its triangle.
  EXPECT_EQ(src, (geo::Point{2, 0}));
  EXPECT_EQ(dst, (geo::Point{-4, 0}));
  c.dst = "missing";
  // An end shape that is not on the board counts as having no stroke: 2 / 2 + 2 = 3 instead of 4.
  EXPECT_EQ(ArrowheadAdjustments(c, IndexShapes(board)).second, (geo::Point{-3, 0}));
}

TEST(ConnectionArrowhead, DimensionsTable) {
  struct Case {
    std::string_view kind;
    double stroke, width, height;
  };
  // The two triangle rows show that strokes 1 and 2 give the same size. "none" and an unknown kind
  // both measure zero, whatever the stroke.
  for (const Case& c : std::initializer_list<Case>{{"triangle", 1, 10, 12},
                                                   {"triangle", 2, 10, 12},
                                                   {"none", 5, 0, 0},
                                                   {"filled-diamond", 2, 22, 14},
                                                   {"diamond", 2, 22, 18},
                                                   {"arrow", 3, 16, 16},
                                                   {"unfilled-triangle", 2, 13, 15},
                                                   {"cf-many", 2, 18, 18},
                                                   {"line", 4, 20, 32},
                                                   {"nonsense", 4, 0, 0}}) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(Dimensions(c.kind, c.stroke), std::make_pair(c.width, c.height));
  }
}

TEST(ConnectionArrowhead, FromWrittenForm) {
  struct Case {
    std::string_view text;
    std::optional<bool> filled;
    std::string_view want;
  };
  // The fill flag changes the name for triangle, circle and diamond but not for cf-one. Rendered
  // names such as "filled-box" and "line" are not accepted as written forms, and like the empty
  // string they fall back to "triangle".
  for (const Case& c : std::initializer_list<Case>{{"triangle", false, "unfilled-triangle"},
                                                   {"triangle", true, "triangle"},
                                                   {"circle", std::nullopt, "circle"},
                                                   {"circle", true, "filled-circle"},
                                                   {"diamond", true, "filled-diamond"},
                                                   {"box", false, "box"},
                                                   {"", std::nullopt, "triangle"},
                                                   {"filled-box", std::nullopt, "triangle"},
                                                   {"line", std::nullopt, "triangle"},
                                                   {"cf-one", true, "cf-one"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToArrowhead(c.text, c.filled), c.want);
  }
}

TEST(ConnectionStyle, StrokeDashAndAnimation) {
  Connection c = Route({{0, 0}, {10, 0}});
  EXPECT_EQ(CSSStyle(c), "stroke-width:2;");
  c.stroke_width_offset = 0.5;
  EXPECT_EQ(CSSStyle(c), "stroke-width:2.5;");
  // The offset is cleared again so that the dash figures below come from width 2.
  c.stroke_width_offset = 0;
  c.animated = true;
  c.dst_arrow = "triangle";
  // The figures hang together: one period is 10 + 9.865639, the offset is minus ten periods, and
  // the duration is half the gap.
  EXPECT_EQ(CSSStyle(c),
            "stroke-width:2;stroke-dasharray:10,9.865639;stroke-dashoffset:-198.656393;"
            "animation: dashdraw 4.93282s linear infinite;");
  EXPECT_EQ(GetFontColor(c), "N1");
}

TEST(ConnectionGeometry, GradientBoundsSpanAtLeastTheStroke) {
  Connection c = Route({{0, 0}, {100, 0}});
  c.dst_arrow = "triangle";
  geo::Box box = GradientBounds(c);
  // A level line has no height of its own, so the box takes the triangle's height of 12 from the
  // dimensions table, 6 to either side.
  EXPECT_EQ(*box.top_left, (geo::Point{0, -6}));
  EXPECT_EQ(box.width, 100);
  EXPECT_EQ(box.height, 12);
  Connection vertical = Route({{5, 0}, {5, 40}});
  vertical.stroke_width = 3;
  box = GradientBounds(vertical);
  // With no arrowheads the stroke sets the least width: 3 centred on x 5 starts at 3.5.
  EXPECT_EQ(*box.top_left, (geo::Point{3.5, 0}));
  EXPECT_EQ(box.width, 3);
  EXPECT_EQ(box.height, 40);
}

TEST(ConnectionGeometry, IconSitsLeftOfTheLabel) {
  Connection c = Route({{0, 0}, {100, 0}});
  c.icon.emplace();
  c.label = "x";
  c.label_height = 24;
  c.motion_label = MotionLabel{{50, 20}, 1};
  geo::PointRef icon = GetIconPosition(c);
  ASSERT_TRUE(icon);
  // From the label's top-left (50, 20): x is 50 less the icon's 32 and a gap of 8, and y centres
  // the icon on the label, 20 + 24 / 2 - 32 / 2 = 16.
  EXPECT_EQ(*icon, (geo::Point{10, 16}));
  c.icon.reset();
  EXPECT_FALSE(GetIconPosition(c));
}

TEST(ConnectionGeometry, ArrowheadLabelsClearTheirOwnArrowheadOnly) {
  Connection c = Route({{0, 0}, {100, 0}});
  // The diamond sits at the source, so it must not move the destination label measured first.
  c.src_arrow = "diamond";
  c.dst_label = Text{};
  c.dst_label->label = "d";
  c.dst_label->label_width = 10;
  c.dst_label->label_height = 10;
  // Vertical normal: shift 10, fraction 0.9, anchor (90, 0), above the line.
  geo::PointRef plain = GetArrowheadLabelPosition(c, true);
  EXPECT_EQ(*plain, (geo::Point{85, -16}));
  c.dst_arrow = "diamond";
  geo::PointRef pushed = GetArrowheadLabelPosition(c, true);
  EXPECT_EQ(pushed->x, 85);
  // The push comes from the diamond's height of 18 at stroke 2: 9 + 2 - 1 - 5 = 5, which lifts the
  // label to -21. Its x stays at 85, half the label's width left of the anchor.
  EXPECT_EQ(pushed->y, -16 - (18.0 / 2 + 2 - 1 - 5));
}

TEST(ConnectionGeometry, LabelNeedsARoutePosition) {
  Connection c = Route({{0, 0}, {100, 0}});
  c.label_width = 20;
  c.label_height = 10;
  c.label_position = "INSIDE_MIDDLE_CENTER";
  // The label is centred on the route's midpoint (50, 0): 50 - 20 / 2 = 40 and 0 - 10 / 2 = -5.
  EXPECT_EQ(*GetLabelTopLeft(c), (geo::Point{40, -5}));
  c.label_position = "INSIDE_TOP_LEFT";
  // This position is meant for boxes and has no place on a route, so callers must expect a null
  // point.
  EXPECT_FALSE(GetLabelTopLeft(c));
}

}  // namespace
}  // namespace vela::v2irizoz
