#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/format/format.h"
#include "vela/velair/internal.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

struct CompiledIrTest {
  CompileResult out;
  std::string text;  // String of the root, or the errors
};

CompiledIrTest CompileTextIrTest(const std::string& src, CompileOptions options = {}) {
  auto parsed = velaparser::ParseContext(base::Context(), "", src);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  CompiledIrTest r;
  r.out = Compile(parsed.map, options);
  if (r.out.root != nullptr) {
    r.text = r.out.root->String();
  } else if (r.out.err) {
    r.text = "ERR " + r.out.err.Message();
  }
  return r;
}

struct IrCase {
  const char* name;
  const char* src;
  const char* want;
};

TEST(VelaIrCompile, StatementsCompileToCanonicalText) {
  const IrCase cases[] = {
      {"label and map", "a: x {b}\n", "a: x {\n  b\n}\n"},
      {"key path", "a.b.c: x\n", "a: {\n  b: {\n    c: x\n  }\n}\n"},
      {"underscore step", "a: {b: {_.c: 1}}\n", "a: {\n  b: {}\n  c: 1\n}\n"},
      {"null deletes", "x: 1\nx: null\ny\n", "y\n"},
      {"suspend removes", "x: 1\nx: suspend\ny\n", "y\n"},
      {"edge unsuspend brings ends back", "x.a -> b\nx: suspend\n(x.a -> b)[0]: unsuspend\n",
       "x: {\n  a\n}\nb\nx.a -> b\n"},
      {"unsuspend keeps", "x: 1\nx: suspend\nx: unsuspend\n", "x: 1\n"},
      {"a suspended keyword stays",
       "a: {shape: circle}\na.shape: suspend\n\"b\".\"shape\": suspend\n",
       "a: {\n  shape: circle\n}\n\"b\": {}\n"},
      {"case folds names", "a: 1\nA: 2\n", "a: 2\n"},
      {"chain", "a -> b -> c\n", "a\nb\nc\na -> b\nb -> c\n"},
      {"edge in common scope", "x.a -> x.b\n", "x: {\n  a\n  b\n  a -> b\n}\n"},
      {"indexed edge label", "a -> b\n(a -> b)[0]: hi\n", "a\nb\na -> b: hi\n"},
      {"edge key", "a -> b\n(a -> b)[0].style.fill: red\n",
       "a\nb\na -> b: {\n  style: {\n    fill: red\n  }\n}\n"},
      {"indexed delete", "a -> b\n(a -> b)[0]: null\n", "a\nb\n"},
      {"array", "a: [1; two; [3]]\n", "a: [1; two; [3]]\n"},
      {"var whole value", "vars: {n: 5}\nx: ${n}\n", "vars: {\n  n: 5\n}\nx: 5\n"},
      {"var in quotes", "vars: {n: 5}\nx: \"${n}\"\n", "vars: {\n  n: 5\n}\nx: \"5\"\n"},
      {"var in text", "vars: {n: 5}\nx: a${n}b\n", "vars: {\n  n: 5\n}\nx: a5b\n"},
      {"var chain", "vars: {a: 1; b: ${a}}\nx: ${b}\n", "vars: {\n  a: 1\n  b: 1\n}\nx: 1\n"},
      {"map spread", "vars: {m: {p: 1; q: 2}}\nx: {...${m}; q: 3}\n",
       "vars: {\n  m: {\n    p: 1\n    q: 2\n  }\n}\nx: {\n  p: 1\n  q: 3\n}\n"},
      {"spread after own key wins", "vars: {m: {q: 2}}\nx: {q: 3; ...${m}}\n",
       "vars: {\n  m: {\n    q: 2\n  }\n}\nx: {\n  q: 2\n}\n"},
      {"array spread", "vars: {l: [1; 2]}\nx: [0; ...${l}; 3]\n",
       "vars: {\n  l: [1; 2]\n}\nx: [0; 1; 2; 3]\n"},
      {"composite var", "vars: {m: {p: 1}}\nx: ${m}\n",
       "vars: {\n  m: {\n    p: 1\n  }\n}\nx: {\n  p: 1\n}\n"},
      {"map var read before its place", "x: ${v.q}\nvars: {w: {q: 1}; v: ${w}}\n",
       "x: 1\nvars: {\n  w: {\n    q: 1\n  }\n  v: {\n    q: 1\n  }\n}\n"},
      {"map var read through another", "x: ${u}\nvars: {w: {q: 1}; v: ${w}; u: ${v.q}}\n",
       "x: 1\nvars: {\n  w: {\n    q: 1\n  }\n  v: {\n    q: 1\n  }\n  u: 1\n}\n"},
      {"map var read before its place in a map", "a: {x: ${v}; vars: {w: {q: 1}; v: ${w}}}\n",
       "a: {\n  x: {\n    q: 1\n  }\n  vars: {\n    w: {\n      q: 1\n    }\n    v: {\n      q: "
       "1\n    }\n  }\n}\n"},
      {"layer starts empty", "a\n\nlayers: {l: {b}}\n", "a\n\nlayers: {\n  l: {\n    b\n  }\n}\n"},
      {"scenario copies board", "a: A\nlabel: T\n\nscenarios: {s: {b}}\n",
       "a: A\nlabel: T\n\nscenarios: {\n  s: {\n    a: A\n    b\n  }\n}\n"},
      {"steps chain", "a\n\nsteps: {one: {x}; two: {y}}\n",
       "a\n\nsteps: {\n  one: {\n    a\n    x\n  }\n  two: {\n    a\n    x\n    y\n  }\n}\n"},
  };
  for (const IrCase& c : cases) {
    EXPECT_EQ(CompileTextIrTest(c.src).text, c.want) << c.name;
  }
}

// Deleting the last property of a `style` block deletes the block, whatever
// deleted it; a quoted "style" is an ordinary field and stays.
TEST(VelaIrCompile, AStyleBlockGoesWithItsLastProperty) {
  const IrCase cases[] = {
      {"null", "x.style.fill: red\nx.style.fill: null\n", "x: {}\n"},
      {"null keeps other properties", "x.style: {fill: red; stroke: blue}\nx.style.fill: null\n",
       "x: {\n  style: {\n    stroke: blue\n  }\n}\n"},
      {"quoted style stays", "x.\"style\".fill: red\nx.\"style\".fill: null\n",
       "x: {\n  \"style\": {}\n}\n"},
      {"deletion after a spread",
       "x: {...${v}}\nx.style.fill: null\nvars: {v: {style.fill: red; a}}\n",
       "x: {\n  a\n}\nvars: {\n  v: {\n    style: {\n      fill: red\n    }\n    a\n  }\n}\n"},
      {"suspended property", "x.style.foo: 1\nx.style.foo: suspend\n", "x: {}\n"},
  };
  for (const IrCase& c : cases) {
    EXPECT_EQ(CompileTextIrTest(c.src).text, c.want) << c.name;
  }
}

