/*
 * Compiles short diagram sources and checks the tree that comes out. The first half looks at
 * boards: which fields a layer, scenario or step takes from its base, in what order they end up,
 * and how links and icon paths are rewritten. The second half looks up keys in a compiled map and
 * compares the matches or the error text. Each test parses and compiles its own source, so the
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

// A failed compilation comes back as text starting with `ERR `, so a comparison with the expected
// output shows the message instead of stopping on a null root. A parse error only marks the test
// as failed; compilation still goes ahead. `fs` is needed just for sources with imports.
std::string CompileBoardTest(const std::string& src, std::shared_ptr<MemoryFS> fs = nullptr) {
  auto parsed = velaparser::ParseContext(base::Context(), "main.vela", src);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  CompileOptions options;
  options.fs = std::move(fs);
  CompileResult out = Compile(parsed.map, options);
  if (out.root != nullptr) return out.root->String();
  return "ERR " + out.err.Message();
}

// The names of the fields of the map at `path` (board names, root first),
// in order.
std::string FieldNamesBoardTest(const std::string& src, const std::vector<std::string>& path) {
  auto parsed = velaparser::ParseContext(base::Context(), "main.vela", src);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  CompileResult out = Compile(parsed.map, {});
  if (out.root == nullptr) return "ERR " + out.err.Message();
  // An empty path gives the root map itself, which the cases with `{}` rely on.
  Map* m = FindBoardRoot(out.root, path);
  if (m == nullptr) return "no board";
  std::string names;
  for (const Field* f : m->fields) {
    if (!names.empty()) names += " ";
    names += f->name == nullptr ? "?" : velaast::ScalarString(*f->name);
  }
  return names;
}

// A scenario or step is made from a base copy of its board, which leaves the
// board's `layers`, `scenarios` and `steps` after its other fields, in that
// order; a layer starts empty and moves nothing.
TEST(VelaIrBoards, ABaseCopyLeavesTheBoardGroupsLast) {
  struct Case {
    const char* name;
    const char* src;
    std::vector<std::string> path;
    const char* names;
  };
  // In the first case the root holds layers, a, steps when `s` is made; the copy moves `layers`
  // behind `a`, and `c`, read later, lands after the groups. So only fields already present are
  // reordered.
  const Case cases[] = {
      {"step of the root", "layers: {l: {x}}\na\nsteps: {s: {b}}\nc\n", {}, "a layers steps c"},
      {"scenario after steps",
       "steps: {t: {y}}\nscenarios: {s: {x}}\na\n",
       {},
       "scenarios steps a"},
      {"step copied from a step",
       "steps: {s1: {layers: {l: {x}}; y}; s2: {z}}\n",
       {"s1"},
       "y layers"},
      {"layers start empty", "layers: {l: {x}}\na\n", {}, "layers a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldNamesBoardTest(c.src, c.path), c.names) << c.name;
  }
}

// A scenario or step leaves out its base's label: the first field of that
// name, in any letter case, quoted or not.
TEST(VelaIrBoards, ABoardLeavesOutItsBasesLabelOnly) {
  // The quoted and the unquoted label are two separate fields here. Only the first is dropped, so
  // the scenario still receives the quoted one with the value b.
  EXPECT_EQ(CompileBoardTest("label: a\n\"label\": b\nc\nscenarios: {s: {x}}\n"),
            "label: a\n\"label\": b\nc\n\nscenarios: {\n  s: {\n    \"label\": b\n    c\n    x\n  "
            "}\n}\n");
  EXPECT_EQ(CompileBoardTest("\"Label\": b\nc\nsteps: {s: {x}}\n"),
            "\"Label\": b\nc\n\nsteps: {\n  s: {\n    c\n    x\n  }\n}\n");
}

TEST(VelaIrBoards, LayerClassesMergeWithRootClasses) {
  std::string got = CompileBoardTest(
      "classes: {c: {style.fill: red}}\nlayers: {l: {classes: {c: {style.stroke: blue}}; q}}\n");
  // The layer's `c` has the root's fill first and its own stroke after it, while the root's class
  // stays unchanged. The merged `classes` prints after `q` although the layer's source writes it
  // first.
  EXPECT_EQ(
      got,
      "classes: {\n  c: {\n    style: {\n      fill: red\n    }\n  }\n}\n\nlayers: {\n  l: {\n"
      "    q\n    classes: {\n      c: {\n        style: {\n          fill: red\n"
      "          stroke: blue\n        }\n      }\n    }\n  }\n}\n");
}

// A link is rewritten without its target board having to exist: no source here declares `y`. In
// layer `x`, `_` drops `layers.x` from the path, so `_.layers.y` becomes `root.layers.y`.
TEST(VelaIrBoards, BoardLinksBecomeAbsolute) {
  struct {
    const char* name;
    const char* src;
    const char* want;
  } cases[] = {
      {"from inside a layer", "layers: {x: {a.link: layers.y}}\n", "link: root.layers.x.layers.y"},
      {"one board up", "layers: {x: {a.link: _.layers.y}}\n", "link: root.layers.y"},
      {"above the root stays", "a.link: _.layers.y\n", "link: root._.layers.y"},
      {"not a board link", "a.link: x\n", "link: x\n"},
      {"a URL", "a.link: https://example.com/layers\n", "link: https://example.com/layers\n"},
  };
  for (const auto& c : cases) {
    std::string got = CompileBoardTest(c.src);
    EXPECT_NE(got.find(c.want), std::string::npos) << c.name << ": " << got;
  }
}

TEST(VelaIrBoards, ImportedLinksAndIconsPointFromTheImportSite) {
  auto fs = std::make_shared<MemoryFS>();
  fs->Add("a.vela", "k: {link: _.layers.p}\n");
  fs->Add("lib/i.vela", "n: {icon: img/a.svg}\nm: {icon: ./b.svg}\nr: {icon: https://x/y.svg}\n");
  std::string got = CompileBoardTest("layers: {x: {layers: {y: @a}}}\nz: @lib/i\n", fs);
  // `_` counts from the board where the file is imported: `root.layers.x.layers.y` goes up to
  // `root.layers.x`, and `layers.p` is appended.
  EXPECT_NE(got.find("link: root.layers.x.layers.p"), std::string::npos) << got;
  // Relative icon paths gain the directory of the imported file, and a leading `./` disappears; a
  // URL is left as it is.
  EXPECT_NE(got.find("icon: lib/img/a.svg"), std::string::npos) << got;
  EXPECT_NE(got.find("icon: lib/b.svg"), std::string::npos) << got;
  EXPECT_NE(got.find("icon: https://x/y.svg"), std::string::npos) << got;
}

}  // namespace
}  // namespace vela::velair

namespace vela::velair {
namespace {

TEST(VelaIrQuery, KeysFindFieldsAndEdges) {
  // Repeating an edge adds another one, so `x` holds two `a -> b`, told apart by index; a query
  // without an index matches both.
  auto parsed = velaparser::ParseContext(
      base::Context(), "",
      "a.b: 1\nc\nx: {a -> b; a -> b}\nc -> a\n(c -> a)[0].style.fill: red\n"
      "c -> a\n");
  CompileResult out = Compile(parsed.map, {});
  ASSERT_NE(out.root, nullptr);
  struct {
    const char* query;
    size_t count;
    const char* first;  // String of the first result
  } cases[] = {
      {"a.b", 1, "1"},
      {"*", 1, "a: {\n  b: 1\n}"},
      {"nope", 0, ""},
      {"x.(a -> b)[0]", 1, "a -> b"},
      {"x.(a -> b)", 2, "a -> b"},
      {"(c -> a)[0].style.fill", 1, "red"},
  };
  for (const auto& c : cases) {
    auto r = out.root->QueryAll(c.query);
    ASSERT_TRUE(r.ok()) << c.query << ": " << r.error().Message();
    ASSERT_EQ(r->size(), c.count) << c.query;
    // An empty result has no front element to read, as with `nope`.
    if (c.count > 0) {
      std::string got = r->front()->String();
      // A field with just a scalar is compared by its value, so `a.b` gives `1`; a field with a
      // map keeps its whole text, key included.
      if (r->front()->kind == NodeKind::kField &&
          static_cast<Field*>(r->front())->primary != nullptr &&
          static_cast<Field*>(r->front())->composite == nullptr) {
        got = static_cast<Field*>(r->front())->primary->String();
      }
      EXPECT_NE(got.find(c.first), std::string::npos) << c.query << ": " << got;
    }
  }
  // `Query` demands exactly one match, so the two edges that `QueryAll` accepts are an error here.
  auto two = out.root->Query("x.(a -> b)");
  ASSERT_FALSE(two.ok());
  // `rfind` with position 0 tests only the start of the message; the printed nodes that follow are
  // not compared.
  EXPECT_EQ(
      two.error().Message().rfind("expected only one query result but got: []velair.Node{", 0), 0u);
  EXPECT_FALSE(out.root->QueryAll("a -> ").ok());
}

// A key that could not stand where it is looked up is an error, as the
// same key in a statement would be.
TEST(VelaIrQuery, KeysThatCannotStandThereAreErrors) {
  auto parsed = velaparser::ParseContext(base::Context(), "", "a: {c}\nb\n");
  CompileResult out = Compile(parsed.map, {});
  ASSERT_NE(out.root, nullptr);
  struct Case {
    const char* query;
    const char* error;
  };
  const Case cases[] = {
      {"_.a", "1:1: invalid underscore: no parent"},
      {"a._.c", "1:3: parent \"_\" can only be used in the beginning of paths, e.g. \"_.x\""},
      {"a.shape.c", "1:3: \"shape\" must be the last part of the key"},
  };
  for (const Case& c : cases) {
    auto r = out.root->QueryAll(c.query);
    ASSERT_FALSE(r.ok()) << c.query;
    EXPECT_EQ(r.error().Message(), c.error) << c.query;
  }
  // From a's map, `_` steps up to the root.
  Field* a = out.root->fields[0];
  auto only = a->map()->QueryAll("_");
  ASSERT_FALSE(only.ok());
  EXPECT_EQ(only.error().Message(), "1:1: field key must contain more than underscores");
  auto up = a->map()->QueryAll("_.b");
  ASSERT_TRUE(up.ok()) << up.error().Message();
  ASSERT_EQ(up->size(), 1u);
  // Comparing pointers shows that the query returns the tree's own node, not a copy.
  EXPECT_EQ(up->front(), out.root->fields[1]);
}

}  // namespace
}  // namespace vela::velair
