/*
 * Checks the operations on key paths, keys, maps and imports, using small trees built by hand.
 * Element splits a text into glob pieces, Path joins elements into a key path, and KeyWith wraps a
 * path and an optional value into a key. The tests then pin what counts as equal, where globs and
 * filters are found, where inserted nodes land and how import paths are cleaned.
 */
#include "vela/velaast/key_ops.h"

#include <gtest/gtest.h>

#include "vela/velaast/keywords.h"

namespace vela::velaast {
namespace {

// An unquoted element with the glob pieces the parser would give it.
StringBox Element(std::string text) {
  auto s = MakeNode<UnquotedString>();
  std::vector<std::string> pattern;
  std::string piece;
  // Pieces alternate with stars, so two adjacent stars get an empty piece between them. "a*b"
  // gives {"a", "*", "b"}, "**" gives {"*", "", "*"} and "a**" gives {"a", "*", "", "*"}.
  for (char c : text) {
    if (c == '*') {
      if (!pattern.empty() || !piece.empty()) pattern.push_back(piece);
      pattern.push_back("*");
      piece.clear();
    } else {
      piece += c;
    }
  }
  // A text without a star keeps an empty pattern, which marks it as no glob; a text that ends in a
  // star gets no empty last piece.
  if (!pattern.empty() && !piece.empty()) pattern.push_back(piece);
  s->pattern.assign(pattern.begin(), pattern.end());
  // The text is moved from here, so this must stay after the loop that reads it.
  s->value.push_back({.string = std::move(text)});
  return StringBox(s);
}

Ptr<KeyPath> Path(std::initializer_list<std::string> elements) {
  auto p = MakeNode<KeyPath>();
  for (const std::string& e : elements) p->path.push_back(Element(e));
  return p;
}

Ptr<Key> KeyWith(Ptr<KeyPath> path, NodePtr value = nullptr) {
  auto k = MakeNode<Key>();
  k->key = std::move(path);
  k->value = ValueBox(value);
  return k;
}

TEST(KeyPathOps, EqualsIgnoresQuoting) {
  auto quoted = MakeNode<KeyPath>();
  auto single = MakeNode<SingleQuotedString>();
  single->value = "a";
  quoted->path.push_back(StringBox(single));
  EXPECT_TRUE(Equals(*Path({"a"}), *quoted));
  EXPECT_FALSE(Equals(*Path({"a"}), *Path({"a", "b"})));
  EXPECT_EQ(StringIDA(*Path({"a", "b"})), (std::vector<std::string>{"a", "b"}));
  auto p = Path({"x", "y"});
  auto copy = Copy(*p);
  EXPECT_NE(copy, p);
  // The copy is shallow: the path node is new but its elements are the same nodes, so a change
  // made inside an element shows through both paths.
  EXPECT_EQ(copy->path[1].Unbox(), p->path[1].Unbox());
  EXPECT_EQ(ScalarString(Last(*p)), "y");
}

TEST(KeyPathOps, GlobTests) {
  // The result is the index of the first glob element, here 1, and -1 when there is none to find.
  EXPECT_EQ(FirstGlob(Path({"a", "*"})), 1);
  EXPECT_EQ(FirstGlob(nullptr), -1);
  EXPECT_FALSE(HasGlob(nullptr));
  EXPECT_TRUE(HasGlob(Path({"a*b"})));
  EXPECT_TRUE(HasMultiGlob(Path({"**"})));
  EXPECT_TRUE(HasMultiGlob(Path({"***"})));
  EXPECT_FALSE(HasMultiGlob(Path({"*"})));
  // Two stars after other text do not make a multi glob; the element has to consist of the stars.
  EXPECT_FALSE(HasMultiGlob(Path({"a**"})));
  EXPECT_TRUE(HasTripleGlob(Path({"x", "***"})));
  EXPECT_FALSE(HasTripleGlob(Path({"**"})));
}

TEST(KeyOps, EqualsComparesStatements) {
  auto a = KeyWith(Path({"x"}), MakeNode<Array>());
  auto b = KeyWith(Path({"x"}), MakeNode<Array>());
  EXPECT_TRUE(Equals(a, b));  // array values are not compared
  EXPECT_TRUE(Equals(nullptr, nullptr));
  EXPECT_FALSE(Equals(a, nullptr));

  auto empty_map = KeyWith(Path({"x"}), MakeNode<Map>());
  // A map with no nodes compares equal to no value at all.
  EXPECT_TRUE(Equals(empty_map, KeyWith(Path({"x"}))));

  auto glob1 = KeyWith(Path({"x"}));
  glob1->edge_index = MakeNode<EdgeIndex>();
  glob1->edge_index->glob = true;
  auto glob2 = KeyWith(Path({"x"}));
  glob2->edge_index = MakeNode<EdgeIndex>();
  glob2->edge_index->glob = true;
  EXPECT_TRUE(Equals(glob1, glob2));
  auto numbered = KeyWith(Path({"x"}));
  numbered->edge_index = MakeNode<EdgeIndex>();
  // Index 0 is a real index, so it must differ from a glob index, whose integer is unset.
  numbered->edge_index->integer = std::make_shared<const int64_t>(0);
  EXPECT_FALSE(Equals(glob1, numbered));

  auto p1 = KeyWith(Path({"x"}), MakeNode<Map>());
  p1->primary = ScalarBox(RawString("one", false));
  auto p2 = KeyWith(Path({"x"}), MakeNode<Map>());
  p2->primary = ScalarBox(RawString("two", false));
  EXPECT_FALSE(Equals(p1, p2));
  // The two keys differ in their primary value alone: Equals sees that, VelaOracleEquals does not.
  EXPECT_TRUE(VelaOracleEquals(p1, p2));
  EXPECT_FALSE(Equals(KeyWith(Path({"x"}), RawString("1", false)),
                      KeyWith(Path({"x"}), RawString("2", false))));
}

TEST(KeyOps, SetScalarKeepsCompositeValues) {
  auto map = MakeNode<Map>();
  auto k = KeyWith(Path({"x"}), map);
  NodePtr scalar = RawString("s", false);
  // With a map as the value, the scalar goes to the primary and the map stays. With a scalar
  // value, as in the number case below, the scalar replaces the value and an empty box clears it.
  SetScalar(*k, ScalarBox(scalar));
  EXPECT_EQ(k->primary.Unbox(), scalar);
  EXPECT_EQ(k->value.Unbox(), map);

  auto number = MakeNode<Number>();
  auto n = KeyWith(Path({"x"}), number);
  SetScalar(*n, ScalarBox(scalar));
  EXPECT_EQ(n->value.Unbox(), scalar);
  SetScalar(*n, ScalarBox());
  EXPECT_TRUE(n->value.Empty());
}

TEST(KeyOps, GlobSupportAndFilters) {
  auto edge_key = MakeNode<Key>();
  auto edge = MakeNode<Edge>();
  edge->src = Path({"a*"});
  edge->dst = Path({"b"});
  edge_key->edges = {edge};
  EXPECT_TRUE(HasGlob(*edge_key));
  // A glob in an edge's endpoint is enough for HasGlob but not for filters; those become possible
  // once the edge index is a glob too.
  EXPECT_FALSE(SupportsGlobFilters(*edge_key));
  EXPECT_TRUE(SupportsGlobFilters(*KeyWith(Path({"*"}))));
  edge_key->edge_index = MakeNode<EdgeIndex>();
  edge_key->edge_index->glob = true;
  EXPECT_TRUE(SupportsGlobFilters(*edge_key));
  EXPECT_FALSE(HasTripleGlob(*edge_key));
  EXPECT_TRUE(HasMultiGlob(*KeyWith(Path({"**"}))));

  Map map;
  EXPECT_FALSE(HasFilter(map));
  auto filter = KeyWith(Path({"a"}));
  filter->not_ampersand = true;
  map.nodes.push_back(MapNodeBox(filter));
  EXPECT_TRUE(HasFilter(map));
}

TEST(MapOps, InsertFindsByIdentity) {
  Map map;
  auto a = KeyWith(Path({"a"}));
  auto b = KeyWith(Path({"b"}));
  auto c = KeyWith(Path({"c"}));
  // The order grows as [a], then [a, b], then [c, a, b]. The key built in the next call has the
  // same path as a but is another node, so b is appended by the fallback, not placed by a match.
  InsertBefore(map, a, a);                    // not in the map: appended
  InsertAfter(map, KeyWith(Path({"a"})), b);  // an equal but other node: appended
  InsertBefore(map, a, c);
  ASSERT_EQ(map.nodes.size(), 3u);
  EXPECT_EQ(map.nodes[0].Unbox(), c);
  EXPECT_EQ(map.nodes[1].Unbox(), a);
  EXPECT_EQ(map.nodes[2].Unbox(), b);
  auto d = KeyWith(Path({"d"}));
  InsertAfter(map, a, d);
  EXPECT_EQ(map.nodes[2].Unbox(), d);
  // Here the start of the range decides: a map starting at 0:0:0 is the file's own, one starting
  // at column 3 is nested.
  map.range.start = {0, 0, 0};
  EXPECT_TRUE(IsFileMap(map));
  map.range.start = {0, 3, 3};
  EXPECT_FALSE(IsFileMap(map));
}

TEST(ImportOps, PathWithPreIsCleaned) {
  Import import;
  EXPECT_EQ(PathWithPre(import), "");
  import.pre = "../";
  import.path.push_back(Element("x.vela"));
  EXPECT_EQ(PathWithPre(import), "../x.vela");
  EXPECT_EQ(Dir(import), "..");
  import.pre = "";
  // The path is now plain x.vela, which has no directory part, so the result is "." and not an
  // empty string.
  EXPECT_EQ(Dir(import), ".");
  import.pre = "./a//b/../";
  // The leading "./" and the doubled slash go away and "b/.." cancels out, which leaves a/ in
  // front of x.vela.
  EXPECT_EQ(PathWithPre(import), "a/x.vela");
  import.path.push_back(Element("k"));
  // The first element names the file, so IDA returns the elements after it: k alone.
  ASSERT_EQ(IDA(import).size(), 1u);
  EXPECT_EQ(ScalarString(*IDA(import)[0]), "k");
  EXPECT_EQ(CleanPath("a/./b/"), "a/b");
  EXPECT_EQ(CleanPath(""), ".");
}

}  // namespace
}  // namespace vela::velaast