// The fields an edge statement makes on the way to the map that holds the
// edge stay only while something refers to them or they hold something.
TEST(VelaIrCompile, FieldsMadeOnlyForAnEdgeGoWhenLeftEmpty) {
  const IrCase cases[] = {
      {"edge not made", "a\nx.p -> x.shape\n", "a\n"},
      {"deeper", "a\nx.y.p -> x.y.style\n", "a\n"},
      {"named elsewhere", "x\nx.p -> x.shape\n", "x: {}\n"},
      {"edge made", "x.y.p -> x.y.q\n", "x: {\n  y: {\n    p\n    q\n    p -> q\n  }\n}\n"},
  };
  CompileOptions options;
  options.return_ir_on_errors = true;
  for (const IrCase& c : cases) {
    EXPECT_EQ(CompileTextIrTest(c.src, options).text, c.want) << c.name;
  }
}

// The key after an edge index may hold arrow text; printed as a field of the
// edge's map it must not read back as a connection.
TEST(VelaIrCompile, KeysWithArrowsAfterAnEdgeIndexPrintBackAsKeys) {
  std::string first = CompileTextIrTest("a -> b\n(a -> b)[0].x<- c\n(a -> b)[0].<- d\n").text;
  EXPECT_EQ(first, "a\nb\na -> b: {\n  x\\<- c\n  \\<- d\n}\n");
  EXPECT_EQ(CompileTextIrTest(first).text, first);
}

TEST(VelaIrCompile, BadStatementsGiveLocatedErrors) {
  const IrCase cases[] = {
      {"shape not last", "a.shape.x: 1\n", "1:3: \"shape\" must be the last part of the key"},
      {"underscore at root", "_.x: 1\n", "1:1: invalid underscore: no parent"},
      {"only underscores", "a: {_: 1}\n", "1:5: field key must contain more than underscores"},
      {"underscore inside", "a._.b\n", "parent \"_\" can only be used in the beginning of paths"},
      {"missing indexed edge", "a -> b\n(a -> b)[5]: x\n", "2:2: indexed edge does not exist"},
      {"edge between boards", "a\nlayers: {l: {b}}\na -> layers.l.b\n",
       "3:1: cannot create edges between boards"},
      {"edge inside edge", "a -> b: {c -> d}\n", "1:10: cannot create edge inside edge"},
      {"board keyword alone", "a -> layers\n", "edge with board keyword alone doesn't make sense"},
      {"cycle", "vars: {a: ${b}; b: ${a}}\nx: ${a}\n", "cyclic variable reference \"a\""},
      {"array spreads itself", "vars: {a: [1; ...${a}]}\n",
       "cyclic composite variable reference \"a\""},
      {"maps spread each other", "vars: {a: {...${b}}; b: {...${a}}}\n",
       "cyclic composite variable reference"},
      {"map holds itself", "vars: {m: {a: ${m}}}\n", "cyclic composite variable reference \"m\""},
      {"unknown var", "x: ${nope}\n", "could not resolve variable \"nope\""},
      {"map in quotes", "vars: {m: {a}}\nx: \"${m}\"\n",
       "cannot substitute map variable \"m\" in quotes"},
      {"composite in text", "vars: {m: {a}}\nx: a${m}\n",
       "cannot substitute composite variable \"m\" as part of a string"},
      {"edge array", "a -> b: [1]\n", "edges cannot be assigned arrays"},
      {"keyword in edge", "a.style -> b\n", "reserved keywords are prohibited in edges"},
      {"board root", "a.style.layers: {x}\n", "layers must be declared at a board root scope"},
      {"filter outside glob", "x: {&shape: circle}\n",
       "1:5: glob filters cannot be used outside globs"},
      {"imports without a file system", "x: @y\n",
       "1:4: failed to import \"y.vela\": velair: imports are disabled; provide "
       "CompileOptions.FS to enable them"},
      {"array index", "a: [1]\na.b: 2\n", "cannot index into array"},
  };
  for (const IrCase& c : cases) {
    CompiledIrTest r = CompileTextIrTest(c.src);
    EXPECT_EQ(r.out.root, nullptr) << c.name;
    EXPECT_NE(r.text.find(c.want), std::string::npos) << c.name << ": " << r.text;
  }
}

