#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vela/velagraph/graph.h"
#include "vela/velaparser/parser.h"

namespace vela::velagraph {
namespace {

velaast::Ptr<velaast::KeyPath> ParsedKey(std::string_view text) {
  auto key = velaparser::ParseKey(text);
  EXPECT_TRUE(key.ok()) << text;
  return *key;
}

std::string JoinedNames(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : "|") + id;
  return out;
}

// A key part's id is its canonical form; a quoted keyword keeps its case,
// and with the keyword flag a quoted keyword becomes a double-quoted id.
TEST(VelaGraphNames, KeyPartsGiveTheirIds) {
  struct Case {
    std::string_view key;
    std::string ids;         // GraphKey without the flag
    std::string quoted_ids;  // with it
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a", "a", "a"},
           {"A.b", "A|b", "A|b"},
           {"Label", "label", "label"},
           {"\"Label\"", "Label", "\"Label\""},
           {"'label'", "label", "\"label\""},
           {"\"label\"", "label", "\"label\""},
           {"\"SHAPE\".x", "SHAPE|x", "\"SHAPE\"|x"},
           {"null", "'null'", "'null'"},
           {"\"a b\"", "a b", "a b"},
           {"\"a.b\"", "\"a.b\"", "\"a.b\""},
       }) {
    SCOPED_TRACE(c.key);
    auto key = ParsedKey(c.key);
    EXPECT_EQ(JoinedNames(GraphKey(*key, false)), c.ids);
    EXPECT_EQ(JoinedNames(GraphKey(*key, true)), c.quoted_ids);
  }
}

// Children are found without regard to case; a keyword given alone names
// the object itself, and a double-quoted keyword names the child held under
// it.
TEST(VelaGraphNames, HasChildFindsPathsOfIds) {
  auto g = NewGraph();
  Object* a = g->root->NewObject("A");
  Object* b = a->NewObject("b");
  Object* label = a->NewObject("label");
  Object* layers = a->NewObject("layers");
  Object* steps_parent = g->root->NewObject("s");
  using K = Object::KeywordIds;
  struct Case {
    const char* name;
    Object* from;
    std::vector<std::string> ids;
    K keywords;
    Object* want;  // null: not found
  };
  const Case cases[] = {
      {"empty path", a, {}, K::kPlain, a},
      {"case ignored", g->root, {"a"}, K::kPlain, a},
      {"nested", g->root, {"a", "B"}, K::kPlain, b},
      {"missing", g->root, {"a", "c"}, K::kPlain, nullptr},
      {"keyword alone is the object", a, {"label"}, K::kPlain, a},
      {"quoted keyword is the child", a, {"\"label\""}, K::kQuoted, label},
      {"keyword inside a path", g->root, {"a", "label"}, K::kPlain, a},
      {"style is a name", a, {"style"}, K::kPlain, nullptr},
      {"board keyword at the root", g->root, {"layers"}, K::kPlain, g->root},
      {"board keyword below, plain", a, {"layers"}, K::kPlain, layers},
      {"board keyword below, quoted, child held", a, {"layers"}, K::kQuoted, layers},
      {"board keyword below, quoted, no child", steps_parent, {"steps"}, K::kQuoted, steps_parent},
      {"board keyword below, plain, no child", steps_parent, {"steps"}, K::kPlain, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [found, ok] = c.from->HasChild(c.ids, c.keywords);
    EXPECT_EQ(found, c.want);
    EXPECT_EQ(ok, c.want != nullptr);
  }
  EXPECT_EQ(a->id(), "A");
  ASSERT_EQ(a->children_array().size(), 3u);
  EXPECT_EQ(a->children_array()[0], b);
  EXPECT_EQ(a->children_array()[2], layers);
}

// Objects are named by the ids of their ancestors below the root; edges by
// both ends, their shared prefix before the parentheses, an arrow and their
// index.
TEST(VelaGraphNames, AbsoluteIdsOfObjectsAndEdges) {
  auto g = NewGraph();
  Object* a = g->root->NewObject("a");
  Object* ab = a->NewObject("b");
  Object* b = g->root->NewObject("b");
  Object* x = g->root->NewObject("X");
  Object* xy = x->NewObject("y");
  Object* xz = x->NewObject("z");
  Object* xzw = xz->NewObject("w");
  EXPECT_EQ(g->root->AbsID(), "");
  EXPECT_TRUE(g->root->AbsIDArray().empty());
  EXPECT_EQ(xzw->AbsID(), "X.z.w");
  EXPECT_EQ(JoinedNames(xzw->AbsIDArray()), "X|z|w");
  std::vector<std::string> ids{"pre"};
  AppendAbsIDArray(ids, xzw);
  EXPECT_EQ(JoinedNames(ids), "pre|X|z|w");
  EXPECT_EQ(g->PrintString(), "Objects: [a, a.b, b, X, X.y, X.z, X.z.w, ]");

  struct Case {
    Object* src;
    Object* dst;
    bool src_arrow, dst_arrow;
    int index;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {a, b, false, true, 0, "(a -> b)[0]"},
           {a, b, false, true, 1, "(a -> b)[1]"},
           {b, a, true, false, 0, "(b <- a)[0]"},
           {a, b, true, true, 2, "(a <-> b)[2]"},
           {a, b, false, false, 0, "(a -- b)[0]"},
           {xy, xz, false, true, 0, "X.(y -> z)[0]"},
           {xy, xzw, false, true, 0, "X.(y -> z.w)[0]"},
           {a, ab, false, true, 0, "(a -> a.b)[0]"},
           {ab, a, false, true, 0, "(a.b -> a)[0]"},
           {a, a, false, true, 0, "(a -> a)[0]"},
       }) {
    Edge e;
    e.SetSrc(c.src);
    e.SetDst(c.dst);
    e.src_arrow = c.src_arrow;
    e.dst_arrow = c.dst_arrow;
    e.index = c.index;
    EXPECT_EQ(e.AbsID(), c.want);
  }
  // The prefix is compared without case and spelled as the source end writes it.
  auto other = NewGraph();
  Object* lower_x = other->root->NewObject("x");
  Edge mixed;
  mixed.SetSrc(xy);
  mixed.SetDst(lower_x->NewObject("q"));
  EXPECT_EQ(mixed.AbsID(), "X.(y -- q)[0]");
}

// A deep chain of containers is named without recursion.
TEST(VelaGraphNames, DeepChainsAreNamedIteratively) {
  auto g = NewGraph();
  Object* at = g->root;
  constexpr int kDepth = 70000;  // past 65,536 ancestors
  for (int i = 0; i < kDepth; ++i) at = at->NewObject("n");
  EXPECT_EQ(at->AbsIDArray().size(), static_cast<size_t>(kDepth));
  EXPECT_EQ(at->Level(), kDepth);
  EXPECT_EQ(at->AbsID().size(), static_cast<size_t>(2 * kDepth - 1));
  int visited = 0;
  g->root->IterDescendants([&](Object*, Object*) { ++visited; });
  EXPECT_EQ(visited, kDepth);
}

}  // namespace
}  // namespace vela::velagraph
