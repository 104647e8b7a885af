/*
 * Builds a fixed list of small named diagrams and the asset options for drawing the ones that
 * carry pictures or formulas. Each block in PeerBoards makes shapes and connections with Rectangle
 * and Line, sets the fields its feature needs, wraps them with Board and appends a PeerBoard. The
 * pixel test walks the list, renders each entry two ways, and reads the two flags to choose build
 * options. Names are part of the contract: the test uses them as file stems and picks out or skips
 * boards by name, so they must stay unique and valid in a path.
 */
#pragma once
// The boards drawn both through the scene and by the SVG renderer: the
// pixel check compares the two, and the scene benchmark draws them as its
// corpus.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/text/base64.h"
#include "vela/lib/imageasset/imageasset.h"
#include "vela/v2azoraduva/velaodarabuild/build.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild::testing {

// Filled by position in braces below, so the field order matters: a new field belongs at the end,
// with a default, or the trailing flags of existing entries change meaning.
struct PeerBoard {
  std::string name;
  v2irizoz::Diagram board;
  bool assets = false;    // needs pictures resolved
  bool tooltips = false;  // has link metadata: a link budget and no appendix
};

// The size is fixed at 100 by 70, so kinds placed 150 apart leave a gap of 50 between neighbours.
inline v2irizoz::Shape Kind(std::string id, std::string type, int64_t x, int64_t y) {
  v2irizoz::Shape s = Rectangle(std::move(id), x, y, 100, 70);
  s.type = std::move(type);
  return s;
}