TEST(VelaIrCompile, RepeatedEdgesAreNumberedByTheirEnds) {
  CompiledIrTest r = CompileTextIrTest("a -> b\na -> b\na -> b\nb <- a\nb -> a\n");
  ASSERT_NE(r.out.root, nullptr);
  const auto& edges = r.out.root->edges;
  ASSERT_EQ(edges.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(edges[i]->id.index, i);
  EXPECT_EQ(edges[4]->id.index, 0);
  EXPECT_EQ(edges[0]->IDString(), "(a -> b)[0]");
  EXPECT_EQ(edges[4]->IDString(), "(b -> a)[0]");
}

// An edge statement's edges each hold a context naming the edge and the
// map it was made in, and the references the statement gave the edge's ends
// hold that same context (edges met by a field's deletion are found by it);
// a key written before the edges is referenced by a context naming none.
TEST(VelaIrCompile, EdgeStatementContextsNameTheirEdgeAndMap) {
  struct Case {
    const char* src;
    const char* map;  // the field whose map holds the edges; null for the root
    size_t edges;     // edges made by the last statement, at the end of the map
  };
  const Case cases[] = {
      {"a -> b", nullptr, 1},
      {"a -> b: {style.stroke: red}", nullptr, 1},
      {"a -> b -> c: chain", nullptr, 2},
      {"a -> b\n(a -> b)[0].style.stroke: red\nc <- d", nullptr, 1},
      {"x.(a -> b -> c)", "x", 2},
      {"x: {a -> b}", "x", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    CompiledIrTest r = CompileTextIrTest(c.src);
    ASSERT_NE(r.out.root, nullptr) << r.text;
    Map* m = r.out.root;
    if (c.map != nullptr) {
      Field* holder = r.out.root->GetFieldByName(c.map);
      ASSERT_NE(holder, nullptr);
      m = holder->map();
      ASSERT_NE(m, nullptr);
      // The key before the edges is referenced by the statement, naming no edge.
      ASSERT_FALSE(holder->references.empty());
      EXPECT_EQ(holder->references.back().context->edge, nullptr);
    }
    ASSERT_GE(m->edges.size(), c.edges);
    const RefContext* previous = nullptr;
    for (size_t i = m->edges.size() - c.edges; i < m->edges.size(); ++i) {
      const Edge* e = m->edges[i];
      ASSERT_FALSE(e->references.empty());
      const RefContext* ctx = e->references.back().context;
      ASSERT_NE(ctx, nullptr);
      ASSERT_NE(ctx->edge, nullptr);
      EXPECT_EQ(ctx->scope_map, m);
      EXPECT_NE(ctx, previous) << "each edge of a chain has a context of its own";
      previous = ctx;
      // The context's edge is the one written for this edge: its ends.
      EXPECT_EQ(velaast::ScalarStringView(*ctx->edge->src->path.back().Unbox()),
                velaast::ScalarStringView(*e->id.src_path.back()));
      EXPECT_EQ(velaast::ScalarStringView(*ctx->edge->dst->path.back().Unbox()),
                velaast::ScalarStringView(*e->id.dst_path.back()));
      for (const SyntaxPath* end : {&e->id.src_path, &e->id.dst_path}) {
        const Field* f = m->GetField(end->Counted());
        ASSERT_NE(f, nullptr);
        bool held = std::any_of(f->references.begin(), f->references.end(),
                                [&](const FieldReference& ref) { return ref.context == ctx; });
        EXPECT_TRUE(held) << "an end's reference holds the edge's context";
      }
    }
  }
}

// An edge's number counts the edges of its ends already in the map, found
// through the map's index of edge ends: the index grows many times over a
// map of hundreds of edges, and is built again from the list after each
// deletion, which moves the edges behind the deleted one.
TEST(VelaIrCompile, EdgesAreNumberedByTheEdgesOfTheirEndsInLargeMaps) {
  struct Made {
    std::string tail;
    std::string head;
    int64_t index;
  };
  std::vector<Made> want;
  std::string src;
  auto add = [&](const std::string& statement, const std::string& tail, const std::string& head) {
    int64_t n = 0;
    for (const Made& m : want) n += m.tail == tail && m.head == head ? 1 : 0;
    want.push_back({tail, head, n});
    src += statement + "\n";
  };
  auto remove = [&](const std::string& tail, const std::string& head, int64_t index) {
    src += "(" + tail + " -> " + head + ")[" + std::to_string(index) + "]: null\n";
    std::erase_if(
        want, [&](const Made& m) { return m.tail == tail && m.head == head && m.index == index; });
  };
  for (int round = 0; round < 3; ++round) {
    for (int j = 0; j < 60; ++j) {
      std::string x = "x" + std::to_string(j);
      std::string y = "y" + std::to_string(j);
      // Either way round with the arrow at the same end: the same ends.
      add(round == 1 ? y + " <- " + x : x + " -> " + y, x, y);
      if (j % 4 == 0) add(y + " -> " + x, y, x);
    }
  }
  remove("x3", "y3", 0);
  remove("y4", "x4", 1);
  add("x3 -> y3", "x3", "y3");
  add("y4 -> x4", "y4", "x4");
  add("x59 -> y59", "x59", "y59");
  // Ends whose first edge lies before the deleted ones, which did not move.
  add("y1 <- x1", "x1", "y1");
  add("y0 -> x0", "y0", "x0");

  CompiledIrTest r = CompileTextIrTest(src);
  ASSERT_NE(r.out.root, nullptr) << r.text;
  const auto& edges = r.out.root->edges;
  ASSERT_EQ(edges.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Made& m = want[i];
    EXPECT_EQ(edges[i]->id.index, m.index) << i << ": " << edges[i]->IDString();
    std::string tail = velaast::ScalarString(*edges[i]->id.src_path.back());
    std::string head = velaast::ScalarString(*edges[i]->id.dst_path.back());
    if (edges[i]->id.src_arrow) std::swap(tail, head);
    EXPECT_EQ(tail + " " + head, m.tail + " " + m.head) << i << ": " << edges[i]->IDString();
  }
}

// Small maps are searched in order, large ones through a hash index: the
// same statements must meet the same fields and edges either way. The large
// map holds more fields and edges than a map reads in turn.
TEST(VelaIrCompile, LargeMapsFindNamesAndEdgesAsSmallOnesDo) {
  const std::string statements =
      "\xE2\x84\xAA"
      "EY: kelvin sign\n"  // folds to "key"
      "Key: kelvin\nkey: plain\n"
      "\"label\": quoted\nlabel: keyword\n\"LABEL\": again\n"
      "\xCE\xA3"
      "a: 1\n"
      "\xCF\x83"
      "a: 2\n"
      "\xCF\x82"
      "a: 3\n"  // Σ, σ, ς
      "a -> b\na -> b\nA -> B\nb <- a\nb -> a\nB -> A: back\n(a -> B)[3]: fourth\n"
      "(B -> a)[1]: null\n";
  std::string filler;
  for (int i = 0; i < 40; ++i) filler += "f" + std::to_string(i) + "\n";
  std::string filler_edges;
  for (int i = 0; i < 20; ++i) {
    filler_edges += "f" + std::to_string(i) + " -> f" + std::to_string(i + 1) + "\n";
  }
  CompiledIrTest small = CompileTextIrTest(statements);
  CompiledIrTest large = CompileTextIrTest(filler + filler_edges + statements);
  ASSERT_NE(small.out.root, nullptr) << small.text;
  ASSERT_NE(large.out.root, nullptr) << large.text;
  const std::string small_fields =
      "\xE2\x84\xAA"
      "EY: plain\n\"label\": again\nlabel: keyword\n\xCE\xA3"
      "a: 3\na\nb\n";
  const std::string small_edges = "a -> b\na -> b\na -> b\nb <- a: fourth\nb -> a\n";
  EXPECT_EQ(small.text, small_fields + small_edges);
  // The large map prints its fields, then its edges, each in their order.
  EXPECT_EQ(large.text, filler + small_fields + filler_edges + small_edges);
}

// Names naming a reserved keyword meet by the keyword they name, other
// names by their folded text: the same whether a statement names the field
// again or a spread's template brings it into a map of one field or more.
TEST(VelaIrCompile, KeywordNamesMeetTheFieldsOfTheirKey) {
  struct Case {
    const char* first;
    const char* second;
    bool same;
  };
  const Case cases[] = {
      {"label", "label", true},
      {"label", "LaBeL", true},
      {"label", "\"label\"", false},
      {"\"label\"", "label", false},
      {"\"label\"", "\"LABEL\"", true},
      {"link", "lin\xE2\x84\xAA", true},  // Kelvin sign: it lower-cases to "k"
      {"lin\xE2\x84\xAA", "LINK", true},
      // Capital I with dot: it lower-cases to "i", so both name "link", yet
      // it folds to itself, so the two keys differ.
      {"link", "l\xC4\xB0nk", false},
      {"l\xC4\xB0nk", "LINK", false},
      {"l\xC4\xB0nk", "L\xC4\xB0NK", true},
      {"shape", "\xC5\xBFhape", false},  // long s folds to "s", yet names no keyword
      {"\xC5\xBFhape", "shape", false},
      {"\"shape\"", "\xC5\xBFhape", false},
      {"\xC5\xBFhape", "Shape2", false},
      {"\xC5\xBFhape", "Shape", false},
      {"n", "N", true},
      {"label", "lab", false},
      {"fill", "shape", false},
      // Names as long as a name index keeps in its slots, and longer.
      {"abcdefghijk", "ABCDEFGHIJK", true},
      {"abcdefghijkl", "ABCDEFGHIJKL", true},
      {"abcdefghijkl", "abcdefghijk", false},
      {"abcdefghijk", "abcdefghijkl", false},
      {"\"abcdefghijkl\"", "abcdefghijkl", true},
      {"lin\xE2\x84\xAA-abcdefgh", "LINK-ABCDEFGH", true},
      {"link-abcdefgh", "l\xC4\xB0nk-abcdefgh", false},
      // Names short enough for their hashes to decide, at the edge and past it.
      {"abcde", "ABCDE", true},
      {"abcde", "abcdf", false},
      {"abcde", "abcdef", false},
      {"abcdef", "ABCDEF", true},
      {"n9999", "N9999", true},
      {"a-b_c", "A-B_C", true},
      {"\"a b\"", "\"A B\"", true},
      {"\"a|b\"", "\"A|B\"", true},
      {"\"a|b\"", "\"a}b\"", false},
      {"\xE2\x84\xAA", "k", true},
      {"\"shape\"", "\"SHAPE\"", true},
      {"\"shape\"", "Shape", false},
  };
  // No other field, a few (searched in order) and enough for the map's
  // name index (more than the sixteen a map searches in order).
  std::string many;
  for (int i = 1; i <= 20; ++i) many += "o" + std::to_string(i) + "\n";
  for (const Case& c : cases) {
    for (const std::string& others : {std::string(), std::string("o1\no2\no3\n"), many}) {
      size_t own = static_cast<size_t>(std::count(others.begin(), others.end(), '\n'));
      SCOPED_TRACE(std::string(c.first) + " / " + c.second + " among " + std::to_string(own));
      std::string target = "x: {\n" + others + c.first + ": a\n";
      const std::string texts[] = {
          target + c.second + ": b\n}\n",
          "vars: {t: {" + std::string(c.second) + ": b}}\n" + target + "...${t}\n}\n"};
      for (const std::string& text : texts) {
        CompiledIrTest r = CompileTextIrTest(text);
        ASSERT_NE(r.out.root, nullptr) << text << r.text;
        auto x = r.out.root->Query("x");
        ASSERT_TRUE(x.ok()) << r.text;
        const Map* m = static_cast<Field*>(*x)->map();
        ASSERT_NE(m, nullptr) << r.text;
        ASSERT_EQ(m->fields.size(), own + (c.same ? 1 : 2)) << r.text;
        const Field* first = m->fields[own];
        ASSERT_NE(first->primary, nullptr) << r.text;
        EXPECT_EQ(velaast::ScalarString(*first->primary->value), c.same ? "b" : "a") << r.text;
      }
    }
  }
}

// A step's board takes all of its base's fields at once, so its name index
// is first built over all of them: each of its statements must still meet
// the field it names, whatever the board's size.
TEST(VelaIrCompile, BoardsTakingManyFieldsAtOnceFindEachOfThem) {
  for (int n : {12, 20, 40, 300, 2000}) {
    SCOPED_TRACE(n);
    std::string src;
    for (int i = 0; i < n; ++i) src += "f" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
    std::string mid = std::to_string(n / 2);
    std::string last = std::to_string(n - 1);
    src += "steps: {s: {f0: a; f" + mid + ": b; F" + last + ": c; extra: d}}\n";
    CompiledIrTest r = CompileTextIrTest(src);
    ASSERT_NE(r.out.root, nullptr) << r.text;
    auto board = r.out.root->Query("steps.s");
    ASSERT_TRUE(board.ok());
    Map* step = static_cast<Field*>(*board)->map();
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->fields.size(), static_cast<size_t>(n) + 1) << "only extra is new";
    const std::pair<std::string, std::string> want[] = {
        {"f0", "a"}, {"f1", "v1"}, {"f" + mid, "b"}, {"f" + last, "c"}, {"extra", "d"}};
    for (const auto& [name, value] : want) {
      auto f = step->Query(name);
      ASSERT_TRUE(f.ok()) << name;
      const Scalar* primary = static_cast<Field*>(*f)->primary;
      ASSERT_NE(primary, nullptr) << name;
      EXPECT_EQ(velaast::ScalarString(*primary->value), value) << name;
    }
  }
}

TEST(VelaIrCompile, SpreadsPastTheBudgetHaltWithoutAMap) {
  std::string src = "vars: {m: {a: 1; b: 2; c: 3; d: 4; e: 5; f: 6; g: 7; h: 8}}\n";
  for (int i = 0; i < 100; ++i) src += "x" + std::to_string(i) + ": {...${m}}\n";
  CompileOptions options;
  options.max_variable_expansion = 1000;
  CompiledIrTest r = CompileTextIrTest(src, options);
  EXPECT_EQ(r.out.root, nullptr);
  EXPECT_NE(r.text.find("variable substitution expansion exceeds limit of 1000 work units"),
            std::string::npos);
  ASSERT_NE(r.out.errors, nullptr);
  EXPECT_EQ(r.out.errors->errors.size(), 1u);  // recorded once
}

TEST(VelaIrCompile, DeepVariableChainsStopAtTheNestingLimit) {
  std::string chain = "vars: {\n";
  for (int i = 0; i < 1200; ++i)
    chain += "  v" + std::to_string(i) + ": ${v" + std::to_string(i + 1) + "}\n";
  chain += "  v1200: 1\n}\nx: ${v0}\n";
  CompiledIrTest r = CompileTextIrTest(chain);
  EXPECT_EQ(r.out.root, nullptr);
  EXPECT_NE(r.text.find("variable references nest more than 512 levels deep"), std::string::npos);

  std::string nested = "vars: {\n  m0: {x: 1}\n";
  for (int i = 1; i < 700; ++i) {
    nested += "  m" + std::to_string(i) + ": {a: ${m" + std::to_string(i - 1) + "}}\n";
  }
  nested += "}\ny: ${m699}\n";
  CompileOptions options;
  options.max_variable_expansion = int64_t{1} << 40;
  r = CompileTextIrTest(nested, options);
  EXPECT_EQ(r.out.root, nullptr);
  EXPECT_NE(r.out.errors->Error().find("maps nest more than 512 levels deep"), std::string::npos);
}

TEST(VelaIrCompile, CallersChargeCopiesToTheSameBudget) {
  CompileOptions options;
  options.max_variable_expansion = 40;
  CompiledIrTest r = CompileTextIrTest("a: {b; c; d}\n", options);
  ASSERT_NE(r.out.root, nullptr);
  Map* a = r.out.root->GetFieldByName("a")->map();
  EXPECT_FALSE(ReserveVariableExpansionCopy(base::Context(), a));
  base::Error err;
  for (int i = 0; i < 10 && !err; ++i) err = ReserveVariableExpansionCopy(base::Context(), a);
  EXPECT_EQ(err.Message(), "variable substitution expansion exceeds limit of 40 work units");
  EXPECT_EQ(ReserveVariableExpansionCopy(base::Context(), nullptr).Message(),
            "cannot reserve variable expansion copy for a nil IR map");
}

// A map charged again costs what its first whole charge counted, and a
// charge refused at the budget's limit (whose count stopped there) leaves
// no count behind for the next one.
TEST(VelaIrCompile, RepeatedCopyChargesCountTheWholeMapEachTime) {
  for (const char* src : {"a: {b; c: {d: 1; e: long text}}\nb -> c\n",
                          "a: {b: {x: 1}; c}\nsteps: {s0: {a.b.x: 2}; s1: {a.c: 3}}\n"}) {
    SCOPED_TRACE(src);
    CompileOptions options;
    options.max_variable_expansion = int64_t{1} << 40;
    auto charge = [](Map* m) {
      VariableExpansionBudget& budget = *RootMap(m)->variable_expansion();
      int64_t before = budget.used;
      base::Error err = ReserveVariableExpansionCopy(base::Context(), m);
      EXPECT_FALSE(err) << err.Message();
      return budget.used - before;
    };
    CompiledIrTest first = CompileTextIrTest(src, options);
    ASSERT_NE(first.out.root, nullptr);
    int64_t whole = charge(first.out.root);
    EXPECT_GT(whole, 5);
    EXPECT_EQ(charge(first.out.root), whole);
    EXPECT_EQ(charge(first.out.root), whole);

    CompiledIrTest refused = CompileTextIrTest(src, options);
    ASSERT_NE(refused.out.root, nullptr);
    VariableExpansionBudget& budget = *refused.out.root->variable_expansion();
    budget.limit = budget.used + 2;
    EXPECT_EQ(ReserveVariableExpansionCopy(base::Context(), refused.out.root).Message(),
              base::Sprintf("variable substitution expansion exceeds limit of %d work units",
                            budget.limit));
    budget.limit = int64_t{1} << 40;
    EXPECT_EQ(charge(refused.out.root), whole);
    EXPECT_EQ(charge(refused.out.root), whole);
  }
}

TEST(VelaIrCompile, OptionsAreChecked) {
  auto parsed = velaparser::ParseContext(base::Context(), "", "a\n");
  CompileOptions options;
  options.max_variable_expansion = -1;
  EXPECT_EQ(Compile(parsed.map, options).err.Message(),
            "MaxVariableExpansion must not be negative");
  options = {};
  options.max_edge_expansion = -1;
  EXPECT_EQ(Compile(parsed.map, options).err.Message(), "MaxEdgeExpansion must not be negative");
  options = {};
  options.animate_duration = -5;
  EXPECT_EQ(Compile(parsed.map, options).err.Message(),
            "animate-duration must be between 0 and 600000 milliseconds");
}

// A budget that runs out halts the compilation without a map; when it knew
// where it ran out, the error is the collector holding that located
// message, as for any other located error.
TEST(VelaIrCompile, HaltingBudgetErrorsComeAsTheCollectedErrors) {
  struct Case {
    const char* name;
    const char* src;
    int64_t variables, globs, pairs;
    const char* want;  // the error's whole message
  };
  const Case cases[] = {
      {"joined text", "vars: {a: abcdefghij}\nx: p${a}q\n", 9, 0, 0,
       "2:1: variable substitution expansion exceeds limit of 9 work units"},
      {"whole value", "vars: {a: abcdefghij}\nx: ${a}\n", 9, 0, 0,
       "2:4: variable substitution expansion exceeds limit of 9 work units"},
      {"edge pairs", "a\nb\nc\n* -> *\n", 0, 0, 1,
       "4:1: edge glob expansion exceeds limit of 1 endpoint pairs"},
      {"glob work", "a\nb\nc\n*.x: 1\n", 0, 2, 0,
       "4:1: glob expansion exceeds limit of 2 work units"},
      {"Markdown", "vars: {t: abcdefghij}\nx: |md ${t} |\n", 10, 0, 0,
       "2:1: variable substitution expansion exceeds limit of 10 work units"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompileOptions options;
    options.return_ir_on_errors = true;  // a halt never returns the map
    options.max_variable_expansion = c.variables;
    options.max_glob_expansion = c.globs;
    options.max_edge_expansion = c.pairs;
    CompiledIrTest r = CompileTextIrTest(c.src, options);
    EXPECT_EQ(r.out.root, nullptr);
    EXPECT_EQ(r.out.err.Message(), c.want);
    auto collector = velaparser::CollectorOf(r.out.err);
    ASSERT_NE(collector, nullptr);
    EXPECT_EQ(collector, r.out.errors);
  }
}

TEST(VelaIrCompile, ErrorsCanComeWithTheMap) {
  CompileOptions options;
  options.return_ir_on_errors = true;
  CompiledIrTest r = CompileTextIrTest("a\nx: ${nope}\n", options);
  ASSERT_NE(r.out.root, nullptr);
  EXPECT_TRUE(r.out.err);
  EXPECT_EQ(r.out.errors->errors.size(), 1u);
}

TEST(VelaIrCompile, ReferencesAndPrimaryMentions) {
  CompiledIrTest r = CompileTextIrTest("a.b.c: x\n");
  ASSERT_NE(r.out.root, nullptr);
  Field* a = r.out.root->GetFieldByName("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->LastPrimaryRef(), nullptr);
  Field* c = a->map()->GetFieldByName("b")->map()->GetFieldByName("c");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->LastPrimaryRef(), nullptr);
  auto ida = IDA(c);
  ASSERT_EQ(ida.size(), 4u);
  EXPECT_EQ(velaast::ScalarString(*ida[0]), "root");
  EXPECT_EQ(RelIDA(r.out.root, c).size(), 3u);
}

// A reference is primary when its statement's key (or the key after its
// edge) ends at the field: not for the fields above it, an edge's end, or
// the key path of an edge statement with more than one edge. A glob's and
// a step's copied references answer as those made in place, and a field
// whose references are none of them primary has no last primary one.
TEST(VelaIrCompile, PrimaryReferencesEndTheirKey) {
  struct Case {
    const char* src;
    std::vector<const char*> path;  // from the root map; "#0" is its first edge's map
    size_t references;
    size_t primary;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a.b.c: x\n", {"a"}, 1, 0},
           {"a.b.c: x\n", {"a", "b"}, 1, 0},
           {"a.b.c: x\n", {"a", "b", "c"}, 1, 1},
           {"a.b: x\na -> b\nb <- a.b\n", {"a", "b"}, 2, 1},
           {"a.b: x\na -> b\nb <- a.b\n", {"a"}, 3, 0},
           {"a: {b: {c}}\na.b: 2\n", {"a", "b"}, 2, 2},
           {"x -> y\n(x -> y)[0].style.fill: red\n", {"#0", "style", "fill"}, 1, 1},
           {"x -> y\n(x -> y)[0].style.fill: red\n", {"#0", "style"}, 1, 0},
           {"x -> y: {style.fill: red}\n", {"#0", "style", "fill"}, 1, 1},
           {"x -> y\n", {"x"}, 1, 0},
           {"a -> b -> c\n", {"b"}, 2, 0},
           {"a.b: x\n*.b: 1\n", {"a", "b"}, 2, 2},
           {"a.b: x\n*.b.c: 1\n", {"a", "b"}, 2, 1},
           {"*.b: 1\na.b: x\n", {"a", "b"}, 2, 2},
           {"*.b.c: 1\na.b: x\n", {"a", "b"}, 2, 1},
           {"a: 1\nsteps: {s: {a: 2}}\n", {"steps", "s", "a"}, 2, 2},
           {"a: 1\nsteps: {s: {a -> b}}\n", {"steps", "s", "a"}, 2, 1},
       }) {
    SCOPED_TRACE(std::string(c.src) + " " + c.path.back());
    CompiledIrTest r = CompileTextIrTest(c.src);
    ASSERT_NE(r.out.root, nullptr);
    Map* map = r.out.root;
    Field* f = nullptr;
    for (const char* name : c.path) {
      ASSERT_NE(map, nullptr);
      if (std::string_view(name) == "#0") {
        ASSERT_FALSE(map->edges.empty());
        map = map->edges.front()->map;
        continue;
      }
      f = map->GetFieldByName(name);
      ASSERT_NE(f, nullptr);
      map = f->map();
    }
    ASSERT_EQ(f->references.size(), c.references);
    size_t primary = 0;
    const FieldReference* last = nullptr;
    for (const FieldReference& ref : f->references) {
      if (!ref.Primary()) continue;
      ++primary;
      last = &ref;
    }
    EXPECT_EQ(primary, c.primary);
    EXPECT_EQ(f->LastPrimaryRef(), last);
  }
}

// A statement's context that names one of its edges knows that edge's
// place among the statement's edges, however it was made: an edge
// statement, a chain's later edges, a selection, an edge glob that makes or
// selects edges (also those made after it, and behind a key path), and
// the copies of a step. A context without an edge has no place.
TEST(VelaIrCompile, EdgeContextsKnowTheirEdgesPlace) {
  struct Case {
    const char* src;
    size_t with_edge;  // contexts naming an edge, at least
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a -> b\n", 1},
           {"a -> b -> c -> d\n", 3},
           {"x: {a -> b <- c}\n", 2},
           {"a -> b\n(a -> b)[0].style.fill: red\n", 2},
           {"a\nb\n* -> c -> d\n", 4},
           {"a -> b\nc -> d\n(* -> *)[*].style.fill: red\n", 4},
           {"(* -> *)[*].style.fill: red\na -> b -> c\n", 4},
           {"c: {hub; y}\nc.(* -> hub)\nc.x\n", 2},
           {"a -> b -> c\nsteps: {s1: {d}; s2: {a -> c}}\n", 3},
       }) {
    SCOPED_TRACE(c.src);
    CompiledIrTest r = CompileTextIrTest(c.src);
    ASSERT_NE(r.out.root, nullptr) << r.text;
    size_t with_edge = 0;
    auto check = [&](const RefContext* ctx) {
      if (ctx == nullptr) return;
      if (ctx->edge == nullptr) {
        EXPECT_EQ(ctx->edge_index, -1);
        return;
      }
      ++with_edge;
      ASSERT_NE(ctx->key, nullptr);
      ASSERT_GE(ctx->edge_index, 0);
      ASSERT_LT(static_cast<size_t>(ctx->edge_index), ctx->key->edges.size());
      EXPECT_EQ(ctx->key->edges[static_cast<size_t>(ctx->edge_index)], ctx->edge);
      EXPECT_EQ(ctx->EdgeIndex(), ctx->edge_index);
    };
    std::function<void(const Map*)> walk = [&](const Map* m) {
      if (m == nullptr) return;
      for (const Field* f : m->fields) {
        for (const FieldReference& ref : f->references) check(ref.context);
        walk(f->map());
      }
      for (const Edge* e : m->edges) {
        for (const EdgeReference& ref : e->references) check(ref.context);
        walk(e->map);
      }
    };
    walk(r.out.root);
    EXPECT_GE(with_edge, c.with_edge);
  }
}

