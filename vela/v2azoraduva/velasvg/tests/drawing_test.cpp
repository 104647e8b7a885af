/*
 * Checks the SVG written for shapes, connections, arrowheads and gradients, mostly as exact pieces
 * of text. Many tests use Drawing, which holds the state of one render and lets DrawShape and
 * DrawConnection append to a body that can be searched afterwards. Since definitions are
 * remembered in that state, a test that needs a clean start makes a new Drawing. Tests about whole
 * documents build a board and call Render instead, and the last one hands the result to xmllint.
 */
#include "vela/v2azoraduva/velasvg/drawing.h"

#include <gtest/gtest.h>

#include "base/testing/run_program.h"
#include "vela/v2azoraduva/velasvg/connection_gradient.h"
#include "vela/v2azoraduva/velasvg/render.h"
#include "vela/v2azoraduva/velasvg/tests/text_search.h"

namespace vela::velasvg {
namespace drawing_test {

v2irizoz::Shape Rect(std::string id, int64_t x = 0, int64_t y = 0) {
  v2irizoz::Shape s;
  s.id = std::move(id);
  s.type = "rectangle";
  s.pos = {x, y};
  s.width = 100;
  s.height = 50;
  s.opacity = 1;
  s.stroke_width = 2;
  s.fill = "B6";
  s.stroke = "B1";
  return s;
}

// The target end has a triangle by default, so tests about bare line ends must set dst_arrow to
// "none" themselves.
v2irizoz::Connection Line(std::string id, double x1, double y1, double x2, double y2) {
  v2irizoz::Connection c;
  c.id = std::move(id);
  c.src_arrow = "none";
  c.dst_arrow = "triangle";
  c.opacity = 1;
  c.stroke_width = 2;
  c.stroke = "B1";
  c.route = {geo::NewPoint(x1, y1), geo::NewPoint(x2, y2)};
  return c;
}

// One render's drawing state over a fresh body.
struct Drawing {
  // The writer and the state below keep pointers to these members, so a Drawing must stay where it
  // was built: a copy would still write into the first one's body. Members are initialised in the
  // order they are declared, so the pointed-to strings and sets come before their users.
  std::string body;
  std::string appendix;
  SvgUsage usage;
  ObjectWriter writer{&body, &usage, true};
  DefinitionSet defined;
  v2irizoz::ShapeMap shapes;
  MarkdownRenderer markdown = NewMarkdownRenderer(std::nullopt, std::nullopt, nullptr);
  DrawState state{&writer, &appendix, "d", "iso", false, nullptr, &defined, &shapes, &markdown};