// Builds a new list on every call, so a caller may alter or move out of the boards; the sketch
// variant of the pixel test does both.
inline std::vector<PeerBoard> PeerBoards() {
  std::vector<PeerBoard> boards;
  // Every outlined shape kind, four to a board ("square" and "circle" never
  // reach a board: the exporter stores them as "rectangle" and "oval").
  const std::vector<std::string> kinds = {
      "rectangle", "page", "parallelogram", "document",    "cylinder", "queue",
      "package",   "step", "callout",       "stored_data", "person",   "c4-person",
      "diamond",   "oval", "hexagon",       "cloud",       "text",     ""};
  // The 18 kinds give five boards, kinds0 to kinds4. Index 9, stored_data, falls in the group
  // starting at 8, so it lands on kinds2 at x 150.
  for (size_t at = 0; at < kinds.size(); at += 4) {
    std::vector<v2irizoz::Shape> shapes;
    // The min stops the last group at the end of the list: it starts at 16 and holds two shapes,
    // not four.
    for (size_t i = at; i < std::min(kinds.size(), at + 4); ++i) {
      // The ID number runs on across boards while x restarts at 0 on each. The pixel test drops
      // fills and streaks by the node prefix "k0:", which is the rectangle on kinds0.
      shapes.push_back(
          Kind("k" + std::to_string(i), kinds[i], static_cast<int64_t>(i - at) * 150, 0));
    }
    // The sketch run leaves out kinds2 because it holds the person kinds. Inserting or reordering
    // kinds shifts the groups and can move those shapes to a board that is not skipped.
    boards.push_back({"kinds" + std::to_string(at / 4), Board(shapes)});
  }
  // Effects.
  struct Effect {
    std::string name;
    // Changes the shape in place, and may change its type as well as the effect flag.
    std::function<void(v2irizoz::Shape&)> set;
  };
  for (const Effect& e : std::vector<Effect>{
           {"multiple", [](auto& s) { s.multiple = true; }},
           {"double_border", [](auto& s) { s.double_border = true; }},
           {"double_border_oval", [](auto& s) { s.double_border = true, s.type = "oval"; }},
           {"three_dee", [](auto& s) { s.three_dee = true; }},
           {"three_dee_hexagon", [](auto& s) { s.three_dee = true, s.type = "hexagon"; }},
           {"rounded_dashed", [](auto& s) { s.border_radius = 12, s.stroke_dash = 3; }},
       }) {
    // A new shape for each effect keeps one effect from carrying over into the next board.
    v2irizoz::Shape s = Rectangle("e", 20, 20, 120, 80);
    e.set(s);
    boards.push_back({e.name, Board({s})});
  }
  // Gradients.
  {
    v2irizoz::Shape linear = Rectangle("l", 0, 0, 160, 80);
    linear.fill = "linear-gradient(to right, #ff0000, #0000ff)";
    v2irizoz::Shape radial = Rectangle("r", 200, 0, 160, 80);
    radial.fill = "radial-gradient(circle, #ffff00, #008000)";
    // Runs from 0 to 360, the full span of the two shapes above it, and 70 below their bottom edge
    // at 80.
    v2irizoz::Connection c = Line("g", {{0, 150}, {360, 150}});
    c.stroke = "linear-gradient(to right, #ff0000, #0000ff)";
    c.stroke_width = 4;
    c.dst_arrow = "triangle";
    boards.push_back({"gradients", Board({linear, radial}, {c})});
  }
  // Every arrowhead at both ends.
  const std::vector<std::string> heads = {"arrow",
                                          "triangle",
                                          "unfilled-triangle",
                                          "diamond",
                                          "filled-diamond",
                                          "circle",
                                          "filled-circle",
                                          "box",
                                          "filled-box",
                                          "cross",
                                          "line",
                                          "cf-one",
                                          "cf-many",
                                          "cf-one-required",
                                          "cf-many-required"};
  // The first pass sets the destination end and the second the source end, giving two boards with
  // the same 15 routes.
  for (int end = 0; end < 2; ++end) {
    std::vector<v2irizoz::Connection> lines;
    for (size_t i = 0; i < heads.size(); ++i) {
      // Rows are 40 apart, so the last head, index 14, sits at y 560.
      double y = 40.0 * static_cast<double>(i);
      v2irizoz::Connection c = Line("a" + std::to_string(i), {{20, y}, {220, y}});
      (end == 0 ? c.dst_arrow : c.src_arrow) = heads[i];
      lines.push_back(c);
    }
    // The anchor ends at x 10 and the routes start at x 20, so it touches none of them.
    boards.push_back({end == 0 ? "arrowheads_dst" : "arrowheads_src",
                      Board({Rectangle("anchor", 0, 0, 10, 10)}, lines)});
  }
  // Routes: dashed, curved, rounded, animated at time 0.
  {
    v2irizoz::Connection dashed = Line("d", {{0, 0}, {200, 0}, {200, 100}});
    dashed.stroke_dash = 4;
    // Four points describe one cubic segment: the two ends with two control points between them.
    v2irizoz::Connection curved = Line("c", {{0, 150}, {60, 100}, {140, 200}, {200, 150}});
    curved.is_curve = true;
    curved.dst_arrow = "arrow";
    // The legs are 200 and 100 long, so a corner radius of 20 fits on both sides of the bend.
    v2irizoz::Connection rounded = Line("r", {{0, 250}, {200, 250}, {200, 350}});
    rounded.border_radius = 20;
    boards.push_back(
        {"routes", Board({Rectangle("anchor", 300, 0, 10, 10)}, {dashed, curved, rounded})});
    v2irizoz::Connection both = Line("b", {{0, 0}, {200, 0}});
    both.animated = true;
    v2irizoz::Connection dst = Line("t", {{0, 60}, {200, 60}});
    dst.animated = true;
    dst.dst_arrow = "triangle";
    boards.push_back({"animated", Board({Rectangle("anchor", 300, 0, 10, 10)}, {both, dst})});
  }
  // Class and table contents.
  {
    v2irizoz::Shape klass = Rectangle("k", 0, 0, 240, 160);
    klass.type = "class";
    klass.fill = "N1";
    klass.stroke = "N7";
    klass.label = "Shape";
    klass.font_size = 16;
    // Nothing in this function measures text. The label size is given by hand here and on later
    // boards, so a changed label or font size needs new numbers too.
    klass.label_width = 50;
    klass.label_height = 25;
    klass.primary_accent_color = "B2";
    klass.secondary_accent_color = "AA4";
    klass.fields = std::vector<v2irizoz::ClassField>{{"id", "int", "private", false}};
    klass.methods = std::vector<v2irizoz::ClassMethod>{{"Draw()", "void", "public", false}};
    boards.push_back({"class", Board({klass})});
    v2irizoz::Shape table = Rectangle("t", 0, 0, 260, 120);
    table.type = "sql_table";
    table.fill = "N1";
    table.stroke = "N7";
    table.label = "users";
    table.font_size = 16;
    table.label_width = 40;
    table.label_height = 21;
    table.primary_accent_color = "B2";
    table.secondary_accent_color = "AA4";
    table.neutral_accent_color = "N2";
    v2irizoz::SQLColumn id;
    id.name.label = "id";
    id.name.label_width = 14;
    id.type.label = "int";
    id.constraint = std::vector<std::string>{"primary_key"};
    // The copy brings along the type "int" and the key constraint. The label is then replaced and
    // the constraint cleared; without the reset both columns would be primary keys.
    v2irizoz::SQLColumn name = id;
    name.name.label = "name";
    name.constraint.reset();
    table.columns = std::vector<v2irizoz::SQLColumn>{id, name};
    boards.push_back({"table", Board({table})});
    v2irizoz::Shape code = Rectangle("code", 0, 0, 260, 90);
    code.type = "code";
    code.language = "go";
    code.label = "func main() {\n\treturn 42\n}";
    code.font_size = 16;
    code.label_width = 150;
    code.label_height = 70;
    boards.push_back({"code", Board({code})});
  }
  // Labels: on and beside the line, arrowhead labels, a border label, and a
  // crossing cut into the connection underneath.
  {
    v2irizoz::Shape box = Rectangle("box", 0, 200, 200, 80);
    box.label = "border";
    box.label_position = "BORDER_TOP_CENTER";
    box.font_size = 16;
    box.label_width = 50;
    box.label_height = 21;
    box.stroke_width = 4;
    v2irizoz::Connection on = Line("on", {{0, 40}, {300, 40}});
    on.label = "on the line";
    on.label_position = "INSIDE_MIDDLE_CENTER";
    // Halfway along a route of 300 is x 150, so a label 80 wide centred there covers 110 to 190.
    on.label_percentage = 0.5;
    on.font_size = 16;
    on.label_width = 80;
    on.label_height = 21;
    on.fill = "N7";
    on.dst_arrow = "triangle";
    v2irizoz::Text src, dst;
    src.label = "1";
    src.label_width = 8;
    src.label_height = 21;
    dst.label = "many";
    dst.label_width = 40;
    dst.label_height = 21;
    on.src_label = src;
    on.dst_label = dst;
    v2irizoz::Connection beside = Line("beside", {{0, 120}, {300, 120}});
    beside.label = "beside";
    beside.label_position = "OUTSIDE_TOP_CENTER";
    beside.label_percentage = 0.5;
    beside.font_size = 16;
    beside.label_width = 50;
    beside.label_height = 21;
    // Crosses the other two routes at (250, 40) and (250, 120), to the right of their middle
    // labels, and ends 40 above the box. The higher z_index puts it on top.
    v2irizoz::Connection across = Line("across", {{250, 0}, {250, 160}});
    across.z_index = 1;
    boards.push_back({"labels", Board({box}, {on, beside, across})});
  }
  // Markdown on a shape and on a connection.
  {
    v2irizoz::Shape md = Rectangle("md", 0, 0, 260, 160);
    md.label = "# Title\n\nSome **bold** and *italic* text\n\n- one\n- `two`";
    // The same field names the source language on the code board and selects LaTeX on the pictures
    // board; here it makes the label Markdown instead of plain text.
    md.language = "markdown";
    md.font_size = 16;
    md.label_width = 200;
    md.label_height = 130;
    v2irizoz::Connection c = Line("mc", {{0, 240}, {300, 240}});
    c.label = "**on** the line";
    c.language = "markdown";
    c.label_position = "INSIDE_MIDDLE_CENTER";
    c.label_percentage = 0.5;
    c.font_size = 16;
    c.label_width = 100;
    c.label_height = 24;
    c.fill = "N7";
    boards.push_back({"markdown", Board({md}, {c})});
  }
  // Pictures: an image shape, shape and connection icons, LaTeX labels.
  {
    const std::string picture =
        "image/svg+xml;base64," +
        base::EncodeBase64(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\">"
            "<rect width=\"40\" height=\"40\" fill=\"#2060c0\"/>"
            "<circle cx=\"20\" cy=\"20\" r=\"12\" fill=\"#f0c020\"/></svg>");
    v2irizoz::URL url;
    url.scheme = "data";
    // A data URL is split after "data:", so the opaque part starts with the media type and carries
    // the whole picture. No file or network is needed.
    url.opaque = picture;
    v2irizoz::Shape image = Rectangle("img", 0, 0, 120, 120);
    image.type = "image";
    image.icon = url;
    v2irizoz::Shape iconic = Rectangle("ico", 160, 0, 140, 100);
    iconic.icon = url;
    iconic.icon_position = "INSIDE_TOP_LEFT";
    v2irizoz::Shape formula = Rectangle("tex", 0, 160, 160, 90);
    formula.label = "\\frac{a^2}{b}";
    formula.language = "latex";
    v2irizoz::Connection line = Line("ln", {{180, 200}, {400, 200}});
    line.icon = url;
    line.icon_position = "INSIDE_MIDDLE_CENTER";
    // The trailing true is the assets flag, on which the pixel test hands PeerAssets to the scene
    // build.
    boards.push_back({"pictures", Board({image, iconic, formula}, {line}), true});
  }
  // A legend with a sample shape and a sample connection.
  {
    v2irizoz::Diagram board = Board({Rectangle("a", 0, 0, 160, 120)});
    v2irizoz::Shape sample = Rectangle("sample", 0, 0);
    sample.label = "service";
    v2irizoz::Connection flow = Line("flow", {{0, 0}, {10, 0}});
    flow.label = "calls";
    flow.dst_arrow = "triangle";
    // The samples belong to the legend, not to the board's own shapes, so the sketch run's move
    // onto the tile grid does not reach them. That is why the test skips the streak comparison for
    // this board by name.
    board.legend = v2irizoz::Legend{"", {sample}, {flow}};
    boards.push_back({"legend", std::move(board)});
  }
  // Dots and lines on shapes, an effect and the root.
  {
    v2irizoz::Shape dotted = Rectangle("dotted", 0, 0, 120, 80);
    dotted.fill_pattern = "dots";
    v2irizoz::Shape lined = Rectangle("lined", 160, 0, 120, 80);
    lined.fill_pattern = "lines";
    lined.type = "oval";
    v2irizoz::Shape deep = Rectangle("deep", 320, 0, 120, 80);
    deep.fill_pattern = "dots";
    deep.three_dee = true;
    v2irizoz::Diagram board = Board({dotted, lined, deep});
    // Board receives only the shapes, so the root's pattern is set on the finished diagram, before
    // it is moved into the list.
    board.root.fill_pattern = "lines";
    boards.push_back({"patterns", std::move(board)});
  }
  // The grain and paper textures on shapes, an effect and the root.
  {
    v2irizoz::Shape grainy = Rectangle("grainy", 0, 0, 160, 100);
    grainy.fill_pattern = "grain";
    v2irizoz::Shape oval = Rectangle("oval", 200, 0, 160, 100);
    oval.type = "oval";
    // Spelled in capitals, unlike the other patterns, so the board also covers the case of a
    // pattern name; keep it that way.
    oval.fill_pattern = "GRAIN";
    v2irizoz::Diagram board = Board({grainy, oval});
    board.root.fill_pattern = "grain";
    boards.push_back({"grain", std::move(board)});
    v2irizoz::Shape papery = Rectangle("papery", 0, 0, 160, 100);
    papery.fill_pattern = "paper";
    v2irizoz::Shape deep = Rectangle("deep", 200, 0, 160, 100);
    deep.fill_pattern = "paper";
    deep.three_dee = true;
    // The variable was moved from above, so it is assigned a whole new diagram before its root is
    // touched again.
    board = Board({papery, deep});
    board.root.fill_pattern = "paper";
    boards.push_back({"paper", std::move(board)});
  }
  // Positioned tooltips on two sides.
  {
    v2irizoz::Shape below = Rectangle("below", 0, 0, 120, 60);
    below.tooltip = "a **tip** below";
    below.tooltip_position = "bottom-right";
    v2irizoz::Shape beside = Rectangle("beside", 300, 0, 120, 60);
    beside.tooltip = "beside it";
    beside.tooltip_position = "center-left";
    // Flags are positional: the false for assets has to be written out to reach tooltips.
    boards.push_back({"tooltips", Board({below, beside}), false, true});
  }
  return boards;
}

// Data sources only, with room for small pictures and formulas.
inline AssetOptions PeerAssets() {
  imageasset::ResolverOptions r;
  // Values are matched to fields by position, so a field added or reordered in the limits type
  // shifts them without necessarily failing to compile. The shifts are powers of two: 1 << 20 is
  // 1048576 and 1 << 24 is 16777216.
  r.limits = {1 << 20, 1 << 20, 1 << 20, 1 << 20, 4096, 4096, 1 << 22, 100, 1 << 22, 1 << 24};
  AssetOptions a;
  // The options are moved into the resolver, so the limits must be complete before this call.
  a.resolver = imageasset::Resolver::Make(std::move(r));
  a.svg_import_limits = {100000, 0, 64, 10000, 100000, 100000, 100000, 1000, 8, 1000};
  a.svg_import_budget = {1000000, 100000, 1000000, 1000000, 1000000, 10000, 10000, 10000};
  return a;
}

}  // namespace vela::velaodarabuild::testing