// Each reference names the element of its statement's key path that
// reached the field: its place there, read back through the path.
TEST(VelaIrCompile, ReferencesNameTheirKeyPathElement) {
  struct Case {
    const char* src;
    std::vector<const char*> path;                       // from the root map
    std::vector<std::pair<std::string, uint32_t>> want;  // each reference's element and place
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a.b.c: x\n", {"a"}, {{"a", 0}}},
           {"a.b.c: x\n", {"a", "b"}, {{"b", 1}}},
           {"a.b.c: x\n", {"a", "b", "c"}, {{"c", 2}}},
           {"a.b: x\nq -> a.b\n", {"a", "b"}, {{"b", 1}, {"b", 1}}},
           {"a.b: x\nq -> a.b\na: {b.c: 1}\n", {"a", "b"}, {{"b", 1}, {"b", 1}, {"b", 0}}},
           {"a.b: x\n*.b.d: 1\n", {"a", "b"}, {{"b", 1}, {"b", 1}}},
           {"x: {y.z: 1}\nx.*: {w: 2}\n", {"x", "y"}, {{"y", 0}, {"*", 1}}},
       }) {
    SCOPED_TRACE(std::string(c.src) + " " + c.path.back());
    CompiledIrTest r = CompileTextIrTest(c.src);
    ASSERT_NE(r.out.root, nullptr) << r.text;
    Map* map = r.out.root;
    Field* f = nullptr;
    for (const char* name : c.path) {
      ASSERT_NE(map, nullptr);
      f = map->GetFieldByName(name);
      ASSERT_NE(f, nullptr);
      map = f->map();
    }
    std::vector<std::pair<std::string, uint32_t>> got;
    for (const FieldReference& ref : f->references) {
      ASSERT_NE(ref.key_path, nullptr);
      ASSERT_LT(ref.key_part, ref.key_path->path.size());
      EXPECT_EQ(ref.string(), ref.key_path->path[ref.key_part].Unbox());
      got.emplace_back(velaast::ScalarString(*ref.string()), ref.key_part);
    }
    EXPECT_EQ(got, c.want);
  }
}