  // Appends the shape to body and returns the mask text for its label. On an error the test is
  // marked as failed and an empty string comes back, so later checks still run.
  std::string Shape(const v2irizoz::Shape& s) {
    base::Result<std::string> mask = DrawShape(state, s);
    EXPECT_TRUE(mask.ok()) << mask.error().Message();
    return mask.ok() ? *mask : std::string();
  }
  std::string Connection(const v2irizoz::Connection& c, std::string_view crossing = "") {
    base::Result<std::string> mask = DrawConnection(state, crossing, c);
    EXPECT_TRUE(mask.ok()) << mask.error().Message();
    return mask.ok() ? *mask : std::string();
  }
};

using testing::Has;

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The text position follows from the label box. It is 21 high and centred on 25, so its top is at
// 14.5, and adding the font size of 16 gives a baseline of 30.5. The whole body is compared, so a
// changed space or attribute order fails as well.
TEST(SvgShapes, PlainRectangle) {
  Drawing d;
  v2irizoz::Shape s = Rect("a");
  s.label = "hi";
  s.font_size = 16;
  s.label_width = 20;
  s.label_height = 21;
  s.label_position = "INSIDE_MIDDLE_CENTER";
  d.Shape(s);
  EXPECT_EQ(d.body,
            "<g class=\"YQ==\"><g class=\"shape\" ><rect x=\"0\" y=\"0\" width=\"100\" "
            "height=\"50\" class=\" stroke-B1 fill-B6\" style=\"stroke-width:2;\" /></g><text "
            "x=\"50\" y=\"30.5\" class=\"text fill-N1\" "
            "style=\"text-anchor:middle;font-size:16px\">hi</text></g>");
}

// Fixes the nesting: the motion clip is outermost, then the link, then the shape's group. The
// viewBox repeats the clip's own position and size, so the content is cut but neither moved nor
// scaled. At opacity 0 the group is still written, but its label is left out.
TEST(SvgShapes, OpacityLinkAndMotionClip) {
  Drawing d;
  v2irizoz::Shape s = Rect("a");
  s.opacity = 0;
  s.label = "hidden";
  s.link = "https://example.com/?a=1&b=2";
  s.motion_clip = v2irizoz::MotionClip{{1, 2}, 30, 40};
  d.Shape(s);
  EXPECT_TRUE(d.body.starts_with(
      "<svg x=\"1\" y=\"2\" width=\"30\" height=\"40\" viewBox=\"1 2 30 40\" overflow=\"hidden\">"
      "<a href=\"https://example.com/?a=1&amp;b=2\" "
      "xlink:href=\"https://example.com/?a=1&amp;b=2\">"
      "<g class=\"YQ==\" style='opacity:0'>"))
      << d.body;
  EXPECT_TRUE(d.body.ends_with("</g></a></svg>"));
  EXPECT_FALSE(Has(d.body, ">hidden<"));
}

// The corners lie at a quarter and three quarters of the width, 25 and 75, and at half the height,
// where 43.5 is cut to 43. The depth moves points by 15 across and 7 up, so (100, 43) goes to
// (115, 36). The mask box still allows the full 15 upwards: it starts at -15 and is 87 + 15 = 102
// high.
TEST(SvgShapes, ThreeDeeHexagonCorners) {
  Drawing d;
  v2irizoz::Shape s = Rect("h");
  s.type = "hexagon";
  s.three_dee = true;
  s.width = 100;
  s.height = 87;
  d.Shape(s);
  EXPECT_TRUE(Has(d.body, "points=\"25,0 75,0 100,43 75,87 25,87 0,43\"")) << d.body;
  EXPECT_TRUE(Has(d.body,
                  "<defs><mask id=\"border-mask-iso-h\" maskUnits=\"userSpaceOnUse\" "
                  "x=\"0\" y=\"-15\" width=\"115\" height=\"102\">\n<rect"));
  EXPECT_TRUE(Has(d.body,
                  "d=\"M25,0L40,-7L90,-7L115,36L90,80L75,87L25,87L0,43L25,0L75,0L100,"
                  "43L75,87M75,0L90,-7M100,43L115,36M75,87L90,80\""));
}

// The second copy lies behind, 10 right and 10 up. Each inner border is inset by 5 on all sides,
// so the back one starts at (15, -5) and both measure 90 by 40. The main inner border is
// transparent and gets no pattern overlay.
TEST(SvgShapes, MultipleDoubleBorderRectangle) {
  Drawing d;
  v2irizoz::Shape s = Rect("m");
  s.multiple = true;
  s.double_border = true;
  s.fill_pattern = "dots";
  s.label = "x";
  s.label_position = "BORDER_TOP_CENTER";
  s.label_width = 10;
  s.label_height = 10;
  s.font_size = 10;
  std::string mask = d.Shape(s);
  EXPECT_TRUE(Has(d.body, "<rect x=\"10\" y=\"-10\" width=\"100\" height=\"50\""));
  EXPECT_TRUE(Has(d.body, "<rect x=\"15\" y=\"-5\" width=\"90\" height=\"40\""));
  EXPECT_TRUE(Has(d.body, "<rect x=\"5\" y=\"5\" width=\"90\" height=\"40\" fill=\"transparent\""));
  EXPECT_FALSE(Has(d.body, "mask=")) << d.body;
  // The back rectangle and the main one carry the pattern overlay.
  EXPECT_EQ(Count(d.body, "dots-overlay"), 2u);
  // The label sits on the border, and its rectangle is handed back to the caller although the
  // shape itself refers to no mask.
  EXPECT_TRUE(mask.starts_with("<rect x=")) << mask;
}

// The radius is held to half the shorter side: 50 becomes 15 for an image of 40 by 30. With 15 at
// both ends the straight part of the left and right sides shrinks to nothing, which is why the
// path repeats the points at y 15. The double space after "S 40" is part of the compared text.
TEST(SvgShapes, ImageCornerRadiusIsClamped) {
  Drawing d;
  v2irizoz::Shape s = Rect("i");
  s.type = "image";
  s.width = 40;
  s.height = 30;
  s.icon_border_radius = 50;
  s.icon = v2irizoz::URL{.scheme = "https", .host = "example.com", .path = "/a.png"};
  d.Shape(s);
  EXPECT_TRUE(Has(d.body,
                  "<clipPath id=\"iso-NE-icon\"><path d=\"M 0 15 L 0 15 S 0 0 15 0 "
                  "L 25 0 L 25 0 S 40 0 40 15 L 40 15 S 40  30 25 30 L 15 30 S 0 30 0 "
                  "15L 0 15Z\" fill=\"none\" /> </clipPath>"))
      << d.body;
  EXPECT_TRUE(Has(d.body, "href=\"https://example.com/a.png\""));
  EXPECT_TRUE(Has(d.body, "clip-path=\"url(#iso-NE-icon)\""));
}

// Two shapes share one shadow filter and, as their fills are the same string, one gradient. The
// definitions are counted apart from the uses: one filter is defined and two shapes refer to it. A
// second definition would repeat an id within the document.
TEST(SvgShapes, ShadowFilterAndGradientsOnce) {
  v2irizoz::Diagram board;
  board.shapes = std::vector<v2irizoz::Shape>{Rect("a"), Rect("b", 200, 0)};
  for (auto& s : *board.shapes) {
    s.shadow = true;
    s.fill = "linear-gradient(to right, red, blue)";
  }
  board.connections.emplace();
  board.root.opacity = 1;
  base::Result<std::string> svg = Render(&board, nullptr);
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  EXPECT_EQ(Count(*svg, "id=\"shadow-filter\""), 1u);
  EXPECT_EQ(Count(*svg, "<linearGradient"), 1u);
  EXPECT_EQ(Count(*svg, "filter=\"url(#shadow-filter)\""), 2u);
}

// The three rows of 20 fill the 60 left under the header. The separator follows the two fields, at
// 40 + 2 * 20 = 80. The class name is set at 20px, 4 above the shape's font size of 16. Private
// members are marked with "-" and protected ones with "#".
TEST(SvgShapes, ClassRows) {
  Drawing d;
  v2irizoz::Shape s = Rect("c");
  s.type = "class";
  s.height = 100;
  s.label = "Name";
  s.label_height = 20;
  s.label_width = 40;
  s.font_size = 16;
  s.fields = std::vector<v2irizoz::ClassField>{{"a", "int", "private"}, {"b", "int", ""}};
  s.methods = std::vector<v2irizoz::ClassMethod>{{"m", "void", "protected"}};
  d.Shape(s);
  // Header 40 high, rows of 20 at 40 and 60, the separator at 80.
  EXPECT_TRUE(Has(d.body, "<line x1=\"0\" x2=\"100\" y1=\"80\" y2=\"80\"")) << d.body;
  EXPECT_TRUE(Has(d.body, ">-</text>"));
  EXPECT_TRUE(Has(d.body, ">#</text>"));
  EXPECT_TRUE(Has(d.body, "font-size:20px;\">Name</text>"));
  EXPECT_TRUE(Has(d.body, "<rect x=\"0\" y=\"0\" width=\"100\" height=\"40\""));
}

// The reveal height of 120 is shared by the header and three rows, 30 each, while just 75 is
// visible. The first row ends at 60. The second would end at 90, so its line is held at the bottom
// edge, 75, and the third row draws none. Line ends stay clear of the rounded corners: the inset
// is the radius less the distance to the bottom, 20 - 15 = 5 at 60 and 20 - 0 = 20 at 75.
TEST(SvgShapes, TableRowReveal) {
  Drawing d;
  v2irizoz::Shape s = Rect("t");
  s.type = "sql_table";
  s.height = 75;
  s.border_radius = 20;
  s.row_reveal = v2irizoz::SQLRowReveal{120};
  s.font_size = 16;
  v2irizoz::SQLColumn column;
  column.name.label = "id";
  column.type.label = "int";
  s.columns = std::vector<v2irizoz::SQLColumn>{column, column, column};
  d.Shape(s);
  EXPECT_TRUE(Has(d.body, "<line x1=\"5\" x2=\"95\" y1=\"60\" y2=\"60\"")) << d.body;
  EXPECT_TRUE(Has(d.body, "<line x1=\"20\" x2=\"80\" y1=\"75\" y2=\"75\""));
  EXPECT_EQ(Count(d.body, "<line"), 2u);
  EXPECT_EQ(Count(d.body, "overflow=\"hidden\""), 1u);
  // Square bottom corners on the header clip.
  EXPECT_TRUE(Has(d.body, "L 100 75 L 0 75Z"));
}

// The code is written twice, once for each colour scheme, so three lines give six text elements.
// Lines are 1.3em apart from 1em, which puts the third at 3.6em. The tab becomes four non-breaking
// spaces. Size 16 needs no style attribute, while 14 is written out.
TEST(SvgShapes, CodeBlocksInBothSchemes) {
  for (int64_t size : {16, 14}) {
    SCOPED_TRACE(size);
    Drawing d;
    v2irizoz::Shape s = Rect("code");
    s.type = "code";
    s.language = "go";
    s.label = "func f() {\n\treturn 1 // x\n}";
    s.font_size = size;
    s.label_width = 80;
    s.label_height = 40;
    d.Shape(s);
    std::string style = size == 16 ? "" : " style=\"font-size:14\"";
    EXPECT_TRUE(Has(d.body, "class=\"light-code\"" + style + ">")) << d.body;
    EXPECT_TRUE(Has(d.body, "class=\"dark-code\"" + style + ">"));
    EXPECT_TRUE(Has(d.body, "fill:#ffffff;stroke-width:2;"));
    EXPECT_TRUE(Has(d.body, "fill:#1e1e2e;stroke-width:2;"));
    EXPECT_TRUE(Has(d.body, "&#160;&#160;&#160;&#160;"));
    EXPECT_TRUE(Has(d.body, "<tspan fill=\"#d73a49\">func</tspan>"));
    EXPECT_TRUE(Has(d.body, "<text class=\"text-mono\" x=\"0\" y=\"3.6em\">"));
    EXPECT_EQ(Count(d.body, "<text class=\"text-mono\""), 6u);
  }
  // An unknown language is not an error: the text comes out in both schemes as one uncoloured run.
  Drawing unknown;
  v2irizoz::Shape s = Rect("code");
  s.type = "code";
  s.language = "no-such-language";
  s.label = "a b";
  s.font_size = 16;
  unknown.Shape(s);
  EXPECT_EQ(Count(unknown.body, ">a&#160;b</"), 2u) << unknown.body;
}

TEST(SvgShapes, LatexAndCodeLabelsInOneBoard) {
  // MathJax and the highlighter share the thread's script engine.
  v2irizoz::Diagram board;
  v2irizoz::Shape latex = Rect("latex");
  latex.label = "x^2";
  latex.language = "latex";
  latex.font_size = 16;
  v2irizoz::Shape code = Rect("code", 200, 0);
  code.type = "code";
  code.label = "x := 1";
  code.language = "go";
  code.font_size = 16;
  board.shapes = std::vector<v2irizoz::Shape>{latex, code};
  board.connections.emplace();
  board.root.opacity = 1;
  // The second round starts with the engine as the first one left it, so a script that spoils the
  // shared state for the other shows up here.
  for (int round = 0; round < 2; ++round) {
    base::Result<std::string> svg = Render(&board, nullptr);
    ASSERT_TRUE(svg.ok()) << svg.error().Message();
    EXPECT_TRUE(Has(*svg, "light-code"));
    EXPECT_TRUE(Has(*svg, "<svg"));
  }
}

// With no offsets PathData gives the route as it stands, while the drawn path is one unit shorter
// at both ends for a stroke width of 2. The label inside the line returns a black mask rectangle,
// which hides the line behind the text.
TEST(SvgConnections, PathMarkersAndMask) {
  Drawing d;
  v2irizoz::Connection c = Line("c", 0, 0, 100, 0);
  c.dst_arrow = "none";
  c.label = "lbl";
  c.label_width = 20;
  c.label_height = 10;
  c.font_size = 12;
  c.label_position = "INSIDE_MIDDLE_CENTER";
  std::string mask = d.Connection(c);
  EXPECT_EQ(PathData({}, {}, c), "M 0 0 L 100 0");
  EXPECT_TRUE(Has(d.body, "d=\"M 1 0 L 99 0\"")) << d.body;
  EXPECT_TRUE(Has(d.body, "mask=\"url(#iso)\""));
  EXPECT_FALSE(Has(d.body, "marker-"));
  EXPECT_TRUE(Has(mask, "fill=\"black\"")) << mask;

  Drawing off;
  // The same connection is changed step by step. A label beside the line gets a mask of 0.75, and
  // the motion label's opacity scales that: 0.4 * 0.75 = 0.30. A connection with opacity 0 returns
  // no mask.
  c.label_position = "OUTSIDE_TOP_CENTER";
  EXPECT_TRUE(Has(off.Connection(c), "rgba(0,0,0,0.75)"));
  Drawing motion;
  c.motion_label = v2irizoz::MotionLabel{{0, 0}, 0.4};
  EXPECT_TRUE(Has(motion.Connection(c), "rgba(0,0,0,0.30)"));
  Drawing hidden;
  c.opacity = 0;
  EXPECT_EQ(hidden.Connection(c), "");
}

// With arrowheads at both ends an animated connection is drawn as two paths, one of them running
// in reverse. With an arrowhead at one end a single path is enough.
TEST(SvgConnections, AnimatedHalvesAndSharedMarkers) {
  Drawing d;
  v2irizoz::Connection c = Line("c", 0, 0, 100, 0);
  c.animated = true;
  c.src_arrow = "arrow";
  d.Connection(c);
  EXPECT_EQ(Count(d.body, "<path d="), 2u) << d.body;
  EXPECT_TRUE(Has(d.body, "animation-direction: reverse;"));
  // This connection has the same arrowheads, stroke and width as the first, so it reuses both
  // markers and the count stays at two.
  v2irizoz::Connection again = Line("d", 0, 10, 100, 10);
  again.src_arrow = "arrow";
  d.Connection(again);
  EXPECT_EQ(Count(d.body, "<marker"), 2u);

  Drawing one;
  c.src_arrow = "none";
  one.Connection(c);
  EXPECT_EQ(Count(one.body, "<path d="), 1u);
}

// The outer list is indexed by connection, and that index ends up in the mask id. Connections 0
// and 2 have no gaps, so no mask is written for them. In a mask white keeps the line and black
// cuts it, so the circle of radius 3 opens a gap around (5, 6).
TEST(SvgConnections, CrossingMasks) {
  std::string buf;
  std::vector<std::vector<v2irizoz::ConnectionGap>> gaps(3);
  gaps[1].push_back({geo::Point{5, 6}, 3});
  WriteCrossingMasks(buf, "iso", gaps, FrameBox{0, 0, 10, 20});
  EXPECT_EQ(buf,
            "<mask id=\"crossings-iso-1\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" "
            "width=\"10\" height=\"20\"><rect x=\"0\" y=\"0\" width=\"10\" height=\"20\" "
            "fill=\"white\" /><circle cx=\"5\" cy=\"6\" r=\"3\" fill=\"black\" /></mask>");
}

// Lists pieces of text that each kind must contain, at stroke width 2. Source markers point the
// other way, and some have points of their own while "cf-one" turns its target drawing around:
// scale(-1) translate(-18, -18) takes (x, y) to (18 - x, 18 - y), half a turn about (9, 9).
TEST(SvgMarkers, KindsAndSizes) {
  struct Case {
    std::string kind;
    bool target;
    std::vector<std::string_view> want;
  };
  for (const Case& c : std::vector<Case>{
           {"triangle",
            true,
            {"markerWidth=\"10\" markerHeight=\"12\" refX=\"7\" refY=\"6\" viewBox=\"0 0 10 12\"",
             "points=\"0,0 10,6 0,12\""}},
           {"arrow", false, {"refX=\"3\"", "points=\"0,6 12,0 9,6 12,12\""}},
           {"diamond",
            true,
            {"markerWidth=\"24.2\"", "refX=\"20.8\" refY=\"9\"",
             "points=\"0,9 11,2.25 22,9 11,16.2\""}},
           {"diamond", false, {"refX=\"3.95\"", "points=\"2.75,9 13.2,2.25 24.2,9 13.2,15.75\""}},
           {"box", true, {"points=\"1,1 1,15 15,15 15,1\"", "stroke-linejoin:miter;"}},
           {"filled-box", true, {"points=\"0,0 0,16 16,16 16,0\""}},
           {"circle", true, {"r=\"7\" cx=\"10\" cy=\"9\""}},
           {"cf-one",
            true,
            {"r=\"3.3\" cx=\"5.3\" cy=\"9\"", "d=\"M15,9 24.6,9 M13.2,0 13.2,18\""}},
           {"cf-one", false, {"scale(-1) translate(-18, -18)"}},
       }) {
    SCOPED_TRACE(c.kind + (c.target ? " target" : " source"));
    v2irizoz::Connection conn = Line("c", 0, 0, 100, 0);
    // Both ends get the kind, so the target flag alone decides which marker is made.
    conn.src_arrow = c.kind;
    conn.dst_arrow = c.kind;
    std::string marker = ArrowheadMarker(c.target, "m", nullptr, nullptr, {}, conn);
    for (std::string_view want : c.want) EXPECT_TRUE(Has(marker, want)) << marker;
    EXPECT_TRUE(marker.ends_with(" </marker>"));
  }
  // A marker id must change with the stroke, or a connection in another colour would pick up the
  // wrong arrowhead. It must not depend on the connection's id or route, or equal markers could
  // not be shared.
  v2irizoz::Connection b1 = Line("c", 0, 0, 100, 0), b2 = b1;
  b2.stroke = "B2";
  EXPECT_NE(ArrowheadMarkerID("iso", true, b1), ArrowheadMarkerID("iso", true, b2));
  EXPECT_EQ(ArrowheadMarkerID("iso", true, b1),
            ArrowheadMarkerID("iso", true, Line("x", 1, 1, 2, 2)));
}

// A level line has no height of its own, so the bounds take in the stroke: 40 wide around y 40
// gives 20 to 60. The matrix maps the unit square onto that box, (0, 0) to (10, 20) and (1, 1) to
// (110, 60).
TEST(SvgGradients, DerivedGradientOverTheBounds) {
  std::string body;
  ObjectWriter writer(&body, nullptr, true);
  DefinitionSet defined;
  v2irizoz::Connection c = Line("g", 10, 40, 110, 40);
  c.stroke = "linear-gradient(to right, red, blue)";
  c.stroke_width = 40;
  c.dst_arrow = "none";
  base::Result<ConnectionGradient> gradient = ConnectionGradient::New(writer, defined, c);
  ASSERT_TRUE(gradient.ok());
  std::string paint = gradient->Paint(velaodara::Identity());
  EXPECT_TRUE(Has(body, "gradientTransform=\"matrix(100 0 0 40 10 20)\"")) << body;
  EXPECT_TRUE(Has(body, "x1=\"0\" y1=\"0.5\" x2=\"1\" y2=\"0.5\""));
  EXPECT_TRUE(paint.starts_with("url(#grad-"));
  // Asking again for the same transform gives the same paint and adds no definition, so the body
  // still holds two.
  EXPECT_EQ(gradient->Paint(velaodara::Identity()), paint);
  EXPECT_EQ(Count(body, "<defs>"), 2u);

  // The e and f of a matrix are its shift. The target end at (100, 0) is brought to the origin by
  // -100, and the source end is there already.
  auto [src, dst] = MarkerEndpoints({}, {}, Line("r", 0, 0, 100, 0));
  EXPECT_EQ(dst.e, -100);
  EXPECT_EQ(dst.f, 0);
  EXPECT_EQ(src.e, 0);
}

// Puts many shape types and arrowhead kinds on one board and has xmllint parse the result. The
// labels contain "<&>", which breaks the document wherever a drawing path forgets to escape text.
TEST(SvgCorpus, EveryDocumentIsWellFormed) {
  v2irizoz::Diagram board;
  std::vector<v2irizoz::Shape> shapes;
  int64_t x = 0;
  for (std::string type : {"rectangle", "oval", "hexagon", "diamond", "cylinder", "cloud", "person",
                           "page", "package", "queue", "step", "class", "sql_table", "text"}) {
    v2irizoz::Shape s = Rect(type, x, 0);
    s.type = type;
    s.label = type + " <&>";
    s.font_size = 16;
    s.label_width = 60;
    s.label_height = 21;
    s.label_position = "INSIDE_MIDDLE_CENTER";
    x += 150;
    shapes.push_back(s);
  }
  shapes[0].three_dee = true;
  shapes[1].multiple = true;
  shapes[2].double_border = true;
  // The board takes a copy of the list, so the flags above have to be set before this line.
  board.shapes = shapes;
  std::vector<v2irizoz::Connection> connections;
  double y = 200;
  for (std::string kind : {"arrow", "triangle", "unfilled-triangle", "diamond", "filled-diamond",
                           "circle", "filled-circle", "box", "filled-box", "cross", "line",
                           "cf-one", "cf-many", "cf-one-required", "cf-many-required"}) {
    v2irizoz::Connection c = Line(kind, 0, y, 300, y);
    c.src_arrow = kind;
    c.dst_arrow = kind;
    c.label = kind;
    c.font_size = 12;
    c.label_width = 40;
    c.label_height = 14;
    c.label_position = "INSIDE_MIDDLE_CENTER";
    y += 40;
    connections.push_back(c);
  }
  connections[0].stroke = "linear-gradient(to right, red, blue)";
  connections[1].animated = true;
  board.connections = connections;
  board.root.opacity = 1;
  board.root.fill = "N7";
  // The second pass adds a dark theme, which puts more rules in the style sheet around the same
  // drawing.
  for (bool dark : {false, true}) {
    RenderOpts opts;
    if (dark) opts.dark_theme_id = 200;
    base::Result<std::string> svg = Render(&board, &opts);
    ASSERT_TRUE(svg.ok()) << svg.error().Message();
    base::ProgramOptions options;
    options.input = *svg;
    options.stderr_to = base::StderrTo::kCapture;
    base::ProgramResult run = base::RunProgram({"xmllint", "--noout", "-"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    // One definition per marker id.
    std::set<std::string> ids;
    // Parsing does not notice repeated ids, so they are collected here and a second insert of the
    // same one fails. The 12 is the length of the searched text up to and including the opening
    // quote.
    for (size_t at = svg->find("<marker id=\""); at != std::string::npos;
         at = svg->find("<marker id=\"", at + 1)) {
      std::string id = svg->substr(at + 12, svg->find('"', at + 12) - at - 12);
      EXPECT_TRUE(ids.insert(id).second) << id;
    }
    EXPECT_TRUE(Has(*svg, "@font-face"));
  }
}

}  // namespace drawing_test
}  // namespace vela::velasvg
