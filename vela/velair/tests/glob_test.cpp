/*
 * Each test compiles short diagram texts with globs and compares the printed map, or the error
 * text, with an expected string. Most go through a table of cases and one helper that parses,
 * compiles and prints; the budget tests call the compiler themselves, because they need their own
 * limits or the error list. The printed form is compared exactly, so the order of fields and
 * edges, and the difference between `a` and `a: {}`, are part of what is checked. Two of the
 * tables compile each text a second time without sharing fields between boards and expect the same
 * output.
 */
#include <gtest/gtest.h>

#include <string>

#include "vela/velaast/keywords.h"
#include "vela/velaformat/format.h"
#include "vela/velair/compiler_internal.h"
#include "vela/velair/internal.h"
#include "vela/velair/pattern.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

// Returns the printed map, or "ERR " and the message when no map comes back. A map wins over
// everything else: errors that come along with one are not shown here. The source is parsed under
// an empty path, so messages begin with the line and column, such as `2:5:`.
std::string CompileGlobTest(const std::string& src, CompileOptions options = {}) {
  // The parse is checked with EXPECT because gtest's ASSERT macros return without a value and
  // cannot stand in a function that returns a string; after a parse error the compile still runs.
  auto parsed = velaparser::ParseContext(base::Context(), "", src);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  CompileResult out = Compile(parsed.map, options);
  if (out.root != nullptr) return out.root->String();
  return "ERR " + out.err.Message();
}

// What `want` holds depends on the test: the whole printed map, the map squashed to one line, or a
// piece of an error message. `name` only labels failures.
struct GlobCase {
  const char* name;
  const char* src;
  const char* want;
};