// A path that holds one node twice names it by its first place, as its
// compare by node would find it.
TEST(VelaIrCompile, ReferenceNamesAnElementByItsFirstPlace) {
  Arena arena;
  velaast::NodePtr x = velaast::RawString("x", true);
  velaast::NodePtr y = velaast::RawString("y", true);
  auto kp = velaast::MakeNode<velaast::KeyPath>();
  for (const velaast::NodePtr& part : {x, y, x, y}) kp->path.push_back(velaast::StringBox(part));
  SyntaxRef<velaast::KeyPath> kept = arena.Keep(kp);
  for (auto [place, first] :
       std::initializer_list<std::pair<size_t, uint32_t>>{{0, 0}, {1, 1}, {2, 0}, {3, 1}}) {
    SCOPED_TRACE(place);
    FieldReference ref;
    ref.due_to_glob = true;
    ref.SetKeyPart(kept, place, nullptr);
    EXPECT_EQ(ref.key_part, first);
    EXPECT_FALSE(ref.Primary());  // no statement
    EXPECT_EQ(ref.string(), kp->path[place].Unbox());
    EXPECT_TRUE(ref.due_to_glob);
    EXPECT_FALSE(ref.due_to_lazy_glob);
  }
  EXPECT_EQ(FieldReference().string(), nullptr);
}

