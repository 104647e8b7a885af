/*
 * Pins the geometry and styling worked out from a single shape, such as icon size, tooltip place,
 * CSS and sketch fill, and then the bounding box of whole boards, table row heights and partly
 * drawn outlines. Most cases start from the Box helper and change a few fields, so an expected
 * number follows from the box and those fields. The tests are independent except for the Markdown
 * measurer, which is global state that its test must put back. Bounds are integers, so fractional
 * edges are expected to be rounded outwards.
 */
#include "vela/v2irizoz/shape_geometry.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace vela::v2irizoz {
namespace {

Shape Box(int64_t x, int64_t y, int64_t w, int64_t h) {
  Shape s;
  s.id = "s";
  s.type = "rectangle";
  s.pos = {x, y};
  s.width = w;
  s.height = h;
  s.opacity = 1;
  return s;
}

TEST(ShapeGeometry, IconSizes) {
  struct Case {
    double w, h;
    std::string_view position;
    int64_t want;
  };
  // Centred icons take half the smaller side, up to 64: 200 gives 100 and is cut to 64, while 40
  // gives 20. Outside, the 40 box allows 32 and the 20 box its full side. Without a position the
  // result also stays 10 below the side, so 40 gives 30 and 20 gives 10, and the half-unit box
  // stops at 0 instead of going negative.
  for (const Case& c : std::initializer_list<Case>{{300, 200, "INSIDE_MIDDLE_CENTER", 64},
                                                   {300, 200, "OUTSIDE_LEFT_TOP", 64},
                                                   {300, 200, "", 64},
                                                   {40, 40, "INSIDE_MIDDLE_CENTER", 20},
                                                   {40, 40, "OUTSIDE_LEFT_TOP", 32},
                                                   {40, 40, "", 30},
                                                   {20, 20, "INSIDE_MIDDLE_CENTER", 10},
                                                   {20, 20, "OUTSIDE_LEFT_TOP", 20},
                                                   {20, 20, "", 10},
                                                   {0.5, 10, "", 0}}) {
    SCOPED_TRACE(std::to_string(c.w) + " " + std::string(c.position));
    geo::Box box{geo::NewPoint(0, 0), c.w, c.h};
    // The overload taking a name and the one taking a position value must agree on each row.
    EXPECT_EQ(GetIconSize(box, c.position), c.want);
    EXPECT_EQ(GetIconSize(box, label::FromString(c.position)), c.want);
  }
}

// The size for a position value is the size for its name, on boxes that
// meet each clamp (minimum, half, maximum, the inner box) and for values
// that have no name.
TEST(ShapeGeometry, IconSizeOfAValueIsThatOfItsName) {
  for (double side : {0.5, 12.0, 20.0, 40.0, 73.0, 300.0}) {
    // The height is twice the width, so the width is always the limiting side and a mix-up of the
    // two would show.
    geo::Box box{geo::NewPoint(0, 0), side, side * 2};
    for (int p = -2; p <= label::kUnlockedBottom + 2; ++p) {
      const auto position = static_cast<label::Position>(p);
      SCOPED_TRACE(std::to_string(side) + " " + std::to_string(p));
      EXPECT_EQ(GetIconSize(box, position), GetIconSize(box, label::String(position)));
    }
  }
}

TEST(ShapeGeometry, UnsetIconSitsAtTheInnerTopLeft) {
  Shape s = Box(10, 20, 100, 80);
  geo::Box icon = IconBounds(s, Geometry(s));
  EXPECT_EQ(*icon.top_left, (geo::Point{10, 20}));
  EXPECT_EQ(icon.width, 40);  // half the smaller side
}

TEST(ShapeGeometry, OutlineTypesFollowTheKeyword) {
  struct Case {
    std::string_view keyword, outline;
  };
  for (const Case& c : std::initializer_list<Case>{{"rectangle", "Square"},
                                                   {"square", "RealSquare"},
                                                   {"sql_table", "Table"},
                                                   {"c4-person", "C4Person"},
                                                   {"hexagon", "Hexagon"},
                                                   {"no-such", ""}}) {
    // The keyword stored in the shape and the outline's own type name are different sets: "square"
    // maps to RealSquare and an unknown keyword to an empty name.
    Shape s = Box(0, 0, 100, 50);
    s.type = c.keyword;
    EXPECT_EQ(Geometry(s).GetType(), c.outline) << c.keyword;
  }
}

TEST(ShapeGeometry, FlatOvalIconsStayFinite) {
  // An oval of zero height has no finite content box; the icon falls back
  // to the outline's box.
  Shape s = Box(260, 31, 48, 0);
  s.type = "oval";
  s.icon.emplace();
  geo::Box icon = IconBounds(s, Geometry(s));
  EXPECT_EQ(*icon.top_left, (geo::Point{260, 31}));
  EXPECT_EQ(icon.width, 0);
}

TEST(ShapeGeometry, TypeKeywordsAndColours) {
  Shape s;
  for (auto [in, want] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"Circle", "oval"}, {"SQUARE", "rectangle"}, {"Cloud", "cloud"}}) {
    // Matching ignores case and resolves aliases, so Circle is stored as oval and SQUARE as
    // rectangle; a type without an alias is just lowered.
    SetType(s, in);
    EXPECT_EQ(s.type, want);
  }
  Shape table;
  table.type = "class";
  table.color = "N1";
  table.stroke = "#000";
  // For a class, the default text colour N1 gives way to the stroke, while any other colour set on
  // it, like the white below, is kept.
  EXPECT_EQ(GetFontColor(table), "#000");
  table.color = "#fff";
  EXPECT_EQ(GetFontColor(table), "#fff");
  Shape rect;
  rect.type = "rectangle";
  EXPECT_EQ(GetFontColor(rect), "N1");
}

