// Reserved keywords, style maps, positions, arrowheads and default shapes
// as a document sets them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vela/velacompiler/compiler.h"

namespace vela::velacompiler {
namespace reserved_test {

using velagraph::Attributes;
using velagraph::Object;

// The name given here is what the positions in the expected messages start with, as in
// "x.vela:1:8".
GraphCompileResult CompileText(std::string_view text) { return Compile("x.vela", text, {}); }

// Walks down from the root by id, so {"s", "a"} is the `a` inside `s`. Gives null when a step of
// the path is missing; the object belongs to the graph, so the compile result must outlive the
// pointer.
Object* Find(const velagraph::Graph& g, std::vector<std::string> ids) {
  auto [o, found] = g.root->HasChild(ids);
  return found ? o : nullptr;
}

std::string Opt(const velagraph::OptionalScalar& s) { return s ? s->value : "<none>"; }

// Values that pass: what the object "a" holds afterwards.
TEST(VelaGraphReserved, ValuesStored) {
  struct Case {
    const char* text;
    // Turns whatever the case is about into a string, so that scalars, lists and URL parts can all
    // be compared in one way.
    std::function<std::string(const Object&)> read;
    std::string want;
  };
  // Shape and direction keywords are stored in lower case (Circle gives "circle", UP gives "up"),
  // while other values keep their spelling, such as the "T" of style.3d. An empty shape falls back
  // to "rectangle".
  const Case cases[] = {
      {"a.shape: Circle", [](const Object& a) { return a.attributes().shape.value; }, "circle"},
      {"a.shape: code", [](const Object& a) { return a.attributes().language(); }, "text"},
      {"a.shape: \"\"", [](const Object& a) { return a.attributes().shape.value; }, "rectangle"},
      {"a.width: -5", [](const Object& a) { return Opt(a.attributes().width_attr); }, "-5"},
      {"a.top: 10", [](const Object& a) { return Opt(a.attributes().top); }, "10"},
      {"a.direction: UP", [](const Object& a) { return a.attributes().direction().value; }, "up"},
      {"a.grid-rows: 10000", [](const Object& a) { return Opt(a.attributes().grid_rows); },
       "10000"},
      {"a.grid-gap: 0", [](const Object& a) { return Opt(a.attributes().grid_gap); }, "0"},
      {"a: {shape: sql_table; constraint: [pk; null]}",
       [](const Object& a) {
         // A semicolon after each entry shows where one ends: [pk; null] reads "pk;null;", so the
         // null in the list is kept as text.
         std::string out;
         for (const auto& c : a.attributes().constraint()) out += c + ";";
         return out;
       },
       "pk;null;"},
      {"a: {shape: sql_table; constraint: unique}",
       [](const Object& a) { return a.attributes().constraint().at(0); }, "unique"},
      {"a.class: [x; y]",
       [](const Object& a) {
         // at() throws when a class is missing, so a short list fails the test instead of reading
         // past its end.
         return a.attributes().classes().at(0) + a.attributes().classes().at(1);
       },
       "xy"},
      {"a.near: b\nb", [](const Object& a) { return a.attributes().near_key ? "key" : "none"; },
       "key"},
      {"a.link: https://example.com", [](const Object& a) { return Opt(a.attributes().link); },
       "https://example.com"},
      {"a.tooltip: hello *there*", [](const Object& a) { return Opt(a.attributes().tooltip); },
       "hello *there*"},
      {"a.icon: https://icons.example/x.svg?s=1",
       [](const Object& a) {
         // The bars show how the URL was split; the query is stored without its question mark.
         return a.attributes().icon->scheme + "|" + a.attributes().icon->host + "|" +
                a.attributes().icon->path + "|" + a.attributes().icon->raw_query;
       },
       "https|icons.example|/x.svg|s=1"},
      {"a.icon: https://x/y.svg {near: outside-top-left; style.border-radius: 4}",
       [](const Object& a) {
         // Inside the icon's map, `near` sets the icon's position and `style` sets the icon's own
         // style, not the object's.
         return Opt(a.attributes().icon_position) + " " +
                Opt(a.attributes().icon_style->border_radius);
       },
       "outside-top-left 4"},
      {"a.label: A {near: border-left-center}",
       [](const Object& a) {
         // Joined without a separator: "A" and "border-left-center" give "Aborder-left-center".
         return a.attributes().label.value + Opt(a.attributes().label_position);
       },
       "Aborder-left-center"},
      {"a.label.near: top-center",
       [](const Object& a) { return Opt(a.attributes().label_position); }, "top-center"},
      {"a.tooltip: t {near: top-right}",
       [](const Object& a) { return Opt(a.attributes().tooltip_position); }, "top-right"},
      {"a.style: {opacity: 0.4; stroke-width: 15; font-size: 8; fill: orange}",
       [](const Object& a) {
         // 15 and 8 are the last accepted stroke width and the first accepted font size;
         // RefusedValues tries 16 and 7.
         return Opt(a.attributes().style.opacity) + " " + Opt(a.attributes().style.stroke_width) +
                " " + Opt(a.attributes().style.font_size) + " " + Opt(a.attributes().style.fill);
       },
       "0.4 15 8 orange"},
      {"a.style.3d: T", [](const Object& a) { return Opt(a.attributes().style.three_dee); }, "T"},
      {"a: |md # Title|", [](const Object& a) { return a.attributes().language(); }, "markdown"},
      {"a: |tex x^2|",
       [](const Object& a) { return a.attributes().language() + " " + a.attributes().shape.value; },
       "latex text"},
      {"a: |python print()|",
       [](const Object& a) { return a.attributes().language() + " " + a.attributes().shape.value; },
       "python code"},
      {"s.shape: sequence_diagram\ns.a: |python x|", [](const Object&) { return std::string(); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = CompileText(c.text);
    // Must come before the graph is followed, since a refused document has none. A failure here
    // ends the whole test, so later cases do not run.
    ASSERT_FALSE(out.err) << out.err.Message();
    const Object* a = Find(*out.graph, {"a"});
    // The last case nests its `a` in the sequence diagram `s`, so it isn't found at the top.
    if (a == nullptr) a = Find(*out.graph, {"s", "a"});
    ASSERT_NE(a, nullptr);
    // For the last case the reader returns an empty string, so this only shows that the document
    // compiled and the object exists; its shape is checked after the loop.
    EXPECT_EQ(c.read(*a), c.want);
  }
  // Inside a sequence diagram a code block is still drawn as a rectangle.
  auto seq = CompileText("s.shape: sequence_diagram\ns.a: |python x|");
  ASSERT_FALSE(seq.err);
  // The same |python x| outside a sequence diagram would get the shape "code", as the case above
  // with print() does.
  EXPECT_EQ(Find(*seq.graph, {"s", "a"})->attributes().shape.value, "rectangle");
}

// Grid rows and columns remember which came first.
TEST(VelaGraphReserved, GridRowsFirst) {
  struct Case {
    const char* text;
    // True when rows came first, false when columns did, and empty when only one of them is set,
    // as with "a.grid-rows: 3" alone.
    std::optional<bool> want;
  };
  // The list's type is spelled out because it can't be deduced from nested braces.
  for (const Case& c : std::initializer_list<Case>{
           {"a.grid-columns: 2\na.grid-rows: 3", false},
           {"a.grid-rows: 3\na.grid-columns: 2", true},
           {"a.grid-rows: 3", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    auto out = CompileText(c.text);
    ASSERT_FALSE(out.err) << out.err.Message();
    // Compares the optionals themselves, so an empty one doesn't pass for false.
    EXPECT_EQ(Find(*out.graph, {"a"})->attributes().grid_rows_first(), c.want);
  }
}

// Refused values: each gives its message at its place and no graph.
TEST(VelaGraphReserved, RefusedValues) {
  struct Case {
    const char* text;
    // The whole message, with file, line and column, so a change of wording or place fails the
    // case.
    std::string message;
  };
  // Many messages point at the value: in "a.top: -1" it starts at column 8. Others point at the
  // start of the statement, as the 1:1 of "a.label.near: middle" does. Numbers are tried just
  // outside their range (1.01, 16, 7, 101, 10001). A URL as label or tooltip beside a link is
  // reported on whichever of the two statements comes second, so both orders are tried.
  for (const Case& c : std::initializer_list<Case>{
           {"a.top: -1", "x.vela:1:8: top must be a non-negative integer: \"-1\""},
           {"a.left: x", "x.vela:1:9: non-integer left \"x\": invalid syntax"},
           {"a.width: 99999999999999999999",
            "x.vela:1:10: non-integer width \"99999999999999999999\": value out of range"},
           {"a.grid-rows: 10001", "x.vela:1:14: grid-rows 10001 exceeds the maximum of 10000"},
           {"a.grid-rows: 0", "x.vela:1:14: grid-rows must be a positive integer: \"0\""},
           {"a.grid-columns: -3", "x.vela:1:17: grid-columns must be a positive integer: \"-3\""},
           {"a.direction: sideways",
            "x.vela:1:14: direction must be one of up, down, right, left, got \"sideways\""},
           {"a.shape: blob", "x.vela:1:10: unknown shape \"blob\""},
           {"a.link: javascript:alert(1)", "x.vela:1:9: link uses an unsafe URL scheme"},
           {"a.link: \"layers.x;y\"",
            "x.vela:1:9: invalid board link: failed to parse key \"layers.x;y\": 1:9: unexpected "
            "';' after key"},
           {"a.icon: \"http://a b\"", "x.vela:1:9: bad icon url \"http://a b\": leftover"},
           {"a.near: \"\"", "x.vela:1:9: bad near key \"\": empty key: \"\""},
           {"a.constraint: 5", "x.vela:1:1: constraint value must be a string"},
           {"a.width: {x: 1}", "x.vela:1:1: reserved field width does not accept composite"},
           {"a.label.near: middle", "x.vela:1:1: invalid \"near\" field"},
           {"a.tooltip.near: center-center", "x.vela:1:1: invalid \"near\" field"},
           {"a.label.size: 3", "x.vela:1:1: unexpected field size"},
           {"a.label: {b -> c}", "x.vela:1:1: unexpected edges in map"},
           {"a.style.opacity: 1.01",
            "x.vela:1:18: expected \"opacity\" to be a number between 0.0 and 1.0"},
           {"a.style.opacity: NaN",
            "x.vela:1:18: expected \"opacity\" to be a number between 0.0 and 1.0"},
           {"a.style.stroke-width: 16",
            "x.vela:1:23: expected \"stroke-width\" to be a number between 0 and 15"},
           {"a.style.font-size: 7",
            "x.vela:1:20: expected \"font-size\" to be a number between 8 and 100"},
           {"a.style.font-size: 101",
            "x.vela:1:20: expected \"font-size\" to be a number between 8 and 100"},
           {"a.style.glow: 1", "x.vela:1:9: invalid style keyword: \"glow\""},
           {"a.link: https://x.y\na.label: https://evil.example",
            "x.vela:2:10: Label cannot be set to URL when link is also set (for security)"},
           {"a.tooltip: https://evil.example\na.link: https://x.y",
            "x.vela:2:9: Tooltip cannot be set to URL when link is also set (for security)"},
           {"a: |md |", "x.vela:1:1: block string cannot be empty"},
           {"a -> b: {source-arrowhead: {shape: blob}}", "x.vela:1:36: unknown shape \"blob\""},
           {"a -> b: {target-arrowhead: {size: 3}}",
            "x.vela:1:29: source-arrowhead/target-arrowhead map keys must be reserved keywords"},
           {"a -> b: {elk-layer-constraint: first}",
            "x.vela:1:10: elk-layer-constraint can only be set on shapes"},
           {"a -> b: {style.glow: 1}", "x.vela:1:16: invalid style keyword: \"glow\""},
       }) {
    SCOPED_TRACE(c.text);
    auto out = CompileText(c.text);
    EXPECT_EQ(out.graph, nullptr);
    // When a value is wrongly accepted, the message is compared with an empty string, so the case
    // fails with the expected text shown.
    EXPECT_EQ(out.err ? out.err.Message() : "", c.message);
  }
}

// Markdown labels and tooltips must render to well-formed markup.
TEST(VelaGraphReserved, MarkdownWellFormed) {
  struct Case {
    const char* text;
    bool refused;
  };
  // An unclosed <br> is refused and <br/> passes, because the markup has to be well-formed as XML.
  // The tooltip case shows that an ordinary quoted string is checked too, and the python case that
  // a code block in another language is not.
  for (const Case& c : std::initializer_list<Case>{
           {"a: |md # Title\n\n*x* and `y`|", false},
           {"a: |md <b>bold|", true},
           {"a: |md a <br> b|", true},
           {"a: |md a <br/> b|", false},
           {"a.tooltip: \"<i>open\"", true},
           {"a: |python <b>|", false},
       }) {
    SCOPED_TRACE(c.text);
    auto out = CompileText(c.text);
    // EXPECT_EQ compares two bools here, hence the cast. The compiler's message is printed when
    // they differ.
    EXPECT_EQ(static_cast<bool>(out.err), c.refused) << (out.err ? out.err.Message() : "");
    if (c.refused) {
      // Looks only for the fixed start of the message, which shows that the document was refused
      // for its markup and not for another reason.
      EXPECT_NE(out.err.Message().find("malformed Markdown: "), std::string::npos);
    }
  }
}

// Edges: reserved keys, styles and arrowheads land on the edge.
TEST(VelaGraphReserved, EdgesAndArrowheads) {
  // The source arrowhead is given as a value with a map and the target arrowhead as a dotted key,
  // so both ways of writing one are covered.
  auto out = CompileText(
      "a -> b: {\n  style: {stroke-dash: 3; animated: true}\n  link: https://example.com\n"
      "  source-arrowhead: 1 {shape: diamond; style.filled: true}\n  target-arrowhead.shape: "
      "cf-many\n}\n");
  // Stops here on an error, because the next line follows the graph.
  ASSERT_FALSE(out.err) << out.err.Message();
  const velagraph::Edge& e = *out.graph->edges.at(0);
  EXPECT_EQ(Opt(e.attributes().style.stroke_dash), "3");
  EXPECT_EQ(Opt(e.attributes().style.animated), "true");
  // The document gives this edge a link but no label, and the link's text is what the label holds.
  EXPECT_EQ(e.attributes().label.value, "https://example.com");
  // Arrowheads are pointers that may be null, so each is asserted before it is read.
  ASSERT_NE(e.src_arrowhead(), nullptr);
  // The value before the map becomes the arrowhead's label, while the shape and the filled style
  // come from inside the map.
  EXPECT_EQ(e.src_arrowhead()->label.value, "1");
  EXPECT_EQ(e.src_arrowhead()->shape.value, "diamond");
  EXPECT_EQ(Opt(e.src_arrowhead()->style.filled), "true");
  ASSERT_NE(e.dst_arrowhead(), nullptr);
  // A single dotted key is enough to create the arrowhead.
  EXPECT_EQ(e.dst_arrowhead()->shape.value, "cf-many");
  // An empty style map is accepted on an edge.
  EXPECT_FALSE(CompileText("a -> b: {style: {}}").err);
}

}  // namespace reserved_test
}  // namespace vela::velacompiler