TEST(VelaIrCompile, CopiesAreDeepAndCompareEqual) {
  CompiledIrTest r = CompileTextIrTest("a: x {b: 1}\nc -> d: e\n");
  ASSERT_NE(r.out.root, nullptr);
  Node* copy = r.out.root->Copy(*r.out.arena, nullptr);
  EXPECT_TRUE(r.out.root->Equal(*copy));
  EXPECT_EQ(copy->String(), r.out.root->String());
  auto* m = static_cast<Map*>(copy);
  ASSERT_NE(m->parent, nullptr);
  m->fields.pop_back();
  EXPECT_FALSE(r.out.root->Equal(*copy));
  EXPECT_EQ(r.out.root->fields.size(), 3u);
}

TEST(VelaIrCompile, BoardKinds) {
  CompiledIrTest r = CompileTextIrTest("layers: {l: {scenarios: {s: {a}}}}\nsteps: {t}\n");
  ASSERT_NE(r.out.root, nullptr);
  EXPECT_EQ(NodeBoardKind(r.out.root), "layer");
  Field* l = r.out.root->GetFieldByName("layers")->map()->GetFieldByName("l");
  EXPECT_EQ(NodeBoardKind(l), "layer");
  Field* s = l->map()->GetFieldByName("scenarios")->map()->GetFieldByName("s");
  EXPECT_EQ(NodeBoardKind(s), "scenario");
  EXPECT_EQ(NodeBoardKind(r.out.root->GetFieldByName("steps")->map()->GetFieldByName("t")), "step");
}

