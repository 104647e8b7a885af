// Checks made once a board is compiled: each rule alone, then a document
// with many mistakes that must all be reported, in order, and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "vela/velacompiler/compiler.h"

namespace vela::velacompiler {
namespace validate_test {

std::string Messages(std::string_view text) {
  auto out = Compile("x.vela", text, {});
  EXPECT_EQ(out.graph == nullptr, static_cast<bool>(out.err));
  return out.err ? out.err.Message() : "";
}

TEST(VelaGraphValidate, Rules) {
  struct Case {
    const char* text;
    std::string messages;  // empty: valid
  };
  for (const Case& c : std::initializer_list<Case>{
           // Grids.
           {"g: {grid-rows: 10000; grid-columns: 101}",
            "x.vela:1:23: grid dimensions 10000 by 101 exceed the limit of 1000000 cells"},
           {"g.grid-columns: 101\ng.grid-rows: 10000",
            "x.vela:2:1: grid dimensions 10000 by 101 exceed the limit of 1000000 cells"},
           {"g: {grid-rows: 1000; grid-columns: 1000}", ""},
           // Sizes of round shapes.
           {"a: {shape: circle; width: 100; height: 120}",
            "x.vela:1:20: width and height must be equal for circle shapes\n"
            "x.vela:1:32: width and height must be equal for circle shapes"},
           {"a: {shape: square; width: 100; height: 100}", ""},
           {"a: {shape: circle; width: 100; height: 0100}",
            "x.vela:1:20: width and height must be equal for circle shapes\n"
            "x.vela:1:32: width and height must be equal for circle shapes"},
           // Shapes and keys that do not fit them.
           {"a.shape: image", "x.vela:1:1: image shape must include an \"icon\" field"},
           // Shape names in any case, and with a rune that lower-cases to ASCII.
           {"a.shape: IMAGE", "x.vela:1:1: image shape must include an \"icon\" field"},
           {"a.shape: \xC4\xB0mage", "x.vela:1:1: image shape must include an \"icon\" field"},
           {"a: {shape: Oval; style.3d: true}",
            "x.vela:1:18: key \"3d\" can only be applied to squares, rectangles, and hexagons"},
           {"a: {shape: HexaGon; style.3d: true}", ""},
           {"a: {shape: image; icon: https://x/y.png; b}",
            "x.vela:1:42: image shapes cannot have children."},
           {"s.shape: sequence_diagram\ns.a: {shape: image; icon: https://x/y.png; b}", ""},
           {"a.shape: arrow", "x.vela:1:1: invalid shape, can only set \"arrow\" for arrowheads"},
           {"a.shape: circle", ""},
           {"a: {shape: hexagon; style.3d: true}", ""},
           {"a: {shape: hexagon; style.double-border: true}",
            "x.vela:1:21: key \"double-border\" can only be applied to squares, rectangles, "
            "circles, ovals"},
           {"a: {shape: oval; style.3d: true}",
            "x.vela:1:18: key \"3d\" can only be applied to squares, rectangles, and hexagons"},
           {"style.3d: true",
            "x.vela:1:1: key \"3d\" can only be applied to squares, rectangles, and hexagons"},
           {"style.double-border: true", ""},
           {"a.constraint: pk",
            "x.vela:1:1: \"constraint\" keyword can only be used in \"sql_table\" shapes"},
           // Labels.
           {"t: \"\" {shape: text}", "x.vela:1:1: shape text must have a non-empty label"},
           {"t: |md x| {shape: text}", ""},
           {"t: \"a\\nb\" {shape: sql_table}",
            "x.vela:1:1: shape sql_table cannot have newlines in label"},
           // Near.
           {"a.near: a", "x.vela:1:9: near keys cannot be set to an ancestor"},
           {"a.b.near: a", "x.vela:1:11: near keys cannot be set to an ancestor"},
           {"a.b\na.near: a.b", "x.vela:2:9: near keys cannot be set to an descendant"},
           {"s.shape: sequence_diagram\ns.x\na.near: s.x",
            "x.vela:3:9: near keys cannot be set to an object within sequence diagrams"},
           {"b.near: top-left\na.near: b",
            "x.vela:2:9: near keys cannot be set to an object with a constant near key"},
           {"g.grid-rows: 1\ng.c\na.near: g.c",
            "x.vela:3:9: near keys cannot be set to descendants of special objects, like grid "
            "cells"},
           {"a.near: nowhere",
            "x.vela:1:9: near key \"nowhere\" must be the absolute path to a shape or one of the "
            "following constants: top-left, top-center, top-right, center-left, center-right, "
            "bottom-left, bottom-center, bottom-right"},
           {"a.b.near: top-left",
            "x.vela:1:11: constant near keys can only be set on root level shapes"},
           {"a.near: top-left\na.b\na -> a.b",
            "x.vela:3:1: edge from constant near \"a\" cannot enter itself"},
           {"a.near: b\nb", ""},
           // Label and icon positions.
           {"h.shape: hierarchy\nh.a.label.near: top-left",
            "x.vela:2:1: position keywords cannot be used with shape \"hierarchy\""},
           {"s.shape: sequence_diagram\ns.a.label.near: top-left",
            "x.vela:2:1: position keywords cannot be used inside shape \"sequence_diagram\""},
           {"g.grid-rows: 2\ng.a.icon: https://x/y.png {near: top-left}",
            "x.vela:2:28: position keywords cannot be used with grids"},
           // Edges into their own special container.
           {"g.grid-rows: 2\ng -> g.a",
            "x.vela:2:1: edge from grid diagram \"g\" cannot enter itself"},
           {"g.grid-rows: 2\ng.a -> g",
            "x.vela:2:1: edge from grid diagram \"g\" cannot enter itself"},
           {"g.grid-rows: 2\ng -> g", ""},
           {"g.grid-rows: 2\ng.a -> g.a.b",
            "x.vela:2:1: edge from grid cell \"g.a\" cannot enter itself"},
           {"s.shape: sequence_diagram\ns -> s",
            "x.vela:2:1: edge from sequence diagram \"s\" cannot enter itself"},
           {"s.shape: sequence_diagram\ns.a -> s",
            "x.vela:2:1: edge from sequence diagram \"s\" cannot enter itself"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Messages(c.text), c.messages);
  }
}

// The keys of a top field are checked as it is compiled, and answer as the
// board's checks would once every field is compiled and the objects have
// their default shapes: later fields that change what they read, and any
// message the document has by then, count.
TEST(VelaGraphValidate, TopFieldKeysAnswerForTheWholeBoard) {
  struct Case {
    const char* text;
    std::string messages;  // empty: valid
  };
  for (const Case& c : std::initializer_list<Case>{
           // The default shape: a rectangle, or text for a Markdown label.
           {"a: {style.3d: true; style.double-border: true}", ""},
           {"a: |md # t| {style.3d: true}",
            "x.vela:1:14: key \"3d\" can only be applied to squares, rectangles, and hexagons"},
           {"a: |md # t| {style.double-border: true}",
            "x.vela:1:14: key \"double-border\" can only be applied to squares, rectangles, "
            "circles, ovals"},
           {"s.shape: sequence_diagram\ns.a: |md # t| {style.3d: true}", ""},
           // A later field gives the object its label, or its icon.
           {"a: {style.3d: true}\nA: |md # t|",
            "x.vela:1:5: key \"3d\" can only be applied to squares, rectangles, and hexagons"},
           {"\"a\": {style.3d: true}\na: |md # t|",
            "x.vela:1:7: key \"3d\" can only be applied to squares, rectangles, and hexagons"},
           {"a: {b: {shape: image}}\nA.b.icon: https://x/y.png", ""},
           {"shape: sequence_diagram\na: {shape: image}\nb: {a: {icon: https://x/y.png}}", ""},
           {"x: {y -> _.a}\na: |md # t| {style.3d: true}",
            "x.vela:2:14: key \"3d\" can only be applied to squares, rectangles, and hexagons"},
           // In the order of the fields, the root's own keys among them;
           // none once the document has another message.
           {"a: {shape: oval; style.3d: true}\nconstraint: pk\nb: {shape: oval; style.3d: true}",
            "x.vela:1:18: key \"3d\" can only be applied to squares, rectangles, and hexagons\n"
            "x.vela:2:1: \"constraint\" keyword can only be used in \"sql_table\" shapes\n"
            "x.vela:3:18: key \"3d\" can only be applied to squares, rectangles, and hexagons"},
           {"a: {shape: oval; style.3d: true}\nb: {style.opacity: 2}",
            "x.vela:2:20: expected \"opacity\" to be a number between 0.0 and 1.0"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Messages(c.text), c.messages);
  }
}

// The keys below a container are checked whatever its name: the check
// finds the container's object by the name's key (lower-cased, a reserved
// word in lower case, "null" and other unplain names as they print).
TEST(VelaGraphValidate, KeysBelowAContainerOfAnyNameAreChecked) {
  const std::string kBelow = "{x: {shape: circle; width: 1; height: 2}}";
  for (const char* name : {"box", "Box", "BOX_2", "b0x", "Null", "'null'", "\"null\"", "\"a b\"",
                           "\"A.b\"", "\"Ab\"", "\"\xC4\xB0x\"", "\"\xC3\xA9\""}) {
    SCOPED_TRACE(name);
    std::string text = std::string(name) + ": " + kBelow;
    std::string messages = Messages(text);
    EXPECT_NE(messages.find("width and height must be equal for circle shapes"), std::string::npos)
        << messages;
    // Nested twice, under a capitalised name inside.
    text = std::string(name) + ": {Inner: " + kBelow + "}";
    messages = Messages(text);
    EXPECT_NE(messages.find("width and height must be equal for circle shapes"), std::string::npos)
        << messages;
  }
}

// Every mistake of a document is reported where it stands, in the order
// found, and each only once.
TEST(VelaGraphValidate, ManyMistakes) {
  constexpr std::string_view kDocument = R"(a.shape: blob
b.style.fill: nocolor
c: {
  style.stroke-width: 20
}
d.top: -4
e.direction: north
f.grid-rows: 0
g.near: nowhere
h.grid-columns: 2
h -> h.i
t: "" {shape: text}
k.link: "javascript:x"
m.opacity: 0.5
n.label.near: somewhere
)";
  EXPECT_EQ(Messages(kDocument),
            "x.vela:1:10: unknown shape \"blob\"\n"
            "x.vela:2:15: expected \"fill\" to be a valid named color (\"orange\"), a hex code "
            "(\"#f0ff3a\"), or a gradient (\"linear-gradient(red, blue)\")\n"
            "x.vela:4:23: expected \"stroke-width\" to be a number between 0 and 15\n"
            "x.vela:6:8: top must be a non-negative integer: \"-4\"\n"
            "x.vela:7:14: direction must be one of up, down, right, left, got \"north\"\n"
            "x.vela:8:14: grid-rows must be a positive integer: \"0\"\n"
            "x.vela:13:9: link uses an unsafe URL scheme\n"
            "x.vela:14:3: opacity must be style.opacity\n"
            "x.vela:15:1: invalid \"near\" field\n"
            "x.vela:12:1: shape text must have a non-empty label\n"
            "x.vela:9:9: near key \"nowhere\" must be the absolute path to a shape or one of the "
            "following constants: top-left, top-center, top-right, center-left, center-right, "
            "bottom-left, bottom-center, bottom-right\n"
            "x.vela:11:1: edge from grid diagram \"h\" cannot enter itself");
}

// A board's checks report one after another, each in the order its records
// were made: mistakes written in the reverse order of the checks come out
// in the checks' order. Keys are checked only while nothing else was
// reported, so a grid too large hides a key mistake.
TEST(VelaGraphValidate, MessagesComeCheckByCheck) {
  constexpr std::string_view kNear =
      "near key \"nowhere\" must be the absolute path to a shape or one of the following "
      "constants: top-left, top-center, top-right, center-left, center-right, bottom-left, "
      "bottom-center, bottom-right";
  constexpr std::string_view kMistakes = R"(h.shape: hierarchy
h.a.label.near: top-left
n.near: nowhere
t: "" {shape: text}
q.grid-rows: 2
q -> q.a
c.near: top-left
c.b
c -> c.b
)";
  struct Case {
    std::string text;
    std::string messages;
  };
  const std::string checked =
      std::string("x.vela:4:1: shape text must have a non-empty label\n") +
      "x.vela:3:9: " + std::string(kNear) + "\n" +
      "x.vela:9:1: edge from constant near \"c\" cannot enter itself\n" +
      "x.vela:6:1: edge from grid diagram \"q\" cannot enter itself\n" +
      "x.vela:2:1: position keywords cannot be used with shape \"hierarchy\"";
  const std::string too_large =
      "x.vela:10:23: grid dimensions 10000 by 101 exceed the limit of 1000000 cells\n";
  for (const Case& c : std::initializer_list<Case>{
           {std::string(kMistakes) + "g: {grid-rows: 10000; grid-columns: 101}\n",
            too_large + checked},
           {std::string(kMistakes) + "i.shape: image\n",
            "x.vela:10:1: image shape must include an \"icon\" field\n" + checked},
           {std::string(kMistakes) + "g: {grid-rows: 10000; grid-columns: 101}\ni.shape: image\n",
            too_large + checked},
           // The board's own grid before its objects'.
           {"g: {grid-rows: 10000; grid-columns: 101}\ngrid-rows: 10000\ngrid-columns: 101",
            "x.vela:3:1: grid dimensions 10000 by 101 exceed the limit of 1000000 cells\n"
            "x.vela:1:23: grid dimensions 10000 by 101 exceed the limit of 1000000 cells"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Messages(c.text), c.messages);
  }
}

}  // namespace validate_test
}  // namespace vela::velacompiler