TEST(ShapeGeometry, StyleAndLinks) {
  Shape s = Box(0, 0, 10, 10);
  s.stroke_width = 2;
  s.stroke_width_offset = 0.5;
  EXPECT_EQ(CSSStyle(s), "stroke-width:2.5;");
  s.stroke_dash = 5;
  s.stroke_width_offset = 0;
  // The dash length is the setting times the stroke width, 5 * 2 = 10. The offset is back at 0, so
  // the width prints as a plain 2.
  EXPECT_EQ(CSSStyle(s), "stroke-width:2;stroke-dasharray:10,9.865639;");
  s.pretty_link = "x";
  // The pretty text only replaces a link that exists; on its own it yields nothing.
  EXPECT_EQ(AppendixLinkText(s), "");
  s.link = "https://a";
  EXPECT_EQ(AppendixLinkText(s), "x");
}

TEST(ShapeGeometry, SketchFill) {
  Shape s = Box(0, 0, 10, 10);
  s.fill = "B6";
  EXPECT_TRUE(CanShadeSketchFill(s));
  s.fill = "linear-gradient(red, blue)";
  EXPECT_FALSE(CanShadeSketchFill(s));
  s.fill = "#abc";
  EXPECT_TRUE(CanShadeSketchFill(s));
  // The type decides here: the same plain hex colour was accepted one step earlier.
  s.type = "code";
  EXPECT_FALSE(CanShadeSketchFill(s));
  EXPECT_FALSE(ValidSketchFillPaint("rgb(1,2,3)"));
}

TEST(ShapeGeometry, TooltipPositions) {
  struct Case {
    std::string_view position;
    double x, y;
  };
  // The tooltip is 40 by 30 and keeps 10 away from the 100 by 50 shape. Above it y is 0 - 30 - 10
  // = -40, centred x is (100 - 40) / 2 = 30, and to the left x is 0 - 40 - 10 = -50. An unknown
  // position is treated as top-center.
  for (const Case& c : std::initializer_list<Case>{{"top-left", 0, -40},
                                                   {"top-center", 30, -40},
                                                   {"nonsense", 30, -40},
                                                   {"top-right", 60, -40},
                                                   {"center-left", -50, 10},
                                                   {"center-right", 110, 10},
                                                   {"bottom-left", 0, 60},
                                                   {"bottom-center", 30, 60},
                                                   {"bottom-right", 60, 60}}) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(CalculateTooltipPosition(40, 30, c.position, 0, 0, 100, 50),
              std::make_pair(c.x, c.y));
  }
}

TEST(ShapeGeometry, TooltipBoundsUseTheMeasurerOrTheEstimate) {
  Shape s = Box(0, 0, 100, 50);
  s.tooltip = "hello";
  s.tooltip_position = "bottom-left";
  // With no measurer and no ruler the size is an estimate, here 60 by 30, placed 10 below the
  // shape's bottom edge at 50.
  EXPECT_EQ(CalculateTooltipBounds(std::nullopt, std::nullopt, s), (IntBounds{0, 60, 60, 90}));
  std::string seen_family;
  SetMarkdownMeasurer([&](std::string_view, int64_t size, const v2udura::FontFamily& family,
                          const v2udura::FontFamily&) {
    seen_family = family;
    return std::make_optional(std::make_pair<int64_t, int64_t>(size * 2, 10));
  });
  s.font_family = "MONO";
  // The measured height of 10 becomes 30, so 20 is added around the text. The same 20 on the width
  // leaves 32, which is twice a font size of 16.
  EXPECT_EQ(CalculateTooltipBounds(std::nullopt, std::nullopt, s), (IntBounds{0, 60, 52, 90}));
  EXPECT_EQ(seen_family, "SourceCodePro");
  // The measurer outlives the test and its lambda refers to the local seen_family. Leaving it set
  // would let a later test write through a dead reference and get measured sizes instead of
  // estimates.
  SetMarkdownMeasurer(nullptr);
}