TEST(VelaIrCompile, BoardPathsAndBases) {
  CompiledIrTest r = CompileTextIrTest("a\nlayers: {x: {p.q -> r}}\nb\nsteps: {s: {c}}\nd\n");
  ASSERT_NE(r.out.root, nullptr);
  Map* x = FindBoardRoot(r.out.root, {"x"});
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(FindBoardRoot(r.out.root, {"X"}), nullptr);
  EXPECT_EQ(RootMap(x), r.out.root);
  Field* q = x->GetFieldByName("p")->map()->GetFieldByName("q");
  Field* board = nullptr;
  auto parts = BoardIDA(q, &board);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(velaast::ScalarString(*parts[0]), "p");
  EXPECT_EQ(board, ParentField(x));
  BoardIDA(x->edges[0], &board);
  EXPECT_EQ(velaast::ScalarString(*BoardIDA(x->edges[0], nullptr)[0]), "(p.q -> r)[0]");
  Map* base = CopyBase(*r.out.arena, r.out.root, nullptr);
  EXPECT_EQ(base->String(), "a\nb\nd\n");
  EXPECT_EQ(velaast::ScalarString(*r.out.root->fields.back()->name), "steps");
  EXPECT_EQ(r.out.root->fields.size(), 5u);
  EXPECT_NE(r.out.root->GetFieldByName("d"), nullptr);
}

// Every scalar under `n`, tween frames included.
void CollectScalarsIrTest(const Node* n, std::vector<const Scalar*>& out) {
  if (n == nullptr) return;
  switch (n->kind) {
    case NodeKind::kScalar:
      out.push_back(static_cast<const Scalar*>(n));
      break;
    case NodeKind::kField: {
      const auto* f = static_cast<const Field*>(n);
      CollectScalarsIrTest(f->primary, out);
      CollectScalarsIrTest(f->composite, out);
      break;
    }
    case NodeKind::kEdge: {
      const auto* e = static_cast<const Edge*>(n);
      CollectScalarsIrTest(e->primary, out);
      CollectScalarsIrTest(e->map, out);
      break;
    }
    case NodeKind::kArray:
      for (const Node* v : static_cast<const Array*>(n)->values) CollectScalarsIrTest(v, out);
      break;
    case NodeKind::kMap: {
      const auto* m = static_cast<const Map*>(n);
      for (const Field* f : m->fields) CollectScalarsIrTest(f, out);
      for (const Edge* e : m->edges) CollectScalarsIrTest(e, out);
      for (const Map* frame : m->tween_frames()) CollectScalarsIrTest(frame, out);
      break;
    }
  }
}

