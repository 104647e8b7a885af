/*
 * Checks the printer on two kinds of input: trees parsed from text, where stored ranges steer the
 * layout, and nodes built by code, which have no ranges. A further test compiles each tree twice,
 * because compiling calls the printer and must not alter what it reads. The last tests hold the
 * key printing functions to each other and to the plain-part rule, so that a shortcut for plain
 * keys gives the same text as the full path.
 */
#include "vela/velaformat/format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "vela/velaast/json.h"
#include "vela/velaast/keywords.h"
#include "vela/velair/import_fs.h"
#include "vela/velair/tests/test_files.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velaformat {
namespace {

// A parse error is recorded but does not stop the test, since the ASSERT macros cannot be used in
// a function that returns a value. The caller then still compares the output, and its trace names
// the input.
velaast::Ptr<velaast::Map> Parse(std::string_view text) {
  velaparser::ParseOutput out = velaparser::ParseContext(nullptr, "", text);
  EXPECT_FALSE(out.err) << out.err.Message();
  return out.map;
}

// Each row pins one layout or quoting rule. Line structure comes from the input: `{b;c}` stays on
// one line as `{b; c}`, while the single line break in `[1;2\n3]` is enough to give all three
// elements a line of their own.
TEST(Format, ParsedTextPrintsCanonically) {
  struct Case {
    std::string_view in, want;
  };
  // Case depends on position, not on the word alone. `Shape: circle` is lower-cased, but Shape
  // directly under layers, classes or vars is a name the user chose and keeps its capital.
  // Likewise `steps` gets a blank line above it at the top level but not inside the map of `a`.
  for (const Case& c : std::initializer_list<Case>{
           {"", ""},
           {"a\nb", "a\nb\n"},
           {"a\n\n\nb", "a\n\nb\n"},
           {"a\nsteps: {x}", "a\n\nsteps: {x}\n"},
           {"a: {\n  b\n  steps: {x}\n}", "a: {\n  b\n  steps: {x}\n}\n"},
           {"a # note\nb\n# own line", "a # note\nb\n# own line\n"},
           // A full-line comment right below a trailing one joins it.
           {"a # note\n# more", "a\n# note\n# more\n"},
           {"Shape: circle", "shape: circle\n"},
           {"x.LAYERS: 1", "x.LAYERS: 1\n"},
           {"LAYERS: {\n  Shape: {}\n}", "layers: {\n  Shape: {}\n}\n"},
           {"classes: {Shape}", "classes: {Shape}\n"},
           {"vars: {a: {Shape: 1}}", "vars: {a: {Shape: 1}}\n"},
           {"x: 1 {\n  y\n}", "x: 1 {\n  y\n}\n"},
           {"a -> b", "a -> b\n"},
           {"(a -> b)[0].style.opacity: 0.5", "(a -> b)[0].style.opacity: 0.5\n"},
           // Edge ends and the key after an index are keys of the statement.
           {"Shape -> b", "shape -> b\n"},
           {"a -> x.LABEL", "a -> x.label\n"},
           {"(a -> b)[0].Style.Opacity: 0.5", "(a -> b)[0].style.opacity: 0.5\n"},
           {"x.(A -> Shape)", "x.(A -> shape)\n"},
           {"a -> Layers", "a -> Layers\n"},
           {"\"Shape\" -> b", "\"Shape\" -> b\n"},
           // Names of variables and imports are not keys being declared.
           {"a: ${Shape}", "a: ${Shape}\n"},
           {"a: @Shape", "a: @Shape\n"},
           {"(a -> b)[ * ]", "(a -> b)[*]\n"},
           {"(\"a\" *-- b)", "(\"a\" *- b)\n"},
           {"a <--> b; c --- d", "a <-> b\nc -- d\n"},
           {"x.(a -> b)", "x.(a -> b)\n"},
           {"&a: b\n!&c: d", "&a: b\n!&c: d\n"},
           {"a:   b  ", "a: b\n"},
           {"a: {b;c}", "a: {b; c}\n"},
           {"a: {\n\n\n  b\n}", "a: {\n  b\n}\n"},
           {"a: {}", "a: {}\n"},
           {"a: []", "a: []\n"},
           {"a: [1;2\n3]", "a: [\n  1\n  2\n  3\n]\n"},
           {"a: ['it''s']", "a: ['it''s']\n"},
           {"a: |md # hi |", "a: |md # hi |\n"},
           {"a: | |", "a: |md |\n"},
           {"a: |go\n      x\n        y\n    |", "a: |go\n  x\n    y\n|\n"},
           {"a: @./x", "a: @x\n"},
           {"a: @../\"x\".vela", "a: @../\"x\".vela\n"},
           {"a: @./Null", "a: @\"Null\"\n"},
           {"a: @..//./a//b.k", "a: @../a/b.k\n"},
           {"...@x; ...${y}", "...@x\n...${y}\n"},
           {"a: unsuspend", "a: unsuspend\n"},
           {"* -> x", "* -> x\n"},
           {"a: x\\ ", "a: x\\ \n"},
           {"\"\"\"\n  a\n\n  b\n\"\"\"", "\"\"\"\na\n\nb\n\"\"\"\n"},
           {"\"\"\" one \"\"\"", "\"\"\" one \"\"\"\n"},
           {"a: {\n  \"\"\"\n  x\n  \"\"\"\n}", "a: {\n  \"\"\"\n  x\n  \"\"\"\n}\n"},
           // Kept apart: printed on consecutive lines they would read back as one.
           {"a #\n; # b", "a #\n\n# b\n"},
           // A blank block line prints bare, never as indentation alone.
           {"a: |\nx\n   \n  y\n|", "a: |md\n  x\n\n    y\n|\n"},
           {"a: @ /x", "a: @/x\n"},
           {"a: @. /x", "a: @x\n"},  // relative, as written
           {"a: @.. /x", "a: @../x\n"},
           {"a: @/ /x", "a: @/x\n"},
           {"a: @ /", "a: @\"/\"\n"},
           {"a: @ / x", "a: @\"/ x\"\n"},
           // An edge group's source may begin with what reads as a filter elsewhere.
           {"(&<n)", "\\& <- n\n"},
           {"(!&x -> y)", "\\!&x -> y\n"},
           {"&(&<n)", "&& <- n\n"},
           {"a: @../x; b: @/x", "a: @../x\nb: @/x\n"},
           // Name paths keep the escapes of keys, even inside a value.
           {"t: @R.-\\\n>", "t: @R.\\->\n"},
           {"t: ${x.-\\\n>}", "t: ${x.\\->}\n"},
           {"t: @x.Shape", "t: @x.Shape\n"},
           // A key ending in '<' and an escaped blank would read as an arrow.
           {"<\\ ", "\\<\\ \n"},
           {"a.b<\\ ", "a.b\\<\\ \n"},
       }) {
    SCOPED_TRACE(c.in);
    // The comparison is byte for byte, so the final line break that a non-empty file gets, and the
    // empty output for empty input, are part of what is checked.
    EXPECT_EQ(Format(Parse(c.in)), c.want);
  }
}

TEST(Format, NodesBuiltByCode) {
  // A null node prints as nothing, so callers can pass an optional child without testing it first.
  EXPECT_EQ(Format(nullptr), "");

  auto single = velaast::MakeNode<velaast::SingleQuotedString>();
  single->value = "it's";
  EXPECT_EQ(Format(single), "'it''s'");
  // The quoted form is worked out for the output only. If it were stored in raw, the JSON of a
  // tree would differ before and after a compile.
  EXPECT_EQ(single->raw, "");  // printing leaves the tree as it was

  auto suspension = velaast::MakeNode<velaast::Suspension>();
  EXPECT_EQ(Format(suspension), "unsuspend");

  auto block = velaast::MakeNode<velaast::BlockString>();
  block->tag = "md";
  // One and two bars both occur in this value, so the delimiter must be three bars long or the
  // text would end the block early. The outer blanks are trimmed, and the two spaces before `one`
  // in the output are indentation.
  block->value = "  one|two\n||three  ";
  EXPECT_EQ(Format(block), "|||md\n  one|two\n  ||three\n|||");
  EXPECT_EQ(block->range.MarshalText(), ",1:0:0-2:0:0");

  auto empty_block = velaast::MakeNode<velaast::BlockString>();
  // The tag prints as the node holds it: this one has none, so no `md` appears, unlike in the
  // parsed row for `a: | |`.
  EXPECT_EQ(Format(empty_block), "| |");

  auto import = velaast::MakeNode<velaast::Import>();
  import->pre = "../";
  auto first = velaast::MakeNode<velaast::DoubleQuotedString>();
  first->value.push_back({.string = "x"});
  import->path.push_back(velaast::StringBox(first));
  import->path.push_back(velaast::RawStringBox("vela", true));
  // With `vela` behind it, the quoted x keeps its quotes. Once that part is removed below, x
  // prints bare, and the `./` prefix is dropped as redundant.
  EXPECT_EQ(Format(import), "@../\"x\".vela");
  import->pre = "./";
  import->path.pop_back();
  EXPECT_EQ(Format(import), "@x");

  // A key element built by code prints a literal star escaped.
  auto key = velaast::MakeNode<velaast::Key>();
  key->key = velaast::MakeKeyPathString({velaast::RawString("a", true)});
  // Only the text is replaced; the node gets no pattern with it, so the star is plain text and not
  // a glob.
  key->key->path[0].As<velaast::UnquotedString>()->value[0].string = "a*";
  EXPECT_EQ(Format(key), "a\\*");

  auto index = velaast::MakeNode<velaast::EdgeIndex>();
  index->glob = true;
  EXPECT_EQ(Format(index), "[*]");
}

// A compile prints parts of the tree it reads (ids, texts, the board's
// source); printing must leave that tree as it was, or a second compile of
// it gives another IR. The IR corpus, and single-quoted strings in each
// place a compile prints.
TEST(Format, ATreeCompiledTwiceGivesTheSameIr) {
  std::filesystem::path dir = std::filesystem::path(VELAIR_TESTDATA_DIR) / "corpus";
  velair::CompileOptions options;
  // Imports in the corpus are resolved against the corpus directory.
  options.fs = std::make_shared<velair::RootedFS>(dir.string());
  options.animate_duration = 1000;
  // Returns everything compared about one compile as a single string: the JSON and the textual
  // form of the IR, or a message starting with ERR when there is no root.
  auto compile = [&](const velaast::Ptr<velaast::Map>& ast) {
    velair::CompileResult out = velair::Compile(ast, options);
    if (out.root == nullptr) return "ERR " + out.err.Message();
    std::string json = velair::ToJson(*out.root);
    return json + "\n" + out.root->String();
  };
  // Takes the JSON of the tree before the first compile and expects the same afterwards, then
  // compiles the same tree again. A failed parse leaves this lambda only, so the remaining inputs
  // are still checked.
  auto check = [&](const std::string& name, const std::string& text) {
    SCOPED_TRACE(name);
    velaparser::ParseOutput parsed = velaparser::ParseContext(base::Context(), name, text);
    ASSERT_FALSE(parsed.err) << parsed.err.Message();
    std::string tree = velaast::ToJson(parsed.map);
    std::string first = compile(parsed.map);
    // Two compiles that fail alike would compare equal, so a result that begins with ERR is ruled
    // out first.
    EXPECT_EQ(first.rfind("ERR", 0), std::string::npos) << first;
    EXPECT_EQ(velaast::ToJson(parsed.map), tree);
    EXPECT_EQ(compile(parsed.map), first);
  };
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".vela") continue;
    ++files;
    check(entry.path().filename().string(), velair::testing::ReadTestFile(entry.path()));
  }
  // Guards against a corpus that is empty or mostly gone, with which the loop would pass having
  // checked little or nothing. Raise or lower it with the number of .vela files.
  EXPECT_GE(files, 35);
  // Single-quoted strings as label, key, edge end, array element, variable and arrowhead value:
  // printing any of them must not fill in the node's raw text.
  for (std::string_view text : std::initializer_list<std::string_view>{
           "a: 'it''s'",
           "'a b' -> c: 'x'",
           "a: {label: 'q'; style.fill: 'red'}",
           "x: ['a'; 'b']",
           "vars: {v: 'q'}\ny: ${v}",
           "'a' -> b\n('a' -> b)[0]: 'l'",
           "a.'b c': 'd'",
           "layers: {l: {'k': 'v'}}",
           "a -> b: {source-arrowhead: 'x'}",
       }) {
    check(std::string(text), std::string(text));
  }
}

