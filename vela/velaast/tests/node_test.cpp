#include "vela/velaast/node.h"

#include <gtest/gtest.h>

namespace vela::velaast {
namespace {

Ptr<UnquotedString> Unquoted(std::string text) {
  auto s = MakeNode<UnquotedString>();
  s->value.push_back({.string = std::move(text)});
  return s;
}

Ptr<KeyPath> Path(std::string text) {
  auto p = MakeNode<KeyPath>();
  p->path.push_back(StringBox(Unquoted(std::move(text))));
  return p;
}

TEST(Node, TypeNamesEveryKind) {
  auto block = MakeNode<BlockString>();
  EXPECT_EQ(Type(*block), " block string");
  block->tag = "md";
  EXPECT_EQ(Type(*block), "md block string");
  EXPECT_EQ(Type(Key()), "map key");
  EXPECT_EQ(Type(DoubleQuotedString()), "double quoted string");
  EXPECT_EQ(Type(EdgeIndex()), "edge index");
}

TEST(Node, KeyChildrenComeInFieldOrder) {
  auto key = MakeNode<Key>();
  key->key = Path("k");
  auto e1 = MakeNode<Edge>();
  auto e2 = MakeNode<Edge>();
  key->edges = {e1, e2};
  key->edge_index = MakeNode<EdgeIndex>();
  key->edge_key = Path("style");
  auto primary = MakeNode<Boolean>();
  key->primary = ScalarBox(primary);
  auto map = MakeNode<Map>();
  key->value = ValueBox(map);
  std::vector<NodePtr> want = {key->key, e1, e2, key->edge_index, key->edge_key, primary, map};
  EXPECT_EQ(Children(*key), want);

  auto edge_only = MakeNode<Key>();
  edge_only->edges = {e1};
  EXPECT_EQ(Children(*edge_only), std::vector<NodePtr>{e1});
}

TEST(Node, WalkSkipsChildrenOnFalse) {
  auto map = MakeNode<Map>();
  auto key = MakeNode<Key>();
  key->key = Path("a");
  map->nodes.push_back(MapNodeBox(key));
  int visits = 0;
  Walk(nullptr, [&](const NodePtr&) { return ++visits, true; });
  EXPECT_EQ(visits, 0);
  Walk(map, [&](const NodePtr&) { return ++visits, false; });
  EXPECT_EQ(visits, 1);
  std::vector<std::string> types;
  Walk(map, [&](const NodePtr& n) { return types.push_back(Type(*n)), true; });
  EXPECT_EQ(types, (std::vector<std::string>{"map", "map key", "key path", "unquoted string"}));
}

TEST(Node, InterpolatedStringOperations) {
  auto sub = MakeNode<Substitution>();
  auto s = MakeNode<UnquotedString>();
  s->value = {{.string = "a"}, {.substitution = sub}, {.string = "b"}};
  EXPECT_EQ(ScalarString(*s), "a");
  EXPECT_EQ(Children(*s), std::vector<NodePtr>{sub});
  Coalesce(*s);
  ASSERT_EQ(s->value.size(), 1u);
  EXPECT_EQ(*s->value[0].string, "a");

  auto empty = MakeNode<DoubleQuotedString>();
  Coalesce(*empty);
  ASSERT_EQ(empty->value.size(), 1u);
  EXPECT_EQ(*empty->value[0].string, "");
}

TEST(Node, SetStringAndCopy) {
  auto single = MakeNode<SingleQuotedString>();
  single->raw = "x";
  SetString(*single, "y");
  EXPECT_EQ(single->raw, "");
  EXPECT_EQ(single->value, "y");

  auto u = Unquoted("a*");
  u->pattern = {"a", "*"};
  SetString(*u, "b");
  EXPECT_EQ(ScalarString(*u), "b");
  EXPECT_EQ(u->pattern.size(), 2u);

  auto block = MakeNode<BlockString>();
  block->tag = "go";
  NodePtr copy = CopyString(*block);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, block);
  EXPECT_EQ(Type(*copy), "go block string");
  EXPECT_TRUE(IsUnquoted(*u));
  EXPECT_FALSE(IsUnquoted(*block));
}

TEST(Node, ScalarStringOfScalars) {
  auto number = MakeNode<Number>();
  number->raw = "0x10";
  auto boolean = MakeNode<Boolean>();
  boolean->value = true;
  EXPECT_EQ(ScalarString(*number), "0x10");
  EXPECT_EQ(ScalarString(*boolean), "true");
  EXPECT_EQ(ScalarString(Null()), "");
  EXPECT_EQ(ScalarString(Suspension()), "");
}

TEST(Node, BoxesHoldOnlyAdmittedKinds) {
  auto map = MakeNode<Map>();
  ValueBox value(map);
  EXPECT_EQ(value.As<Map>(), map);
  EXPECT_TRUE(ScalarBoxOf(value).Empty());
  EXPECT_TRUE(StringBoxOf(value).Empty());
  EXPECT_TRUE(MapNodeBox(map).Empty());  // a map is not a map element
  EXPECT_TRUE(MakeArrayNodeBox(nullptr).Empty());
  EXPECT_EQ(MakeArrayNodeBox(map).Unbox(), map);
  auto u = Unquoted("x");
  EXPECT_EQ(StringBoxOf(ValueBox(u)).Unbox(), u);
  EXPECT_EQ(ScalarString(ScalarBox(u)), "x");
}

}  // namespace
}  // namespace vela::velaast