TEST(ShapeGeometry, BoundingBoxes) {
  Diagram board;
  EXPECT_EQ(BoundingBox(board), IntBounds{});
  board.connections.emplace();
  Connection c;
  c.route = {geo::NewPoint(-100, -100), geo::NewPoint(500, 500)};
  board.connections->push_back(c);
  // A board without a shape list keeps the empty box even when a connection has a long route.
  EXPECT_EQ(BoundingBox(board), IntBounds{});

  Diagram one;
  one.shapes.emplace();
  Shape s = Box(0, 0, 100, 50);
  s.stroke_width = 2;
  s.stroke_width_offset = 0.3;
  one.shapes->push_back(s);
  // The stroke is 2.3 wide, half of it is 1.15, and each edge moves out by that amount rounded up
  // to 2.
  EXPECT_EQ(BoundingBox(one), (IntBounds{-2, -2, 102, 52}));

  (*one.shapes)[0].stroke_width_offset = 0;
  (*one.shapes)[0].link = "https://x";
  // With the offset gone the stroke adds 1 on each side. The link marker sits over the top right
  // corner and reaches 18 past it, so only the top and right edges grow further.
  EXPECT_EQ(BoundingBox(one), (IntBounds{-1, -18, 118, 51}));

  Diagram labelled;
  labelled.shapes.emplace();
  Shape l = Box(0, 0, 100, 50);
  l.label = "x";
  l.label_width = 30;
  l.label_height = 12;
  l.label_position = "OUTSIDE_TOP_CENTER";
  // The depth face adds 15 to the right and the top. The label's height of 12 and a gap of 5 come
  // on top of that, hence -32 and 115.
  l.three_dee = true;
  labelled.shapes->push_back(l);
  // 3D growth: the label sits above the depth face.
  EXPECT_EQ(BoundingBox(labelled), (IntBounds{0, -32, 115, 50}));

  Connection routed;
  routed.stroke_width = 2;
  routed.route = {geo::NewPoint(0.5, 0), geo::NewPoint(200.5, 0)};
  labelled.connections.emplace();
  labelled.connections->push_back(routed);
  // Half the stroke puts the route's ends at -0.5 and 201.5, which round outwards to -1 and 202.
  // The label above still sets the top edge.
  EXPECT_EQ(BoundingBox(labelled), (IntBounds{-1, -32, 202, 50}));
}

// Leaving the link markers out bounds the board as if no shape had a link
// and only tooltips drawn at their own position had a tooltip.
TEST(ShapeGeometry, BoundingBoxesWithoutLinkMarkers) {
  struct Case {
    std::string_view name, link, pretty_link, tooltip, tooltip_position;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"none", "", "", "", ""},
           {"link", "https://x", "", "", ""},
           {"pretty link", "https://x", "the x page", "", ""},
           {"tooltip", "", "", "about", ""},
           {"placed tooltip", "", "", "about", "bottom-center"},
           {"link and placed tooltip", "https://x", "", "a longer tooltip text", "top-left"},
           {"position without tooltip", "https://x", "", "", "bottom-center"},
       }) {
    SCOPED_TRACE(c.name);
    Diagram board;
    board.shapes.emplace();
    Shape s = Box(10, 20, 100, 50);
    s.stroke_width = 2;
    s.link = c.link;
    s.pretty_link = c.pretty_link;
    s.tooltip = c.tooltip;
    s.tooltip_position = c.tooltip_position;
    board.shapes->push_back(s);
    board.shapes->push_back(Box(0, 200, 20, 20));
    // The copy shares its shape list until the loop below writes to it, so clearing fields here
    // leaves board as it was.
    Diagram plain = board;
    for (Shape& p : *plain.shapes) {
      p.link.clear();
      p.pretty_link.clear();
      // A tooltip survives only with both text and position. A position without text is cleared
      // too, since nothing would be drawn there.
      if (p.tooltip.empty() || p.tooltip_position.empty()) {
        p.tooltip.clear();
        p.tooltip_position.clear();
      }
    }
    EXPECT_EQ(BoundingBox(board, LinkMarkers::kLeftOut), BoundingBox(plain));
    // The markers themselves reach past the shape.
    const bool marked = (!c.link.empty() || !c.tooltip.empty()) && c.tooltip_position.empty();
    if (marked) {
      EXPECT_NE(BoundingBox(board), BoundingBox(plain));
    }
  }
}