TEST(Format, EdgeArrows) {
  struct Case {
    std::string_view src_arrow, dst_arrow, want;
  };
  // The line is two dashes only when both ends are empty; one arrowhead at either end shortens it
  // to one. A star at the source end puts the whole edge in parentheses, a star at the destination
  // does not: `(a *- b)` but `a -* b`.
  for (const Case& c : std::initializer_list<Case>{{"", "", "a -- b"},
                                                   {"", ">", "a -> b"},
                                                   {"<", "", "a <- b"},
                                                   {"<", ">", "a <-> b"},
                                                   {"", "*", "a -* b"},
                                                   {"*", "", "(a *- b)"},
                                                   {"*", ">", "(a *-> b)"},
                                                   {"<", "*", "a <-* b"},
                                                   {"*", "*", "(a *-* b)"}}) {
    auto edge = velaast::MakeNode<velaast::Edge>();
    edge->src = velaast::MakeKeyPathString({velaast::RawString("a", true)});
    edge->dst = velaast::MakeKeyPathString({velaast::RawString("b", true)});
    edge->src_arrow = c.src_arrow;
    edge->dst_arrow = c.dst_arrow;
    EXPECT_EQ(Format(edge), c.want);
  }
}

TEST(Format, KeyPathsQuoteLikeKeys) {
  using velaast::RawString;
  // A bare key path knows nothing of the statement around it, so reserved words are lower-cased at
  // any position. That is why LAYERS after `x-y` becomes `layers` below, though the statement
  // `x.LAYERS: 1` keeps its capitals. A blank inside a part needs no quotes, but a dot does.
  EXPECT_EQ(FormatKeyPath({RawString("a", true), RawString("Shape", true), RawString("x y", true)}),
            "a.shape.x y");
  EXPECT_EQ(FormatKeyPath({RawString("a.b", true)}), "\"a.b\"");
  EXPECT_EQ(FormatKeyPath({RawString("NULL", true)}), "'null'");
  EXPECT_EQ(FormatKeyPath({RawString("x-y", true), RawString("LAYERS", true)}), "x-y.layers");
  EXPECT_EQ(FormatKeyPath({RawString("", true)}), "\"\"");
  // Keywords and "null" in any case; names that only begin like them stay.
  struct Case {
    const char* key;
    const char* want;
  };
  // The match is on the whole word after lower-casing: `Nulls`, `Style_` and `fillx` are ordinary
  // names, while `3D` is reserved and prints as `3d`.
  for (const Case& c : std::initializer_list<Case>{{"NuLl", "'null'"},
                                                   {"Nulls", "Nulls"},
                                                   {"nul", "nul"},
                                                   {"STYLE", "style"},
                                                   {"Style_", "Style_"},
                                                   {"3D", "3d"},
                                                   {"Fill", "fill"},
                                                   {"fillx", "fillx"},
                                                   {"a.b", "\"a.b\""},
                                                   {"x y", "x y"},
                                                   {"", "\"\""}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(FormatKeyPath({RawString(c.key, true)}), c.want);
    EXPECT_EQ(FormatKeyPart(RawString(c.key, true).get()), c.want);
  }
  // The text for a null part is left open; what counts is that both functions agree on it.
  EXPECT_EQ(FormatKeyPart(nullptr), FormatKeyPath({nullptr}));
}

// The plain-part rule other printers of keys share: a plain part prints as
// it stands.
TEST(Format, PlainKeyPartsPrintAsTheyStand) {
  struct Case {
    std::string_view text;
    bool plain;
  };
  // Bytes outside ASCII are not plain, even where they form a letter. The last row passes its
  // length because a view built from the literal alone would stop at the zero byte and see only
  // `a`.
  for (const Case& c : std::initializer_list<Case>{{"a", true},
                                                   {"A_9", true},
                                                   {"_", true},
                                                   {"", false},
                                                   {"a-b", false},
                                                   {"a b", false},
                                                   {"a.b", false},
                                                   {"*", false},
                                                   {"\xc3\xa9", false},
                                                   {std::string_view("a\0b", 3), false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsPlainKeyPart(c.text), c.plain);
    // Rows marked plain must not be null or a reserved word with capitals: STYLE has only plain
    // bytes too, yet prints as `style`, so the comparison below would fail.
    if (c.plain) {
      EXPECT_EQ(FormatKeyPart(velaast::RawString(c.text, true).get()), c.text);
    }
  }
}

}  // namespace
}  // namespace vela::velaformat
