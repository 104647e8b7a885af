/*
 * Compiles short Vela texts and checks what the resulting tree reports about itself: which maps
 * are containers, which shape governs a field, which keyword a field's name carries, and how trees
 * print. The table tests parse and compile each source, then look up a field by dotted path or
 * compare the root's printed text. The keyword tests walk the compiled tree field by field, once
 * with boards sharing content and once with whole copies. Two of the print tests feed printed text
 * back through the parser and compiler to see what it means when read again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

#include "vela/velaast/keywords.h"
#include "vela/velair/internal.h"
#include "vela/velair/tests/test_files.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace readers_test {

// Errors are reported with EXPECT, so the calling test goes on and gets the result even when it
// failed; its root may then be null. Texts that are meant to fail are compiled directly instead,
// since any error here fails the test.
CompileResult CompileText(const std::string& src) {
  auto parsed = velaparser::ParseContext(base::Context(), "", src);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  CompileResult out = Compile(parsed.map, {});
  EXPECT_FALSE(out.err) << out.err.Message();
  return out;
}

// Looks up a field by a path split at every dot, so "x.style.fill" asks for x, then style, then
// fill. A name that itself contains a dot can't be reached this way. Returns null when there is no
// root, which callers catch with ASSERT_NE before using the field.
Field* FieldAt(const CompileResult& out, const std::string& path) {
  std::vector<velaast::NodePtr> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    // The last part ends at the end of the path. For "x", dot becomes 1, the part is "x" and start
    // becomes 2, past the size of 1, which ends the loop.
    if (dot == std::string::npos) dot = path.size();
    parts.push_back(velaast::RawString(path.substr(start, dot - start), true));
    start = dot + 1;
  }
  return out.root == nullptr ? nullptr : out.root->GetField(parts);
}

// Reserved names such as shape, style or label do not make a container by themselves; an ordinary
// field or an edge does. Quoting turns a reserved name into an ordinary one, hence true for
// `"shape": 1`.
TEST(VelaIrReaders, IsContainerJudgesStatementsAndFields) {
  struct {
    const char* src;
    const char* field;
    bool want;
  } cases[] = {
      {"x: {shape: circle}\n", "x", false},
      {"x: {a}\n", "x", true},
      {"x: {style.fill: red}\n", "x", false},
      {"x: {a -> b}\n", "x", true},
      {"x: {\"shape\": 1}\n", "x", true},
      {"x.style.fill: red\nx.a\n", "x", true},
      // Declared in a statement, then deleted: still declared as a container.
      {"x: {a}\nx.a: null\n", "x", true},
      // Board keywords under a shape are ordinary names.
      {"x: {layers: 1}\n", "x", true},
      {"x: {label: hi; tooltip: t}\n", "x", false},
  };
  for (const auto& c : cases) {
    CompileResult out = CompileText(c.src);
    Field* f = FieldAt(out, c.field);
    ASSERT_NE(f, nullptr) << c.src;
    EXPECT_EQ(IsContainer(f->map()), c.want) << c.src;
  }
  // A field without content has a null map, and that has to read as not a container.
  EXPECT_FALSE(IsContainer(nullptr));
}

// The search begins at the field itself, so `t` with its own shape answers sql_table, then moves
// outward: for t.a.b the circle on `a` wins over the class on `t`. With no shape on the way the
// answer is empty.
TEST(VelaIrReaders, ParentShapeIsTheNearestDeclaredShape) {
  struct {
    const char* src;
    const char* field;
    const char* want;
  } cases[] = {
      {"t: {shape: sql_table; a}\n", "t", "sql_table"},
      {"t: {shape: sql_table; a}\n", "t.a", "sql_table"},
      {"t: {shape: class; a: {shape: circle; b}}\n", "t.a.b", "circle"},
      {"t: {a}\n", "t.a", ""},
      {"t\n", "t", ""},
  };
  for (const auto& c : cases) {
    CompileResult out = CompileText(c.src);
    Field* f = FieldAt(out, c.field);
    ASSERT_NE(f, nullptr) << c.src << " " << c.field;
    EXPECT_EQ(ParentShape(f), c.want) << c.src << " " << c.field;
  }
}

// The printed name is quoted to mark it as an ordinary one. In the last case both statements reach
// the same field, so the later value 2 replaces 1 and no second `steps` appears.
TEST(VelaIrReaders, BoardKeywordsUnderAShapeAreOrdinaryNames) {
  struct {
    const char* src;
    const char* want;
  } cases[] = {
      {"x: {layers: 1}\n", "x: {\n  \"layers\": 1\n}\n"},
      {"x.steps.a: 2\n", "x: {\n  \"steps\": {\n    a: 2\n  }\n}\n"},
      {"x: {steps: 1}\nx.steps: 2\n", "x: {\n  \"steps\": 2\n}\n"},
  };
  for (const auto& c : cases) {
    CompileResult out = CompileText(c.src);
    ASSERT_NE(out.root, nullptr) << c.src;
    EXPECT_EQ(out.root->String(), c.want) << c.src;
  }
  // Under a keyword they stay keywords, and so out of place.
  auto parsed = velaparser::ParseContext(base::Context(), "", "x.style.layers: 1\n");
  // Compiled directly because an error is wanted. Column 9 is where `layers` starts, after the
  // eight characters of `x.style.`.
  CompileResult out = Compile(parsed.map, {});
  EXPECT_EQ(out.err.Message(), "1:9: layers must be declared at a board root scope");
}

// The wanted `id: {}` is part of the check: the glob leaves an empty map on the matched field but
// no `note` in it, while under a rectangle the same glob does add `note`.
TEST(VelaIrReaders, GlobsMakeNoFieldsInsideClassAndTableShapes) {
  struct {
    const char* src;
    const char* want;
  } cases[] = {
      {"t: {shape: sql_table; id}\n*.*.note: x\n", "t: {\n  shape: sql_table\n  id: {}\n}\n"},
      {"c: {shape: class; f}\n*.*.note: x\n", "c: {\n  shape: class\n  f: {}\n}\n"},
      // Existing fields still receive the glob; other shapes get new fields.
      {"t: {shape: sql_table; id}\n*.id.style.fill: red\n",
       "t: {\n  shape: sql_table\n  id: {\n    style: {\n      fill: red\n    }\n  }\n}\n"},
      {"r: {shape: rectangle; id}\n*.*.note: x\n",
       "r: {\n  shape: rectangle\n  id: {\n    note: x\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    CompileResult out = CompileText(c.src);
    ASSERT_NE(out.root, nullptr) << c.src;
    EXPECT_EQ(out.root->String(), c.want) << c.src;
  }
}

// Labels failure messages; a field may have no name, so the pointer is checked before it is read.
std::string NameText(const Field& f) {
  return f.name == nullptr ? "(nameless)" : velaast::ScalarString(*f.name);
}

// Every field below `node` (edges' maps, arrays and the boards included)
// passed to `visit`.
void VisitFields(const Node* node, const std::function<void(const Field&)>& visit) {
  // Accepting null lets the calls below pass a field's composite or an edge's map without
  // checking, and lets a test pass the root of a failed compilation.
  if (node == nullptr) return;
  switch (node->kind) {
    case NodeKind::kMap: {
      const auto* m = static_cast<const Map*>(node);
      for (const Field* f : m->fields) VisitFields(f, visit);
      for (const Edge* e : m->edges) VisitFields(e, visit);
      break;
    }
    case NodeKind::kField: {
      const auto* f = static_cast<const Field*>(node);
      // A field is passed on before its content. Content that several boards share is visited once
      // under each board that holds it, so counts made by `visit` are of visits, not of distinct
      // nodes.
      visit(*f);
      VisitFields(f->composite, visit);
      break;
    }
    case NodeKind::kEdge:
      VisitFields(static_cast<const Edge*>(node)->map, visit);
      break;
    case NodeKind::kArray:
      for (const Node* v : static_cast<const Array*>(node)->values) VisitFields(v, visit);
      break;
    default:
      break;
  }
}

// The keyword a field keeps from its naming is the one its name reads as,
// whichever way the field was made: declared, copied into a board, held by
// a tween frame, made by a glob, or the root's own.
TEST(VelaIrReaders, EveryFieldKeepsTheKeywordItsNameNames) {
  struct Case {
    const char* src;
    const char* field;  // a dotted path to one field; empty for none
    const char* want;   // its keyword
  };
  for (const Case& c : std::initializer_list<Case>{
           {"x: {shape: circle}\n", "x.shape", "shape"},
           {"x: {SHAPE: circle}\n", "x.shape", "shape"},
           {"x: {\"shape\": circle}\n", "", ""},
           {"x: {'style': {fill: red}}\n", "", ""},
           {"x: {sha\\pe: circle}\n", "", ""},
           // KELVIN SIGN lower-cases to "k".
           {"x: {lin\u212a: \"https://a.b\"}\n", "x.link", "link"},
           {"x: {shapes: 1}\n", "x.shapes", ""},
           {"x.style.fill: red\n", "x.style.fill", "fill"},
           {"x: {layers: 1}\n", "", ""},
           {"steps: {s1: {x.style.opacity: 0.2}; s2: {x.style.opacity: 0.8}}\nx\n", "", ""},
           {"*.style.fill: red\na\nb: {c}\n", "b.style.fill", "fill"},
           {"vars: {k: {shape: circle}}\nx: ${k}\ny: {...${k}}\n", "y.shape", "shape"},
           {"classes: {c: {style.fill: red}}\nx.class: c\nlayers: {l: {x.class: c}}\n", "x.class",
            "class"},
       }) {
    SCOPED_TRACE(c.src);
    auto parsed = velaparser::ParseContext(base::Context(), "", c.src);
    ASSERT_FALSE(parsed.err) << parsed.err.Message();
    // Both ways of building boards are walked, since a field reused from the base and a field
    // copied from it must each carry the right keyword.
    for (bool share : {true, false}) {
      CompileOptions options;
      options.animate_duration = 1000;  // steps that change get tween frames
      CompileResult out = share ? Compile(parsed.map, options)
                                : internal::CompileWithoutSharing(parsed.map, options);
      ASSERT_NE(out.root, nullptr) << out.err.Message();
      int fields = 0;
      VisitFields(out.root, [&](const Field& f) {
        ++fields;
        // The expected keyword is worked out afresh from the name's text, so a stored keyword that
        // no longer matches its name shows up here.
        std::string_view want = f.name == nullptr ? "" : velaast::KeywordView(*f.name);
        EXPECT_EQ(f.NameKeyword(), want) << NameText(f);
        // A negative index means no keyword and must not be used on the list; otherwise the index
        // has to lead to the same word as NameKeyword.
        int at = f.NameKeywordIndex();
        EXPECT_EQ(at < 0 ? std::string_view() : velaast::kReservedKeywordList[size_t(at)], want);
      });
      // Without this, a walk that reached no field would pass with nothing compared.
      EXPECT_GT(fields, 0);
      // The walk only compares two readings of a name, so a fixed answer is checked as well. The
      // lower-case path also finds fields written as SHAPE or with the KELVIN SIGN.
      if (*c.field != '\0') {
        Field* f = FieldAt(out, c.field);
        ASSERT_NE(f, nullptr) << c.field;
        EXPECT_EQ(f->NameKeyword(), c.want);
      }
    }
  }
}

// The same over every file of the IR corpus, shared and whole.
TEST(VelaIrReaders, CorpusFieldsKeepTheKeywordTheirNamesName) {
  std::filesystem::path dir = std::filesystem::path(VELAIR_TESTDATA_DIR) / "corpus";
  int files = 0;
  int keywords = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".vela") continue;
    ++files;
    auto parsed = velaparser::ParseContext(base::Context(), entry.path().filename().string(),
                                           testing::ReadTestFile(entry.path()));
    // Files with syntax errors are skipped but already counted, so the floor on `files` is about
    // files found, not files compiled.
    if (parsed.err) continue;
    CompileOptions options;
    // Imports in a corpus file are looked up in the corpus directory itself.
    options.fs = std::make_shared<RootedFS>(dir.string());
    options.animate_duration = 1000;
    for (bool share : {true, false}) {
      CompileResult out = share ? Compile(parsed.map, options)
                                : internal::CompileWithoutSharing(parsed.map, options);
      // The root is not asserted here: a file that fails to compile may leave it null, and the
      // walk then visits nothing.
      VisitFields(out.root, [&](const Field& f) {
        std::string_view want = f.name == nullptr ? "" : velaast::KeywordView(*f.name);
        keywords += want.empty() ? 0 : 1;
        EXPECT_EQ(f.NameKeyword(), want) << entry.path().filename() << " " << NameText(f);
      });
    }
  }
  // These floors keep the test from passing on a nearly empty directory or a walk that misses most
  // fields. `keywords` adds up both compilations of each file.
  EXPECT_GE(files, 35);
  EXPECT_GT(keywords, 100);
}

}  // namespace readers_test
}  // namespace vela::velair

namespace vela::velair {
namespace {

// A step starts with its base's edges, and a plain `a -> b` in it would declare a second edge
// beside the inherited one. Changes to an inherited edge therefore have to print in the indexed
// form, `(a -> b)[0]`.
TEST(VelaIrPrint, BoardsWithInheritedContentReadBackTheSame) {
  struct {
    const char* src;
    const char* contains;  // a piece of the printed text
  } cases[] = {
      {"a -> b\nsteps: {s1: {a.style.fill: red}; s2: {b.style.fill: blue}}\n", "(a -> b)[0]"},
      {"c: {x -> y}\nsteps: {s1: {c.x.label: one}; s2: {c -> d}}\n", "(x -> y)[0]"},
      {"a -> b\nscenarios: {p: {a -> b}; q: {c}}\n", "a -> b"},
      {"a -> b: {style.stroke: red}\nsteps: {s1: {(a -> b)[0].label: hi}; s2: {a -> b}}\n",
       "(a -> b)[0]: {"},
      {"layers: {l: {a -> b; steps: {s1: {a -> c}; s2: {c -> a}}}}\n", "(a -> c)[0]"},
  };
  for (const auto& c : cases) {
    auto parsed = velaparser::ParseContext(base::Context(), "", c.src);
    CompileResult first = Compile(parsed.map, {});
    ASSERT_NE(first.root, nullptr) << c.src << first.err.Message();
    std::string printed = first.root->String();
    EXPECT_NE(printed.find(c.contains), std::string::npos) << c.src << "\n" << printed;
    auto reparsed = velaparser::ParseContext(base::Context(), "", printed);
    ASSERT_FALSE(reparsed.err) << printed;
    CompileResult second = Compile(reparsed.map, {});
    ASSERT_NE(second.root, nullptr) << printed << second.err.Message();
    // Compared with the first printing, not with the source, whose layout differs: printing,
    // reading and printing again must change nothing.
    EXPECT_EQ(second.root->String(), printed) << c.src;
  }
}

// An edge printed on its own writes its map's statements at file level,
// after the colon; inside a map, the edge's map is a braced block, so that
// the map reads back.
TEST(VelaIrPrint, AnEdgesMapPrintsAtFileLevelOnItsOwn) {
  auto parsed = velaparser::ParseContext(base::Context(), "",
                                         "a -> b: {style.stroke: red; label: x}\nc -> d: y\n");
  CompileResult out = Compile(parsed.map, {});
  ASSERT_NE(out.root, nullptr) << out.err.Message();
  ASSERT_EQ(out.root->edges.size(), 2u);
  EXPECT_EQ(out.root->edges[0]->String(), "a -> b: style: {\n  stroke: red\n}\nlabel: x\n");
  EXPECT_EQ(out.root->edges[1]->String(), "c -> d: y");
  // The ends a, b, c and d were never declared on their own; the edges created them as fields, and
  // a map prints its fields before its edges.
  EXPECT_EQ(out.root->String(),
            "a\nb\nc\nd\na -> b: {\n  style: {\n    stroke: red\n  }\n  label: x\n}\nc -> d: y\n");
}

// A step's copy of the root's settings prints with them, `animate-duration`
// included: read back, it is the step's own setting, which only the root may
// hold.
TEST(VelaIrPrint, CopiesOfTheRootsSettingsPrintWithThem) {
  auto parsed = velaparser::ParseContext(
      base::Context(), "", "vars: {vela-config: {animate-duration: 500}}\nsteps: {s1: {a}}\n");
  CompileResult first = Compile(parsed.map, {});
  ASSERT_NE(first.root, nullptr) << first.err.Message();
  std::string printed = first.root->String();
  EXPECT_EQ(printed,
            "vars: {\n  vela-config: {\n    animate-duration: 500\n  }\n}\n\nsteps: {\n  s1: {\n"
            "    vars: {\n      vela-config: {\n        animate-duration: 500\n      }\n    }\n"
            "    a\n  }\n}\n");
  auto reparsed = velaparser::ParseContext(base::Context(), "", printed);
  ASSERT_FALSE(reparsed.err) << printed;
  EXPECT_EQ(Compile(reparsed.map, {}).err.Message(),
            "11:9: \"animate-duration\" can only be set in the diagram's root vars.vela-config");
}

}  // namespace
}  // namespace vela::velair