// A scalar's value is replaced by substitutions, spreads, link rewriting,
// tween frames and Markdown; what the scalar keeps knowing of it (read by
// the copy-cost count and the substitution pass) must follow each time.
TEST(VelaIrCompile, ScalarsKnowTheTextOfTheirCurrentValue) {
  std::string long_text(40000, 'w');
  const std::string tween =
      "vars: {vela-config: {animate-interval: 100; animate-duration: 1000}}\n";
  struct {
    std::string name;
    std::string src;
    bool with_errors = false;
  } cases[] = {
      {"whole substitution", "vars: {n: 5}\nx: ${n}\n"},
      {"quoted and partial substitutions", "vars: {n: 5}\ny: \"n=${n}\"\nz: a${n}b\n"},
      {"substitution in an edge label and an array",
       "vars: {n: 5}\na -> b: ${n}\nc: [${n}; x${n}]\n"},
      {"map spread", "vars: {b: {k: some text; l: ${n}}; n: 7}\ns: {...${b}}\n"},
      {"array spread", "vars: {xs: [one; two]}\ns: [zero; ...${xs}]\n"},
      {"composite substitution", "vars: {m: {k: v}}\nc: ${m}\n"},
      {"variable made of variables", "vars: {a: x; b: ${a}${a}}\nc: ${b}\n"},
      {"long texts", "vars: {t: " + long_text + "}\nx: ${t}\ny: \"${t}!\"\nz: " + long_text + "\n"},
      {"markdown", "vars: {title: Hello}\nx: |md # ${title} and `${title}` |\ny: |md plain |\n"},
      {"link to a board", "a.link: layers.l\nlayers: {l: {b}}\n"},
      {"step frames", tween + "a.style.fill: red\nsteps: {s1: {a.style.fill: blue}}\n"},
      {"step frames from variables",
       tween + "steps: {\n  one: {vars: {w: 10}; a.width: ${w}; a.label: \"w=${w}\"}\n"
               "  two: {vars: {w: 20}}\n}\n"},
      {"unresolved substitution kept", "x: ${missing}\ny: \"a ${missing}\"\n", true},
  };
  for (const auto& c : cases) {
    CompileOptions options;
    options.return_ir_on_errors = c.with_errors;
    options.max_variable_expansion = int64_t{1} << 20;  // room for the long texts
    CompiledIrTest r = CompileTextIrTest(c.src, options);
    ASSERT_NE(r.out.root, nullptr) << c.name << ": " << r.text;
    EXPECT_EQ(static_cast<bool>(r.out.err), c.with_errors) << c.name << ": " << r.out.err.Message();
    std::vector<const Scalar*> scalars;
    CollectScalarsIrTest(r.out.root, scalars);
    ASSERT_FALSE(scalars.empty()) << c.name;
    for (const Scalar* s : scalars) {
      size_t size = s->value == nullptr ? 0 : velaast::ScalarStringView(*s->value).size();
      bool substitution = s->value != nullptr && internal::HasSubstitution(*s->value);
      EXPECT_EQ(s->ValueTextSize(), size) << c.name << ": " << s->String().substr(0, 40);
      EXPECT_EQ(s->ValueHasSubstitution(), substitution)
          << c.name << ": " << s->String().substr(0, 40);
    }
  }
}

// Whether a map of the tree (through fields' and edges' maps) still holds a
// nameless field, the placeholder of a spread.
bool HoldsPlaceholderIrTest(const Map* m) {
  if (m == nullptr) return false;
  for (const Field* f : m->fields) {
    if (f->name == nullptr || HoldsPlaceholderIrTest(f->map())) return true;
  }
  for (const Edge* e : m->edges) {
    if (HoldsPlaceholderIrTest(e->map)) return true;
  }
  return false;
}

// A spread that cannot be resolved leaves its placeholder, wherever it
// went: in copies of its map (boards, variables spread or substituted) too.
// The map kept with the errors holds none of them.
TEST(VelaIrCompile, UnresolvedSpreadsLeaveNoPlaceholders) {
  const IrCase cases[] = {
      {"root", "a\n...${nope}\n", "a\n"},
      {"nested map", "a: {b: {...${nope}; c}}\n", "a: {\n  b: {\n    c\n  }\n}\n"},
      {"edge map", "a -> b: {...${nope}; style.stroke: red}\n", nullptr},
      {"spread variable", "vars: {v: {...${nope}; k}}\nx: {...${v}}\n", nullptr},
      {"substituted variable", "vars: {v: {...${nope}; k}}\nx: ${v}\n", nullptr},
      {"copied into steps", "a: {...${nope}; b}\nsteps: {s1: {c}; s2: {d}}\n", nullptr},
      {"in a step", "a\nsteps: {s1: {x: {...${nope}; y}}; s2: {z}}\n", nullptr},
      {"layer", "layers: {l: {x: {...${nope}}}}\n", nullptr},
  };
  for (const auto& c : cases) {
    CompileOptions options;
    options.return_ir_on_errors = true;
    CompiledIrTest r = CompileTextIrTest(c.src, options);
    ASSERT_NE(r.out.root, nullptr) << c.name;
    EXPECT_TRUE(r.out.err) << c.name;
    EXPECT_FALSE(HoldsPlaceholderIrTest(r.out.root)) << c.name << "\n" << r.text;
    EXPECT_EQ(r.out.arena->PendingSpreadCount(), 0u) << c.name;
    for (const char* board : {"s1", "s2", "l"}) {
      EXPECT_FALSE(HoldsPlaceholderIrTest(FindBoardRoot(r.out.root, {board})))
          << c.name << " " << board;
    }
    if (c.want != nullptr) {
      EXPECT_EQ(r.text, c.want) << c.name;
    }
  }
}

}  // namespace
// An arena counts the entries of its maps' pending-spread lists as they are
// added, erased and cleared; spreads that all resolve leave none, in the
// root, in boards that copy or share their base and in variables.
TEST(VelaIrCompile, PendingSpreadsAreCountedByTheirMapsArena) {
  Arena arena;
  Map* m = arena.New<Map>();
  Map* n = arena.New<Map>();
  Field* p[3] = {arena.New<Field>(), arena.New<Field>(), arena.New<Field>()};
  m->AddPendingSpread(p[0]);
  m->AddPendingSpread(p[1]);
  n->AddPendingSpread(p[2]);
  EXPECT_EQ(arena.PendingSpreadCount(), 3u);
  m->ErasePendingSpread(p[2]);  // not among m's
  EXPECT_EQ(arena.PendingSpreadCount(), 3u);
  m->ErasePendingSpread(p[0]);
  EXPECT_EQ(arena.PendingSpreadCount(), 2u);
  m->ClearPendingSpreads();
  EXPECT_EQ(arena.PendingSpreadCount(), 1u);
  n->ErasePendingSpread(p[2]);
  n->ClearPendingSpreads();
  EXPECT_EQ(arena.PendingSpreadCount(), 0u);

  const IrCase cases[] = {
      {"root", "vars: {v: {k}}\n...${v}\n", nullptr},
      {"nested", "vars: {v: {k}}\na: {b: {...${v}; c}}\n", nullptr},
      {"in steps", "vars: {v: {k}}\na: {...${v}}\nsteps: {s1: {a.x}; s2: {b: {...${v}}}}\n",
       nullptr},
      {"variable of variables", "vars: {v: {k}; w: {...${v}; j}}\nx: {...${w}}\n", nullptr},
  };
  for (const auto& c : cases) {
    CompiledIrTest r = CompileTextIrTest(c.src);
    ASSERT_NE(r.out.root, nullptr) << c.name << ": " << r.text;
    EXPECT_EQ(r.out.arena->PendingSpreadCount(), 0u) << c.name;
    EXPECT_FALSE(HoldsPlaceholderIrTest(r.out.root)) << c.name << "\n" << r.text;
  }
}

}  // namespace vela::velair
