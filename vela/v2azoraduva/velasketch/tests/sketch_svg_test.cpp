/*
 * Checks the SVG text that the sketch renderer gives for shapes, tables, classes, arrowheads and
 * connections. Box and Route make inputs that draw without error, a test changes a few fields, and
 * Count and Values read the result as plain text, with no XML parser. Two matters recur: whether a
 * part is placed by a translate or by its own coordinates, and which parts carry the label's mask.
 * The streak patterns are tested apart from this, as text appended to a buffer that may already
 * refer to them.
 */
#include "vela/v2azoraduva/velasketch/sketch_svg.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "base/format/format.h"
#include "vela/lib/geo/vector.h"
#include "vela/v2azoraduva/internal/patternassets/patternassets.h"
#include "vela/v2azoraduva/velasketch/sketch_internal.h"

namespace vela::velasketch {
namespace {

// The colours are codes such as "B6", which turn up again in the expected class names. No label is
// set, so a test that wants a mask must add one.
v2irizoz::Shape Box(std::string type, int64_t x, int64_t y, int64_t width, int64_t height) {
  v2irizoz::Shape s;
  s.id = "box";
  s.type = std::move(type);
  s.pos = {x, y};
  s.width = width;
  s.height = height;
  s.stroke_width = 2;
  s.fill = "B6";
  s.stroke = "B1";
  s.opacity = 1;
  s.font_size = 16;
  s.primary_accent_color = "B2";
  s.secondary_accent_color = "AA2";
  s.neutral_accent_color = "N2";
  return s;
}

size_t Count(std::string_view text, std::string_view part) {
  size_t n = 0;
  // The search resumes one character on, so overlapping matches count too: "aa" is found twice in
  // "aaa". An empty part would match at each position and once at the end.
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// The attribute values of every element of that tag.
std::vector<std::string> Values(const std::string& svg, std::string_view tag,
                                std::string_view attribute) {
  // An element without the attribute gives an empty string and is not left out. That keeps the
  // lists of two attributes of one tag in step, so index i is the same element in both.
  std::vector<std::string> out;
  std::regex element("<" + std::string(tag) + "\\b[^>]*>");
  // The leading blank makes "d" match the attribute d but not the end of id.
  std::regex value(" " + std::string(attribute) + "=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element);
       it != std::sregex_iterator(); ++it) {
    std::smatch m;
    // The match keeps iterators into the searched string, so the text needs a name and must live
    // until m is read.
    std::string text = it->str();
    out.push_back(std::regex_search(text, m, value) ? m[1].str() : std::string());
  }
  return out;
}

TEST(SketchSvg, TruncatesDecimalsWithoutRounding) {
  struct Case {
    std::string_view in, want;
  };
  // Cut, not rounded: -1.99999999 gives -1.999999 and does not become -2. An exponent after the
  // digits is kept. A point with no digits of its own before it starts no number, so ".1234567" is
  // left alone, and so is the tail of "1.2.345678912" once 1.2 has been read.
  for (const Case& c : std::initializer_list<Case>{
           {"M12.3456789 -1.99999999", "M12.345678 -1.999999"},
           {"L1.5 2 C0.1234567, 3.0000001 9.9999999e-7", "L1.5 2 C0.123456, 3.000000 9.999999e-7"},
           {"1.2.345678912", "1.2.345678912"},
           {".1234567 7", ".1234567 7"},
           {"", ""},
       }) {
    EXPECT_EQ(internal::TruncatePathData(c.in), c.want) << c.in;
  }
}

TEST(SketchSvg, RoughPathDataHasAtMostSixDecimals) {
  base::Result<std::string> svg = Rect("vela-1", Box("rectangle", 10, 20, 120, 60));
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  std::vector<std::string> data = Values(*svg, "path", "d");
  ASSERT_EQ(data.size(), 2u);  // the fill area and the outline
  for (const std::string& d : data) {
    EXPECT_FALSE(std::regex_search(d, std::regex("\\.[0-9]{7}"))) << d;
    EXPECT_EQ(d[0], 'M');
  }
  EXPECT_EQ(Values(*svg, "path", "transform"),
            (std::vector<std::string>{"translate(10 20)", "translate(10 20)"}));
  EXPECT_EQ(Values(*svg, "path", "class"),
            (std::vector<std::string>{"shape stroke-B1 fill-B6", "shape stroke-B1 fill-B6"}));
  // The overlay last, classed by the fill's code.
  EXPECT_EQ(Values(*svg, "rect", "class"), (std::vector<std::string>{" sketch-overlay-B6"}));
  // Drawn twice, the same strokes.
  EXPECT_EQ(*Rect("vela-1", Box("rectangle", 10, 20, 120, 60)), *svg);
}

TEST(SketchSvg, OvalUsesIntegerHalves) {
  base::Result<std::string> svg = Oval("vela-1", Box("oval", 0, 0, 101, 61));
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  // 101 / 2 and 61 / 2 are integer divisions, 50 and 30, with the half unit dropped. The centre
  // uses the same halves, so it stays in step with the radii.
  EXPECT_EQ(Values(*svg, "ellipse", "rx"), (std::vector<std::string>{"50"}));
  EXPECT_EQ(Values(*svg, "ellipse", "ry"), (std::vector<std::string>{"30"}));
  EXPECT_EQ(Values(*svg, "ellipse", "transform"), (std::vector<std::string>{"translate(50 30)"}));
}

TEST(SketchSvg, DoubleBordersDrawAnInnerOutline) {
  v2irizoz::Shape s = Box("rectangle", 10, 20, 120, 60);
  s.double_border = true;
  base::Result<std::string> rect = DoubleRect("vela-1", s);
  ASSERT_TRUE(rect.ok()) << rect.error().Message();
  std::vector<std::string> transforms = Values(*rect, "path", "transform");
  ASSERT_EQ(transforms.size(), 4u);
  // Paths 0 and 1 are the outer fill and outline, 2 and 3 the inner pair. The inner rectangle is
  // set in by 5 on both axes: 10 + 5 and 20 + 5.
  EXPECT_EQ(transforms[2], "translate(15 25)");
  EXPECT_EQ(transforms[3], "translate(15 25)");
  // A coloured inner fill would paint over the outer one; transparent lets it show.
  EXPECT_EQ(Values(*rect, "path", "fill")[2], "transparent");
  base::Result<std::string> oval = DoubleOval("vela-1", s);
  ASSERT_TRUE(oval.ok()) << oval.error().Message();
  EXPECT_EQ(Values(*oval, "path", "transform")[2], "translate(10 20)");
}

TEST(SketchSvg, BorderLabelsMaskOutlineInnerOutlineAndOverlay) {
  struct Case {
    std::string position, label;
    bool masked;
  };
  // The mask needs both a border position and a label that is not empty; the last row has the
  // position alone.
  for (const Case& c : std::initializer_list<Case>{{"BORDER_TOP_CENTER", "x", true},
                                                   {"OUTSIDE_TOP_CENTER", "x", false},
                                                   {"INSIDE_MIDDLE_CENTER", "x", false},
                                                   {"", "x", false},
                                                   {"BORDER_TOP_CENTER", "", false}}) {
    SCOPED_TRACE(c.position + "/" + c.label);
    v2irizoz::Shape s = Box("rectangle", 30, 50, 80, 40);
    s.double_border = true;
    s.label = c.label;
    s.label_position = c.position;
    base::Result<std::string> svg = DoubleRect("vela-7", s);
    ASSERT_TRUE(svg.ok()) << svg.error().Message();
    // One group around the outline, inner outline and overlay carries it.
    EXPECT_EQ(Count(*svg, "mask=\"url(#vela-7)\""), c.masked ? 1u : 0u);
    // Counting the attribute alone and then the group tag with it shows that the one mask sits on
    // the group and not on an element as well.
    EXPECT_EQ(Count(*svg, "<g mask=\"url(#vela-7)\">"), c.masked ? 1u : 0u);
    EXPECT_EQ(Count(*svg, "<path"), 4u);
    EXPECT_EQ(Count(*svg, "<rect"), 1u);
    if (c.masked) {
      size_t group = svg->find("<g mask=");
      EXPECT_LT(group, svg->find("<path"));
      EXPECT_TRUE(svg->ends_with("</g>"));
    }
  }
}

// The label mask holds its holes in document coordinates: the elements drawn
// at the shape's position through translate() must not carry it themselves,
// or every hole would be cut again shifted by that position. Typed outlines
// are drawn in document coordinates and carry it on each element.
TEST(SketchSvg, BorderLabelMaskIsReadInDocumentCoordinates) {
  struct Case {
    std::string name;
    std::function<base::Result<std::string>(const v2irizoz::Shape&)> draw;
    size_t element_masks, group_masks;
  };
  // These points are already in document coordinates, so Paths adds no translate. The lambda holds
  // this vector by reference, and it outlives the table below.
  const std::vector<std::string> hexagon = {"M10 50L30 30H90L110 50L90 70H30Z"};
  // One outline gives a fill and an outline, and the overlay copies both, which makes the four
  // masked elements of the last row.
  for (const Case& c : std::vector<Case>{
           {"rect", [](const auto& s) { return Rect("vela-7", s); }, 0, 1},
           {"double rect", [](const auto& s) { return DoubleRect("vela-7", s); }, 0, 1},
           {"oval", [](const auto& s) { return Oval("vela-7", s); }, 0, 1},
           {"double oval", [](const auto& s) { return DoubleOval("vela-7", s); }, 0, 1},
           {"paths", [&hexagon](const auto& s) { return Paths("vela-7", hexagon, s); }, 4, 0},
       }) {
    SCOPED_TRACE(c.name);
    v2irizoz::Shape s = Box("rectangle", 30, 50, 80, 40);
    s.label = "x";
    s.label_position = "BORDER_BOTTOM_LEFT";
    base::Result<std::string> svg = c.draw(s);
    ASSERT_TRUE(svg.ok()) << svg.error().Message();
    size_t translated_masked = 0, element_masks = 0;
    for (std::string_view tag : {"path", "rect", "ellipse"}) {
      std::vector<std::string> transforms = Values(*svg, tag, "transform");
      std::vector<std::string> masks = Values(*svg, tag, "mask");
      for (size_t i = 0; i < masks.size(); ++i) {
        if (masks[i].empty()) continue;
        ++element_masks;
        if (!transforms[i].empty()) ++translated_masked;
      }
    }
    EXPECT_EQ(translated_masked, 0u);
    EXPECT_EQ(element_masks, c.element_masks);
    EXPECT_EQ(Count(*svg, "<g mask=\"url(#vela-7)\">"), c.group_masks);
  }
}

TEST(SketchSvg, PathsDrawEachOutlineWithAFreshGenerator) {
  v2irizoz::Shape s = Box("hexagon", 0, 0, 80, 40);
  const std::string outline = "M 0 20 L 20 0 L 60 0 L 80 20 L 60 40 L 20 40 Z";
  base::Result<std::string> one = Paths("vela-1", {outline}, s);
  base::Result<std::string> two = Paths("vela-1", {outline, outline}, s);
  ASSERT_TRUE(one.ok() && two.ok());
  // Holds only if the second outline restarts the random sequence and nothing, such as an id, is
  // numbered across outlines. One generator shared by both would give the second outline other
  // strokes.
  EXPECT_EQ(*two, *one + *one);
  // The overlay copies each drawn path.
  EXPECT_EQ(Count(*one, "sketch-overlay-B6"), Count(*one, "class=\"shape"));
}

TEST(SketchSvg, PencilShadedShapeStartsWithItsPattern) {
  v2irizoz::Shape s = Box("rectangle", 10, 20, 80, 40);
  s.sketch_fill_transition = v2irizoz::SketchFillTransition{"#ffffff", "#000000", 0.5};
  base::Result<std::string> svg = Rect("vela-1", s);
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  EXPECT_EQ(svg->rfind("<defs><path id=\"pencil-vela-1-", 0), 0u);
  // Index 0 is the path inside the pattern's defs, so the shape's fill area is at index 1.
  EXPECT_EQ(Values(*svg, "path", "fill")[1], "url(#pencil-vela-1-MJXXQ)");
  // The overlay takes the interpolated colour, classed by its brightness.
  EXPECT_EQ(Count(*svg, "sketch-overlay-"), 1u);
}

TEST(SketchSvg, UnreadableOverlayColourIsAnError) {
  v2irizoz::Shape s = Box("rectangle", 0, 0, 80, 40);
  // The overlay's class depends on the fill, so a fill that is neither a known code nor a readable
  // colour stops the drawing. The rest of Box is valid, as the other rectangle tests draw it.
  s.fill = "not a colour";
  EXPECT_FALSE(Rect("vela-1", s).ok());
  v2irizoz::Shape table = Box("sql_table", 0, 0, 80, 40);
  table.fill = "nope";
  EXPECT_FALSE(Table(table).ok());
}

TEST(SketchSvg, TableRowsAndReveal) {
  v2irizoz::Shape s = Box("sql_table", 0, 0, 200, 90);
  s.label = "users";
  s.label_width = 50;
  s.label_height = 20;
  // No columns: one header of the full height, no rows, no dividers.
  base::Result<std::string> empty = Table(s);
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ(Count(*empty, "class=\"class_header"), 2u);  // the header's fill area and outline
  EXPECT_EQ(Count(*empty, "<text"), 1u);
  EXPECT_EQ(Values(*empty, "rect", "height"), (std::vector<std::string>{"90"}));

  v2irizoz::SQLColumn id;
  id.name.label = "id";
  id.name.label_width = 20;
  id.type.label = "int";
  id.constraint = std::vector<std::string>{"primary_key"};
  v2irizoz::SQLColumn name = id;
  name.name.label = "name";
  name.constraint.reset();
  s.columns = std::vector<v2irizoz::SQLColumn>{id, name};
  base::Result<std::string> full = Table(s);
  ASSERT_TRUE(full.ok()) << full.error().Message();
  // One header and two rows of three texts: 1 + 2 * 3 = 7. The second row has no constraint and
  // still counts three, so an absent constraint keeps its text element.
  EXPECT_EQ(Count(*full, "<text"), 7u);
  EXPECT_NE(full->find(">PK</text>"), std::string::npos);
  EXPECT_EQ(Count(*full, "<svg"), 0u);
  // The type column starts after the longest name: 10 + 20 + 20.
  EXPECT_NE(full->find("x=\"50\""), std::string::npos);

  // Revealed down to the middle of row 1 (rows 30 high from y 30).
  s.row_reveal = v2irizoz::SQLRowReveal{.full_height = 90};
  // full_height keeps the rows laid out as for 90: 90 / 3 = 30, so row 1 runs from 60 to 90 and a
  // height of 75 cuts it in half. That one row is wrapped in a nested svg. A row height taken from
  // 75 would be 25, and no row would be cut.
  s.height = 75;
  base::Result<std::string> partial = Table(s);
  ASSERT_TRUE(partial.ok()) << partial.error().Message();
  EXPECT_EQ(Count(*partial, "<svg"), 1u);
  EXPECT_EQ(Count(*partial, "</svg>"), 1u);
  // Revealed exactly to the top of row 1: that row is not drawn.
  s.height = 60;
  base::Result<std::string> cut = Table(s);
  ASSERT_TRUE(cut.ok()) << cut.error().Message();
  EXPECT_EQ(Count(*cut, ">name</text>"), 0u);
  EXPECT_EQ(Count(*cut, ">id</text>"), 1u);
}

TEST(SketchSvg, ClassHeaderAndRows) {
  v2irizoz::Shape s = Box("class", 0, 0, 200, 80);
  s.label = "Account";
  s.label_width = 60;
  s.label_height = 20;
  base::Result<std::string> bare = Class(s);
  ASSERT_TRUE(bare.ok()) << bare.error().Message();
  // No fields or methods: the header is the full height, the overlay
  // covers it, and the divider lies on the bottom edge.
  EXPECT_EQ(Values(*bare, "rect", "height"), (std::vector<std::string>{"80"}));
  s.fields = std::vector<v2irizoz::ClassField>{
      {.name = "balance", .type = "int", .visibility = "private"}};
  // The method leaves its visibility unset, which prints as "+"; the private field prints "-".
  s.methods = std::vector<v2irizoz::ClassMethod>{{.name = "pay()", .return_type = "void"}};
  base::Result<std::string> full = Class(s);
  ASSERT_TRUE(full.ok()) << full.error().Message();
  EXPECT_EQ(Values(*full, "rect", "height"), (std::vector<std::string>{"40"}));
  EXPECT_NE(full->find(">-</text>"), std::string::npos);
  EXPECT_NE(full->find(">+</text>"), std::string::npos);
  // One header text, and for each of the two rows a sign, a name and a type: 1 + 2 * 3 = 7.
  EXPECT_EQ(Count(*full, "class=\"text-mono"), 7u);
}

TEST(SketchSvg, StreakPatternsOnlyForReferencedShades) {
  const std::string tile(patternassets::SketchStreakSource());
  ASSERT_EQ(tile.size(), 9224u);
  struct Case {
    std::string sheet;
    bool shared;
    size_t patterns, tiles, uses;
  };
  const std::string bright = ".a{fill:url(#streaks-bright-h1)}";
  const std::string darker = ".b{fill:url(#streaks-darker-h1)}";
  // A pattern is defined only when the sheet names it with the same hash, so "h2" adds nothing for
  // "h1". The shared form pays off with two patterns: the tile is stored once and used twice,
  // which saves a copy of 9224 bytes, while a single pattern holds its tile directly.
  for (const Case& c : std::initializer_list<Case>{
           {"", true, 0, 0, 0},
           {".a{fill:url(#streaks-bright-h2)}", true, 0, 0, 0},
           {bright, true, 1, 1, 0},
           {bright, false, 1, 1, 0},
           {bright + darker, true, 2, 1, 2},
           {bright + darker, false, 2, 2, 0},
       }) {
    SCOPED_TRACE(c.sheet + (c.shared ? " shared" : ""));
    std::string buf = c.sheet;
    if (c.shared) {
      DefineSharedFillPatterns(buf, "h1");
    } else {
      DefineFillPatterns(buf, "h1");
    }
    // The definitions are appended to the buffer that is also searched for references, so the
    // sheet's own text is cut off before counting.
    std::string added = buf.substr(c.sheet.size());
    EXPECT_EQ(Count(added, "<pattern"), c.patterns);
    EXPECT_EQ(Count(added, tile), c.tiles);
    EXPECT_EQ(Count(added, "<use"), c.uses);
    if (c.patterns == 0) {
      EXPECT_EQ(added, "");
    }
  }
  std::string buf = bright + darker;
  DefineSharedFillPatterns(buf, "h1");
  EXPECT_NE(buf.find("<path id=\"streak-path-h1\" d=\"" + tile.substr(0, 20)), std::string::npos);
  EXPECT_NE(buf.find("<use href=\"#streak-path-h1\" xlink:href=\"#streak-path-h1\" "
                     "fill=\"rgba(255, 255, 255, 0.24)\" />"),
            std::string::npos);
  // Patterns in table order, bright first.
  EXPECT_LT(buf.find("id=\"streaks-bright-h1\""), buf.find("id=\"streaks-darker-h1\""));
}

v2irizoz::Connection Route(std::vector<geo::Point> points) {
  v2irizoz::Connection c;
  c.id = "(a -> b)[0]";
  c.stroke = "B1";
  c.stroke_width = 2;
  c.src_arrow = "none";
  c.dst_arrow = "triangle";
  c.opacity = 1;
  for (const geo::Point& p : points) c.route.push_back(geo::NewPoint(p.x, p.y));
  return c;
}

TEST(SketchSvg, ArrowheadPlacementGoesThroughSinglePrecision) {
  struct Case {
    bool target;
    std::vector<geo::Point> route;
    double degrees;
  };
  // Pi kept as a 32-bit float is about 3.14159274, a little too large, so half a turn reads
  // 180.000005 degrees and a quarter 90.0000025. A source head looks back along the route: from
  // (10, 0) to (0, 0) is the direction (-10, 0), hence 180.
  for (const Case& c : std::initializer_list<Case>{
           {true, {{0, 0}, {10, 0}}, 0},
           {true, {{0, 0}, {0, 10}}, 90.00000250447816},
           {false, {{0, 0}, {10, 0}}, 180.00000500895632},
           {false, {{0, 10}, {0, 0}}, 90.00000250447816},
       }) {
    ArrowheadPlace place = ArrowheadPlacement(c.target, {1, 2}, Route(c.route));
    EXPECT_EQ(place.degrees, c.degrees);
    const geo::Point& end = c.route[c.target ? 1 : 0];
    EXPECT_EQ(place.x, end.x + 1);
    EXPECT_EQ(place.y, end.y + 2);
  }
}

TEST(SketchSvg, ArrowheadsArePlacedAndTurned) {
  // The two segments point in different directions, so each end shows which one it used: the
  // source turns along (10, 20) to (0, 0), and the target along (10, 20) to (10, 40), which is a
  // quarter turn.
  v2irizoz::Connection c = Route({{0, 0}, {10, 20}, {10, 40}});
  c.src_arrow = "arrow";
  c.dst_arrow = "cf-one";
  base::Result<std::string> svg = ArrowheadsWithPaint({0, 0}, {0, 0}, "B1", "B2", c);
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  std::vector<std::string> transforms = Values(*svg, "path", "transform");
  ASSERT_GE(transforms.size(), 3u);
  // The source's paths come first in the output and the target's last.
  EXPECT_EQ(transforms.front(), base::Sprintf("translate(0.000000 0.000000) rotate(%v)",
                                              geo::Vector{-10, -20}.Degrees()));
  EXPECT_EQ(transforms.back(), "translate(10.000000 40.000000) rotate(90.00000250447816)");
  // cf-one: the bar's records first, then the circle's, with its N7 fill.
  std::vector<std::string> classes = Values(*svg, "path", "class");
  EXPECT_EQ(classes.back().find("fill-N7"), std::string::npos);
  bool circle_seen = false;
  for (const std::string& klass : classes)
    circle_seen |= klass.find("fill-N7") != std::string::npos;
  EXPECT_TRUE(circle_seen);
  // Positions with six decimals: an end at (10, 20) without adjustment.
  v2irizoz::Connection flat = Route({{0, 20}, {10, 20}});
  base::Result<std::string> placed = ArrowheadsWithPaint({0, 0}, {0, 0}, "B1", "B1", flat);
  ASSERT_TRUE(placed.ok()) << placed.error().Message();
  EXPECT_EQ(Values(*placed, "path", "transform").front(),
            "translate(10.000000 20.000000) rotate(0)");
  // Both ends "none": nothing.
  c.src_arrow = c.dst_arrow = "none";
  EXPECT_EQ(*ArrowheadsWithPaint({0, 0}, {0, 0}, "B1", "B1", c), "");
  // Stroke widths in the style, as the engine prints them.
  c.dst_arrow = "triangle";
  // The offset is added to the width: 2 + 0.5 = 2.5.
  c.stroke_width_offset = 0.5;
  base::Result<std::string> wide = ArrowheadsWithPaint({0, 0}, {0, 0}, "B1", "B1", c);
  ASSERT_TRUE(wide.ok());
  EXPECT_NE(wide->find("stroke-width:2.5;"), std::string::npos) << *wide;
}

TEST(SketchSvg, ConnectionExtraAttributes) {
  v2irizoz::Connection c = Route({{0, 0}, {100, 0}});
  struct Case {
    std::vector<svg::Attribute> extra;
    std::string error;
  };
  // An extra attribute may not repeat one the renderer sets, such as style, nor another extra;
  // both give the same message. A default-built attribute is refused too.
  for (const Case& c2 : std::initializer_list<Case>{
           {{svg::Attr("mask", "url(#m)")}, ""},
           {{svg::Attr("mask", "url(#m)"), svg::Attr("mask", "url(#n)")},
            "connection attribute \"mask\" conflicts with a renderer-controlled attribute"},
           {{svg::Attr("style", "x")},
            "connection attribute \"style\" conflicts with a renderer-controlled attribute"},
           {{svg::Attribute()}, "invalid zero-value SVG attribute"},
       }) {
    base::Result<std::string> svg = ConnectionWithAttributes("M 0 0 L 100 0", c2.extra, c);
    if (c2.error.empty()) {
      ASSERT_TRUE(svg.ok()) << svg.error().Message();
      EXPECT_EQ(Count(*svg, "mask=\"url(#m)\""), Count(*svg, "<path"));
    } else {
      ASSERT_FALSE(svg.ok());
      EXPECT_EQ(svg.error().Message(), c2.error);
    }
  }
}

TEST(SketchSvg, AnimatedConnections) {
  v2irizoz::Connection c = Route({{0, 0}, {100, 0}});
  c.animated = true;
  // One arrowhead: the route unchanged.
  base::Result<std::string> one = ConnectionWithAttributes("M 0 0 L 100 0", {}, c);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(Values(*one, "path", "d"), (std::vector<std::string>{"M 0 0 L 100 0"}));
  EXPECT_EQ(Values(*one, "path", "class")[0], "connection animated-connection stroke-B1");
  // Both or neither: two halves, the first reversed, one blank between.
  for (std::string_view src : {"triangle", "none"}) {
    c.src_arrow = std::string(src);
    c.dst_arrow = std::string(src);
    base::Result<std::string> two = ConnectionWithAttributes("M 0 0 L 100 0", {}, c);
    ASSERT_TRUE(two.ok()) << two.error().Message();
    std::vector<std::string> styles = Values(*two, "path", "style");
    ASSERT_EQ(styles.size(), 2u);
    EXPECT_TRUE(styles[0].ends_with("animation-direction: reverse;")) << styles[0];
    // The halves have the same style but for the direction, which is added at the end of the
    // first.
    EXPECT_EQ(styles[1] + "animation-direction: reverse;", styles[0]);
    EXPECT_NE(two->find("/> <path"), std::string::npos);
  }
  // Not animated: roughened.
  c.animated = false;
  base::Result<std::string> rough = ConnectionWithAttributes("M 0 0 L 100 0", {}, c);
  ASSERT_TRUE(rough.ok());
  EXPECT_NE(Values(*rough, "path", "d")[0], "M 0 0 L 100 0");
  // Without "none" SVG would fill the open route with black, its default.
  EXPECT_EQ(Values(*rough, "path", "fill")[0], "none");
}

}  // namespace
}  // namespace vela::velasketch