TEST(ShapeRows, RowGeometry) {
  Shape table = Box(0, 0, 100, 100);
  table.type = "sql_table";
  table.columns.emplace(3);
  // Three columns and the header make four rows, so each gets 100 / 4 = 25.
  EXPECT_EQ(SQLRowHeight(table), 25);
  EXPECT_EQ(SQLRowVisibleHeight(table, 90, 30), 30);
  // The reveal height replaces the table's own in the division, 160 / 4 = 40, while the visible
  // part is still cut at the real bottom edge: a row at 90 shows 10 and one at 110 shows nothing.
  table.row_reveal = SQLRowReveal{160};
  EXPECT_EQ(SQLRowHeight(table), 40);
  EXPECT_EQ(SQLRowVisibleHeight(table, 90, 30), 10);
  EXPECT_EQ(SQLRowVisibleHeight(table, 110, 30), 0);
  // During a reveal a divider past the bottom is pulled back to 100. The last value shrinks with
  // the distance from that edge: 4 at the edge, 4 - 2 = 2 at 98 and 0 at 50.
  EXPECT_EQ(SQLRowDivider(table, 0, 120, 4), (RowDivider{true, 100, 4}));
  EXPECT_EQ(SQLRowDivider(table, 0, 98, 4), (RowDivider{false, 98, 2}));
  EXPECT_EQ(SQLRowDivider(table, 2, 50, 4), (RowDivider{true, 50, 0}));
  table.row_reveal.reset();
  // Without a reveal the row index alone decides: the last row gets the full 4 wherever it lies,
  // and an earlier row gets 0.
  EXPECT_EQ(SQLRowDivider(table, 2, 50, 4), (RowDivider{true, 50, 4}));
  EXPECT_EQ(SQLRowDivider(table, 1, 50, 4), (RowDivider{false, 50, 0}));
}

TEST(ShapeOutline, DrawnOutlineGrowsFromTheTopCentre) {
  Shape s = Box(0, 0, 100, 50);
  s.stroke = "N1";
  s.stroke_width = 2;
  s.outline_progress = 0.25;
  ASSERT_TRUE(DrawingOutline(s));
  // A quarter of the 300 perimeter is 75, split evenly to both sides of the top centre: 50 - 37.5
  // = 12.5 and 50 + 37.5 = 87.5.
  EXPECT_EQ(*DrawnOutline(s), (std::vector<geo::Point>{{12.5, 0}, {50, 0}, {87.5, 0}}));
  s.outline_progress = 0.75;
  // At three quarters each half is 112.5 long: 50 along the top, 50 down the side and 12.5 along
  // the bottom, so the ends stop at 12.5 and 87.5.
  EXPECT_EQ(*DrawnOutline(s),
            (std::vector<geo::Point>{
                {12.5, 50}, {0, 50}, {0, 0}, {50, 0}, {100, 0}, {100, 50}, {87.5, 50}}));
  s.outline_progress = 0;
  EXPECT_FALSE(DrawnOutline(s));
  // A finished outline no longer counts as being drawn, and at 0 there are no points to draw at
  // all.
  s.outline_progress = 1;
  EXPECT_FALSE(DrawingOutline(s));
}

TEST(ShapeOutline, OnlyPlainRectanglesAnimate) {
  Shape s = Box(0, 0, 100, 50);
  s.stroke = "N1";
  s.stroke_width = 2;
  // This is the accepted base case; each copy below changes just what should rule it out, so a
  // failure points to that one condition.
  EXPECT_TRUE(CanDrawOutline(s));
  Shape clear = s;
  clear.stroke = "transparent";
  EXPECT_FALSE(CanDrawOutline(clear));
  Shape border = s;
  border.label = "x";
  border.label_position = "BORDER_TOP_CENTER";
  EXPECT_FALSE(CanDrawOutline(border));
  Shape oval = s;
  oval.type = "oval";
  EXPECT_FALSE(CanDrawOutline(oval));
}

}  // namespace
}  // namespace vela::v2irizoz