// Pieces between stars must appear in order and the outer ones are anchored to the ends of the
// name. `a*c` takes "ac", since a star may match nothing, but not "abcd", whose last letter is
// left over. `*a*b` refuses "xba" because no b follows the a. An empty list of pieces accepts any
// name, as the "anything" case shows.
TEST(VelaIrGlob, PatternsMatchWholeNamesIgnoringCase) {
  struct {
    const char* name;
    std::vector<std::string> pattern;
    bool want;
  } cases[] = {
      {"", {"*"}, true},
      {"anything", {}, true},
      {"apple", {"A", "*"}, true},
      {"Apple", {"a", "*"}, true},
      {"xaab", {"*", "a", "*", "b"}, true},
      {"xba", {"*", "a", "*", "b"}, false},
      {"node-1", {"node-", "*"}, true},
      {"node", {"node-", "*"}, false},
      {"abc", {"a", "*", "c"}, true},
      {"ac", {"a", "*", "c"}, true},
      {"abcd", {"a", "*", "c"}, false},
      {"aXbYc", {"a", "*", "b", "*", "c"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchPatternPieces(c.name, c.pattern), c.want) << c.name;
  }
}

// The cases fix when a glob acts as well as where. In "filter tried again once the target
// changes", `a` has no shape when it is first met and is turned away; `a.shape: circle` then makes
// the filter pass and the fill arrives. `**.x: 1` on `a.b.c` puts one x at each of the three
// levels and none under the x fields it made. `a -> *` never joins `a` to itself.
TEST(VelaIrGlob, GlobsApplyToFieldsAndEdges) {
  const GlobCase cases[] = {
      {"filter picks the circle", "a: {shape: circle}\nb\n*: {&shape: circle; style.fill: red}\n",
       "a: {\n  shape: circle\n  style: {\n    fill: red\n  }\n}\nb: {}\n"},
      {"later statement wins over an earlier glob", "*.style.fill: red\nc.style.fill: blue\n",
       "c: {\n  style: {\n    fill: blue\n  }\n}\n"},
      {"later glob wins over an earlier statement", "c.style.fill: blue\n*.style.fill: red\n",
       "c: {\n  style: {\n    fill: red\n  }\n}\n"},
      {"filter reads a variable declared later",
       "a: {shape: circle}\nb\n*: {&shape: ${c}; style.fill: red}\nvars: {c: circle}\n",
       "a: {\n  shape: circle\n  style: {\n    fill: red\n  }\n}\nb: {}\nvars: {\n  c: "
       "circle\n}\n"},
      {"filter tried again once the target changes",
       "*: {&shape: circle; style.fill: red}\na\na.shape: circle\n",
       "a: {\n  shape: circle\n  style: {\n    fill: red\n  }\n}\n"},
      {"negated filter", "a: {shape: circle}\nb\n*: {!&shape: circle; x}\n",
       "a: {\n  shape: circle\n}\nb: {\n  x\n}\n"},
      {"label filter defaults to the name", "x1\ny\n*: {&label: x*; z}\n",
       "x1: {\n  z\n}\ny: {}\n"},
      {"level filter", "a.b\n**: {&level: 1; z}\n", "a: {\n  b: {\n    z\n  }\n}\n"},
      {"leaf filter", "a.b\n**: {&leaf: true; z}\n", "a: {\n  b: {\n    z\n  }\n}\n"},
      {"connected filter", "a -> b\nc\n*: {&connected: true; z}\n",
       "a: {\n  z\n}\nb: {\n  z\n}\nc: {}\na -> b\n"},
      {"double glob walks levels", "a.b.c\n**.x: 1\n",
       "a: {\n  b: {\n    c: {\n      x: 1\n    }\n    x: 1\n  }\n  x: 1\n}\n"},
      {"single glob skips keywords", "a.style.fill: red\n*: 1\n",
       "a: 1 {\n  style: {\n    fill: red\n  }\n}\n"},
      {"glob pattern", "apple\nbanana\nAvocado\na*: 1\n", "apple: 1\nbanana\nAvocado: 1\n"},
      {"edge glob strokes directed edges only",
       "a -> b\nc <- d\ne -- f\n(** -> **)[*].style.stroke: red\n",
       "a\nb\nc\nd\ne\nf\na -> b: {\n  style: {\n    stroke: red\n  }\n}\nc <- d: {\n  style: {\n"
       "    stroke: red\n  }\n}\ne -- f\n"},
      {"edge glob reaches later edges", "(* -> *)[*].style.stroke: red\na -> b\n",
       "a\nb\na -> b: {\n  style: {\n    stroke: red\n  }\n}\n"},
      {"spread brings an edge that the edge glob strokes",
       "vars: {m: {a -> b}}\n(* -> *)[*].style.stroke: red\n...${m}\n",
       "vars: {\n  m: {\n    a\n    b\n    a -> b\n  }\n}\na\nb\na -> b: {\n  style: {\n"
       "    stroke: red\n  }\n}\n"},
      {"edge glob connects fields", "a\nb\nc\na -> *\n", "a\nb\nc\na -> b\na -> c\n"},
      {"edge glob connects later fields", "a -> *\nb\n", "a\nb\na -> b\n"},
      {"glob deletes", "a\nb\n*: null\n", ""},
      {"glob in a container", "x: {a; b; *.k: 1}\ny\n",
       "x: {\n  a: {\n    k: 1\n  }\n  b: {\n    k: 1\n  }\n}\ny\n"},
      {"root glob reaches a scenario's new fields", "a\n*.k: 1\nscenarios: {s: {b}}\n",
       "a: {\n  k: 1\n}\n\nscenarios: {\n  s: {\n    a: {\n      k: 1\n    }\n    b: {\n      k: "
       "1\n"
       "    }\n  }\n}\n"},
      {"root glob does not reach a layer", "*.k: 1\nlayers: {l: {b}}\n",
       "layers: {\n  l: {\n    b\n  }\n}\n"},
      {"triple glob reaches a layer", "***.k: 1\nlayers: {l: {b}}\n",
       "layers: {\n  l: {\n    b: {\n      k: 1\n    }\n  }\n}\n"},
      {"edge glob in a board group connects inside each board",
       "layers: {x: {a; b}; * -> *; y: {c; d}}\n",
       "layers: {\n  x: {\n    a\n    b\n    a -> b\n    b -> a\n  }\n  y: {\n    c\n    d\n"
       "    d -> c\n    c -> d\n  }\n}\n"},
      {"double glob in scenarios is carried into each scenario",
       "a\nscenarios: {s: {b}; **.k: 1}\n",
       "a\n\nscenarios: {\n  s: {\n    a: {\n      k: 1\n    }\n    b: {\n      k: 1\n    }\n  "
       "}\n}\n"},
  };
  // EXPECT lets the remaining cases run after a mismatch, so one run shows each case that changed.
  for (const GlobCase& c : cases) {
    EXPECT_EQ(CompileGlobTest(c.src), c.want) << c.name;
  }
}

// Filters are tested against the target's map: a field they turn away keeps
// the empty map it was given for the test, unless it holds a value of its
// own.
TEST(VelaIrGlob, FieldsTheFiltersTurnAwayKeepAnEmptyMap) {
  // The trace left by a filter is visible only in the print: a turned-away field without a map
  // goes from `a` to `a: {}`, and one with a label from `a: A` to `a: A {}`. In the negated case
  // it is `b` that is turned away, and as it already has a map, nothing about it changes.
  const GlobCase cases[] = {
      {"field without a map", "a\nb: {shape: circle}\n*: {&shape: circle; x}\n",
       "a: {}\nb: {\n  shape: circle\n  x\n}\n"},
      {"not filter", "a\nb: {shape: circle}\n*: {!&shape: circle; x}\n",
       "a: {\n  x\n}\nb: {\n  shape: circle\n}\n"},
      {"field with a label", "a: A\n*: {&shape: circle; x}\n", "a: A {}\n"},
      {"an array stays", "a: [1]\n*: {&shape: circle; x}\n", "a: [1]\n"},
  };
  for (const GlobCase& c : cases) {
    EXPECT_EQ(CompileGlobTest(c.src), c.want) << c.name;
  }
}

// `(** -> **)[*]` and the like apply to the edges they select in the
// order their ends stand in the tree (the end playing the selector's source
// first), not in the order the edges were made. Each value below makes `a`
// or `y` a container, so an edge whose filter reads that end passes only
// when it is applied before the others.
TEST(VelaIrGlob, RecursiveSelectorsTakeEdgesInTreeOrderOfTheirEnds) {
  // Traced for the first case: the tree order is a, x, y, so `a -> y` is taken first, while `a` is
  // still a leaf. It is stroked and `_.a.k` turns `a` into a container; `x -> y` reads only `x`
  // and is stroked too. Taken in the order made, `x -> y` would add `a.k` first and `a -> y` would
  // fail its filter. In the reversed case `y <- a` goes first because `a` plays the source; its
  // `_.y.k` then makes `x -> y` fail `&dst.leaf`.
  const GlobCase cases[] = {
      {"source earlier in the tree comes first",
       "a\nx\ny\nx -> y\na -> y\n(** -> **)[*]: {&src.leaf: true; style.stroke: red; _.a.k}\n",
       "a: {\n  k\n}\nx\ny\nx -> y: {\n  style: {\n    stroke: red\n  }\n}\na -> y: {\n  "
       "style: {\n    stroke: red\n  }\n}\n"},
      {"source later in the tree comes after",
       "x\na\ny\nx -> y\na -> y\n(** -> **)[*]: {&src.leaf: true; style.stroke: red; _.a.k}\n",
       "x\na: {\n  k\n}\ny\nx -> y: {\n  style: {\n    stroke: red\n  }\n}\na -> y\n"},
      {"undirected selector orders by the earlier end",
       "a\nx\ny\ny -- x\ny -- a\n(** -- **)[*]: {&dst.leaf: true; style.stroke: red; _.a.k}\n",
       "a: {\n  k\n}\nx\ny\ny -- x: {\n  style: {\n    stroke: red\n  }\n}\ny -- a: {\n  "
       "style: {\n    stroke: red\n  }\n}\n"},
      {"edge stored reversed orders by its destination",
       "a\nx\ny\nx -> y\ny <- a\n(** -> **)[*]: {&dst.leaf: true; style.stroke: red; _.y.k}\n",
       "a\nx\ny: {\n  k\n}\nx -> y\ny <- a: {\n  style: {\n    stroke: red\n  }\n}\n"},
      {"triple selector",
       "a\nx\ny\nx -> y\na -> y\n(*** -> ***)[*]: {&src.leaf: true; style.stroke: red; _.a.k}\n",
       "a: {\n  k\n}\nx\ny\nx -> y: {\n  style: {\n    stroke: red\n  }\n}\na -> y: {\n  "
       "style: {\n    stroke: red\n  }\n}\n"},
      {"edges in a nested map",
       "g: {a; x; y; x -> y; a -> y}\n(** -> **)[*]: {&src.leaf: true; style.stroke: red; _.a.k}\n",
       "g: {\n  a: {\n    k\n  }\n  x\n  y\n  x -> y: {\n    style: {\n      stroke: red\n    "
       "}\n  }\n  a -> y: {\n    style: {\n      stroke: red\n    }\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompileGlobTest(c.src), c.want) << c.name;
  }
}

// A recursive selector written with `***` reaches the edges inside layers,
// scenarios and steps too; one written with `**` stays in its board.
TEST(VelaIrGlob, TripleSelectorsReachEdgesInsideBoards) {
  // The first two cases differ only in the number of stars, so the stroke on `c -> d` inside the
  // layer is the whole difference. The last has no edges, and the selector must leave the fields,
  // including those below `style`, as they were.
  const GlobCase cases[] = {
      {"triple", "a -> b\nlayers: {l: {c -> d}}\n(*** -> ***)[*].style.stroke: red\n",
       "a\nb\n\nlayers: {\n  l: {\n    c\n    d\n    c -> d: {\n      style: {\n        stroke: "
       "red\n      }\n    }\n  }\n}\na -> b: {\n  style: {\n    stroke: red\n  }\n}\n"},
      {"double", "a -> b\nlayers: {l: {c -> d}}\n(** -> **)[*].style.stroke: red\n",
       "a\nb\n\nlayers: {\n  l: {\n    c\n    d\n    c -> d\n  }\n}\na -> b: {\n  style: {\n    "
       "stroke: red\n  }\n}\n"},
      {"not under other keywords", "x.style.fill: red\n(*** -> ***)[*].label: e\n",
       "x: {\n  style: {\n    fill: red\n  }\n}\n"},
  };
  for (const GlobCase& c : cases) {
    EXPECT_EQ(CompileGlobTest(c.src), c.want) << c.name;
  }
}

// A glob remembers the keys (paths in their board) of the fields and edges
// it applied to or made, not the nodes: a field or edge deleted and made
// again under the same key is not applied to again, nor are the paths it
// made on the way recreated. Boards copied from a base count what the base
// received.
TEST(VelaIrGlob, AGlobAppliesOnceToAKeyEvenWhenItsFieldIsMadeAgain) {
  // The second `x` prints as `x: {}`: its map is there but the fill is not. Matching ignores
  // letter case while remembered keys do not, so `X` after a deleted `x` counts as new and gets
  // the fill. A remade edge takes index 0 again and so meets its old key. Joining ends is
  // different: `* -> hub` connects a remade `x` once more. In the step cases the key was used up
  // in the base, which is why `x: null; x` inside the step stays bare.
  const GlobCase cases[] = {
      {"field deleted and made again", "*.style.fill: red\nx\nx: null\nx\n", "x: {}\n"},
      {"glob declared after the field", "x\n*.style.fill: red\nx: null\nx\n", "x: {}\n"},
      {"value field made again", "*.label: hi\nx\nx: null\nx\n", "x: {}\n"},
      {"another letter case is another key", "*.style.fill: red\nx\nx: null\nX\n",
       "X: {\n  style: {\n    fill: red\n  }\n}\n"},
      {"edge made again with the same index",
       "(* -> *)[*].style.stroke: blue\na -> b\n(a -> b)[0]: null\na -> b\n", "a\nb\na -> b\n"},
      {"glob edge to an end made again", "hub\n* -> hub\nx\nx: null\nx\n", "hub\nx\nx -> hub\n"},
      {"spread brings back a deleted field",
       "vars: {t: {a}}\nx: {*.style.fill: red; a; a: null; ...${t}}\n",
       "vars: {\n  t: {\n    a\n  }\n}\nx: {\n  a: {}\n}\n"},
      {"step remakes a field copied from its base",
       "*.style.fill: red\nx\nsteps: {s: {x: null; x}}\n",
       "x: {\n  style: {\n    fill: red\n  }\n}\n\nsteps: {\n  s: {\n    x: {}\n  }\n}\n"},
      {"step remakes a field copied through a step",
       "*.style.fill: red\nx\nsteps: {s1: {y}; s2: {x: null; x}}\n",
       "x: {\n  style: {\n    fill: red\n  }\n}\n\nsteps: {\n  s1: {\n    x: {\n      style: {\n   "
       "     fill: red\n      }\n    }\n    y: {\n      style: {\n        fill: red\n      }\n    "
       "}\n  }\n  s2: {\n    y: {\n      style: {\n        fill: red\n      }\n    }\n    x: {}\n  "
       "}\n}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompileGlobTest(c.src), c.want) << c.name;
  }
}

// The key must keep `"a.b"` apart from `b` inside `a`, or a glob that had served one would skip
// the other. Quoting alone does not make a new name: `"a-b"` and the plain `a-b` after it are one
// field, printed once.
TEST(VelaIrGlob, QuotedNamesAreKeysOfTheirOwn) {
  // A quoted name holding a dot, a blank or a dash is one key part: it
  // never meets a path of plain names, and made again it is the same key.
  const GlobCase cases[] = {
      {"a quoted dotted name beside the nested path", "**.style.fill: red\na.b\n\"a.b\"\n",
       "a: {\n  style: {\n    fill: red\n  }\n  b: {\n    style: {\n      fill: red\n    }\n  "
       "}\n}\n\"a.b\": {\n  style: {\n    fill: red\n  }\n}\n"},
      {"a quoted dotted name made again", "*.style.fill: red\n\"a.b\"\n\"a.b\": null\n\"a.b\"\n",
       "\"a.b\": {}\n"},
      {"a blank and a dash", "**.style.fill: red\n\"a b\"\n\"a b\": null\n\"a b\"\n\"a-b\"\na-b\n",
       "\"a b\": {}\n\"a-b\": {\n  style: {\n    fill: red\n  }\n}\n"},
      {"quoted edge ends",
       "(** -> **)[*].style.stroke-width: 3\na -> b\n(a -> b)[0]: null\na -> b\n"
       "\"x.y\" -> \"x y\"\n",
       "a\nb\n\"x.y\"\n\"x y\"\na -> b\n\"x.y\" -> x y: {\n  style: {\n    stroke-width: 3\n  "
       "}\n}\n"},
      {"null, quoted and not", "**.tooltip: hi\nnull_x\n\"null\"\n",
       "null_x: {\n  tooltip: hi\n}\n\"null\": {\n  tooltip: hi\n}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompileGlobTest(c.src), c.want) << c.name;
  }
}

// Filter values are checked when the filter is read against a target, hence the field `a` in each
// source. Column 5 in `2:5` is the `&` in `*: {&level`. A word is quoted in the message and a
// number is not.
TEST(VelaIrGlob, BadFiltersAndBudgetsGiveTheirMessages) {
  const GlobCase cases[] = {
      {"level word", "a\n*: {&level: one; x}\n",
       "2:5: &level must be a non-negative integer, got \"one\""},
      {"level negative", "a\n*: {&level: -1; x}\n",
       "2:5: &level must be a non-negative integer, got -1"},
      {"connected word", "a\n*: {&connected: yes; x}\n",
       "&connected must be \"true\" or \"false\", got \"yes\""},
      {"composite filter", "a\n*: {&style: {fill: red}; x}\n", "glob filters cannot be composites"},
  };
  for (const GlobCase& c : cases) {
    std::string got = CompileGlobTest(c.src);
    // A search rather than an equality, because the helper puts "ERR " in front and some of the
    // expected texts leave out the position.
    EXPECT_NE(got.find(c.want), std::string::npos) << c.name << ": " << got;
  }
}

// Three fields matched on both ends pass a limit of one pair at once. An overrun ends the
// compilation with no map, and the same message must be found both as the result's main error and
// as the single entry of its error list.
TEST(VelaIrGlob, EdgeGlobPastThePairLimitHaltsWithoutAMap) {
  CompileOptions options;
  options.max_edge_expansion = 1;
  auto parsed = velaparser::ParseContext(base::Context(), "", "a\nb\nc\n* -> *\n");
  CompileResult out = Compile(parsed.map, options);
  EXPECT_EQ(out.root, nullptr);
  EXPECT_EQ(out.err.Message(), "4:1: edge glob expansion exceeds limit of 1 endpoint pairs");
  ASSERT_EQ(out.errors->errors.size(), 1u);
  EXPECT_EQ(out.errors->errors[0].message,
            "4:1: edge glob expansion exceeds limit of 1 endpoint pairs");
}

// Both budgets are inclusive: using exactly the limit compiles. The pair budget also charges a
// field paired with itself, although no such edge is made, so `* -> *` on three fields costs 3 * 3
// = 9 pairs and a limit of 8 fails. In the repeated case `c` adds (a, c), (b, c), (c, a), (c, b)
// and (c, c) to the first four, again 9. Errors point at the glob, `4:1`, or at the first pattern
// inside a selector, `4:2`.
TEST(VelaIrGlob, EdgeBudgetsCountExaminationsAndDistinctPairs) {
  struct {
    const char* name;
    const char* src;
    int64_t pairs;
    int64_t work;
    const char* want;  // empty: compiles
  } cases[] = {
      // Three fields: nine examinations, six pairs between different fields.
      {"within both", "a\nb\nc\n* -> *\n", 9, 9, ""},
      {"work runs out", "a\nb\nc\n* -> *\n", 100, 8,
       "4:1: edge glob expansion exceeds work limit of 8 endpoint-pair examinations"},
      {"pairs run out", "a\nb\nc\n* -> *\n", 8, 100,
       "4:1: edge glob expansion exceeds limit of 8 endpoint pairs"},
      // A selector pays one pair for each edge it picks.
      {"selector within", "a -> b\nb -> c\n(** -> **)[*].style.stroke: red\n", 2, 100, ""},
      {"selector past the pairs", "a -> b\nb -> c\nc -> a\n(** -> **)[*].style.stroke: red\n", 2,
       100, "4:2: edge glob expansion exceeds limit of 2 endpoint pairs"},
      // Four pairs, then five new ones for c: (c, c) is met twice but counted once.
      {"repeated glob", "a\nb\n* -> *\nc\n", 9, 100, ""},
      {"repeated glob past the pairs", "a\nb\n* -> *\nc\n", 8, 100,
       "3:1: edge glob expansion exceeds limit of 8 endpoint pairs"},
  };
  for (const auto& c : cases) {
    CompileOptions options;
    options.max_edge_expansion = c.pairs;
    options.max_edge_expansion_work = c.work;
    auto parsed = velaparser::ParseContext(base::Context(), "", c.src);
    CompileResult out = Compile(parsed.map, options);
    // A case that should compile is done once it has a map; the checks below read the error list
    // and are meant for the failing cases.
    if (std::string(c.want).empty()) {
      EXPECT_NE(out.root, nullptr) << c.name << ": " << out.err.Message();
      continue;
    }
    EXPECT_EQ(out.root, nullptr) << c.name;
    // The size is asserted before the first entry is read, and a failure here ends the whole test,
    // not just this case.
    ASSERT_EQ(out.errors->errors.size(), 1u) << c.name;
    EXPECT_EQ(out.errors->errors[0].message, c.want) << c.name;
  }
}

// The limit covers the glob's targets together: 100 targets use up exactly 100 * 100 = 10,000
// fields, and the first field of the last target goes over.
TEST(VelaIrGlob, GlobsStopAtTheCreatedFieldLimit) {
  // 101 targets times 100 fields each: the 10,001st created field fails.
  std::string src;
  for (int i = 0; i <= 100; ++i) src += "f" + std::to_string(i) + "\n";
  src += "*: {";
  // All the new fields sit in one glob body, so each target receives c0 to c99 from a single
  // statement.
  for (int i = 0; i < 100; ++i) src += "c" + std::to_string(i) + "; ";
  src += "}\n";
  auto parsed = velaparser::ParseContext(base::Context(), "", src);
  CompileResult out = Compile(parsed.map, {});
  EXPECT_EQ(out.root, nullptr);
  EXPECT_EQ(out.err.Message(), "102:1: glob expansion exceeds limit of 10000 created fields");
}

// Runs with the default limits, so the expected messages also fix their values: 1024 endpoint
// pairs and 65536 work units. A changed default has to be changed here as well.
TEST(VelaIrGlob, AdversarialGlobsStopWithTheirBudgetErrors) {
  const GlobCase cases[] = {
      // 1,000 fields: a million endpoint pairs.
      {"all pairs", "", "1001:1: edge glob expansion exceeds limit of 1024 endpoint pairs"},
      // A deep tree walked by every one of many triple globs.
      {"triple globs", "", "2:1: glob expansion exceeds limit of 65536 work units"},
  };
  // The table holds only names and messages; the sources are too long to write out and are built
  // here.
  std::string pairs;
  for (int i = 0; i < 1000; ++i) pairs += "n" + std::to_string(i) + "\n";
  pairs += "* -> *\n";
  // One chain of 101 nested fields, `a.b0` down to `b99`, on the first line. With 1,000 globs
  // after it there are 101,000 combinations of glob and field, before counting the fields that the
  // globs themselves add. The error is expected at the first glob, `2:1`.
  std::string deep = "a";
  for (int i = 0; i < 100; ++i) deep += ".b" + std::to_string(i);
  deep += "\n";
  for (int i = 0; i < 1000; ++i) deep += "***.s" + std::to_string(i) + ": 1\n";
  // The order must follow `cases`, since both are read with the same index.
  const std::string* srcs[] = {&pairs, &deep};
  for (size_t i = 0; i < 2; ++i) {
    auto parsed = velaparser::ParseContext(base::Context(), "", *srcs[i]);
    CompileResult out = Compile(parsed.map, {});
    EXPECT_EQ(out.root, nullptr) << cases[i].name;
    EXPECT_EQ(out.err.Message(), cases[i].want) << cases[i].name;
  }
}

}  // namespace
}  // namespace vela::velair

namespace vela::velair {
namespace {

// The printed text on one line: each line break and its indentation
// become one space.
std::string SquashGlobTest(const std::string& text) {
  // For example, "a: {\n  k\n}\n" becomes "a: { k }". Only blanks that follow a line break are
  // folded; others within a line stay as they are. The blank line printed before a group of boards
  // folds into the same single space.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out += text[i];
      continue;
    }
    while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\n')) ++i;
    // At this point `i` stands on the last character swallowed. If that was the end of the text no
    // space is added, so expected strings end without a trailing blank.
    if (i + 1 < text.size()) out += ' ';
  }
  return out;
}

// Scenarios and steps start from the fields of their base, while a layer starts empty, which
// decides most of these results. In a scenario group the number of stars matters: `**` is carried
// into `s` and fills `a`, whereas `*` takes `s` itself as its target and puts `style` directly on
// the board. A value set in the scenario after the glob, such as the blue fill, is kept.
TEST(VelaIrGlob, GlobsReachBoardsByTheirKind) {
  const GlobCase cases[] = {
      {"root glob reaches scenarios and steps but no layer",
       "*.style.fill: red\na\nlayers: {l: {c}}\nscenarios: {s: {b}}\nsteps: {t: {d}}\n",
       "a: { style: { fill: red } } layers: { l: { c } } scenarios: { s: { a: { style: { fill: "
       "red } } b: { style: { fill: red } } } } steps: { t: { a: { style: { fill: red } } d: { "
       "style: { fill: red } } } }"},
      {"triple glob reaches into layers", "***.style.fill: red\na\nlayers: {l: {c}}\n",
       "a: { style: { fill: red } } layers: { l: { c: { style: { fill: red } } } }"},
      {"copied scenario fields keep what the scenario set",
       "*.style.fill: red\na\nscenarios: {s: {a.style.fill: blue; b}}\n",
       "a: { style: { fill: red } } scenarios: { s: { a: { style: { fill: blue } } b: { style: { "
       "fill: red } } } }"},
      {"edge glob in a layer group connects inside each layer, later ones too",
       "layers: {* -> *; x: {a; b}}\nlayers: {y: {c; d}}\n",
       "layers: { x: { a b b -> a a -> b } y: { c d d -> c c -> d } }"},
      {"double glob in a scenario group is carried into the scenarios",
       "scenarios: {**.style.fill: red; s: {a}}\n",
       "scenarios: { s: { a: { style: { fill: red } } } }"},
      {"single glob in a scenario group applies to the group's fields",
       "scenarios: {*.style.fill: red; s: {a}}\n", "scenarios: { s: { style: { fill: red } a } }"},
      {"a key dotted into a layer gets the layer's globs",
       "layers: {x: {*.style.fill: red; b}}\nlayers.x.c\n",
       "layers: { x: { b: { style: { fill: red } } c: { style: { fill: red } } } }"},
      {"nested fields dotted into a layer get its double glob",
       "layers: {x: {**.style.fill: red}}\nlayers.x.c.d\n",
       "layers: { x: { c: { style: { fill: red } d: { style: { fill: red } } } } }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SquashGlobTest(CompileGlobTest(c.src)), c.want) << c.name;
  }
}

// Edge globs reach fields and edges made later in the boards that inherit
// them, as field globs do, and sharing a base's fields gives what copying
// them whole gives.
TEST(VelaIrGlob, EdgeGlobsReachFieldsMadeInInheritingBoards) {
  // A step starts from the step before it, so in the second case `s2` holds `b` and its edge as
  // well as `c` and `d`. A glob written inside a step does not go on to the next: with `* -> hub`
  // in `s1`, the `b` of `s2` stays unconnected and only the copied edge from `a` is there. With
  // `***` the layer has no `hub` to inherit, so the glob makes one in the layer and joins `e` to
  // it.
  const GlobCase cases[] = {
      {"steps and scenarios join their own fields, layers get nothing",
       "hub\n* -> hub\na\nsteps: {s1: {b}}\nscenarios: {c1: {d}}\nlayers: {l1: {e}}\n",
       "hub a scenarios: { c1: { hub a d a -> hub d -> hub } } steps: { s1: { hub a b a -> hub b "
       "-> hub } } layers: { l1: { e } } a -> hub"},
      {"a key dotted into a step", "hub\n* -> hub\nsteps.s1.b\nsteps: {s2: {c}}\nsteps.s2.d\n",
       "hub steps: { s1: { hub b b -> hub } s2: { hub b c d (b -> hub)[0] c -> hub d -> hub } }"},
      {"nested scenarios and steps inherit in turn",
       "hub\n* -> hub\nscenarios: {c1: {x; scenarios: {c2: {y}}; steps: {t: {z}}}}\n",
       "hub scenarios: { c1: { hub x scenarios: { c2: { hub x y x -> hub y -> hub } } steps: { t: "
       "{ hub x z x -> hub z -> hub } } x -> hub } }"},
      {"a field glob reaches nested scenarios too",
       "*.k: 1\nscenarios: {c1: {scenarios: {c2: {y}}}}\n",
       "scenarios: { c1: { scenarios: { c2: { y: { k: 1 } } } } }"},
      {"ends inside a container", "c: {hub}\nc.* -> c.hub\nsteps: {s1: {c.b}}\n",
       "c: { hub } steps: { s1: { c: { hub b b -> hub } } }"},
      {"a glob written in a step reaches the next step's new fields only through its base",
       "hub\nsteps: {s1: {* -> hub; a}; s2: {b}}\n",
       "hub steps: { s1: { hub a a -> hub } s2: { hub a b (a -> hub)[0] } }"},
      {"edge selectors reach edges made in nested boards",
       "(* -> *)[*].style.stroke: red\nscenarios: {c1: {scenarios: {c2: {a -> b}}}}\n",
       "scenarios: { c1: { scenarios: { c2: { a b a -> b: { style: { stroke: red } } } } } }"},
      {"a triple edge glob joins a layer's fields inside the layer",
       "hub\n*** -> hub\nlayers: {l1: {e}}\nsteps: {s1: {b}}\n",
       "hub layers: { l1: { e hub e -> hub } } steps: { s1: { hub b b -> hub } }"},
      {"an edge glob in a layer group still joins inside each layer",
       "layers: {* -> *; l1: {a}}\nlayers.l1.b\n", "layers: { l1: { a b b -> a a -> b } }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SquashGlobTest(CompileGlobTest(c.src)), c.want) << c.name;
    auto parsed = velaparser::ParseContext(base::Context(), "", c.src);
    // Second compilation of the same text, with each board's fields copied whole. Comparing it
    // with the same expected string ties the two ways of building boards together: a change that
    // affects only one of them fails here.
    CompileResult whole = internal::CompileWithoutSharing(parsed.map, {});
    // The map is read on the next line, so a compilation without one has to stop the test here.
    ASSERT_NE(whole.root, nullptr) << c.name;
    EXPECT_EQ(SquashGlobTest(whole.root->String()), c.want) << c.name << " (whole copies)";
  }
}

// An edge glob behind a key path (`c.(* -> hub)`) joins, and selects, in
// the maps the path names, also fields and edges made there later.
TEST(VelaIrGlob, EdgeGlobsBehindAKeyPathReachWhatIsMadeLater) {
  // The path is matched again as fields appear. With `*.(* -> hub)`, a later `d.x` makes `d` a
  // named map, so `d` is given its own `hub` and `x` is joined to it. A path without wildcards
  // creates what it names even if nothing is selected there, which is why the last case prints `c:
  // {}`.
  const GlobCase cases[] = {
      {"a later field in the named map", "c: {hub; y}\nc.(* -> hub)\nc.x\nsteps: {s1: {c.z}}\n",
       "c: { hub y x y -> hub x -> hub } steps: { s1: { c: { hub y x z (y -> hub)[0] (x -> "
       "hub)[0] z -> hub } } }"},
      {"a field the path names, made later", "c: {hub}\n*.(* -> hub)\nd.x\n",
       "c: { hub } d: { hub x x -> hub }"},
      {"a field outside the named maps gets nothing", "c: {hub}\nc.(* -> hub)\ne.x\n",
       "c: { hub } e: { x }"},
      {"a later edge in the named map is selected",
       "c: {y}\nc.(* -> *)[*].style.stroke: red\nc.x -> c.y\nsteps: {s1: {c.z -> c.y}}\n",
       "c: { y x x -> y: { style: { stroke: red } } } steps: { s1: { c: { y x z (x -> y)[0]: { "
       "style: { stroke: red } } z -> y: { style: { stroke: red } } } } }"},
      {"selected through a double glob path", "**.(* -> *)[*].style.stroke: red\nc.d.x -> c.d.y\n",
       "c: { d: { x y x -> y: { style: { stroke: red } } } }"},
      {"an edge outside the named maps is not selected",
       "c.(* -> *)[*].style.stroke: red\ne.x -> e.y\n", "c: {} e: { x y x -> y }"},
  };
  // As in the table before, each text must print the same with shared fields and with whole
  // copies, including edges copied into a step, which print by index as in `(y -> hub)[0]`.
  for (const auto& c : cases) {
    EXPECT_EQ(SquashGlobTest(CompileGlobTest(c.src)), c.want) << c.name;
    auto parsed = velaparser::ParseContext(base::Context(), "", c.src);
    CompileResult whole = internal::CompileWithoutSharing(parsed.map, {});
    ASSERT_NE(whole.root, nullptr) << c.name;
    EXPECT_EQ(SquashGlobTest(whole.root->String()), c.want) << c.name << " (whole copies)";
  }
}

// Two routines write a key part as text, one in the compiler and one in the formatter, and they
// must agree on when a name needs quotes. The samples are a keyword in another letter case, null
// in capitals, a leading digit, a plain name, a blank and an empty name.
TEST(VelaIrGlob, AppliedKeyPartsReadAsTheFormatterPrintsThem) {
  // Declared before the compiler that is built on it, so it is destroyed after it.
  Arena arena;
  internal::Compiler compiler(arena, base::Context(),
                              std::make_shared<internal::SharedCompilation>());
  for (std::string_view text : {"Shape", "NULL", "3d", "a", "x y", ""}) {
    SCOPED_TRACE(text);
    // The temporary that owns the string node lives to the end of this statement, long enough for
    // the formatter to use the raw pointer; only the resulting text is kept.
    std::string want = velaformat::FormatKeyPart(velaast::RawString(text, true).get());
    std::string read;
    // The call appends, so each check starts from a fresh string; reusing one would leave the
    // earlier text in front.
    compiler.AppendKeyPart(read, text);
    EXPECT_EQ(read, want);
    // A caller that has read the keyword already gets the same text.
    std::string known;
    // Passing the index is a shortcut past the keyword lookup and must not change the text. It has
    // to be the index of this same name.
    compiler.AppendKeyPart(known, text, velaast::AsciiKeywordIndex(text));
    EXPECT_EQ(known, want);
  }
}

}  // namespace
}  // namespace vela::velair
