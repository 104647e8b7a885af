#include "vela/velaast/node.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "vela/velaast/arena.h"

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

// The inline view of unquoted names answers as the view of every kind
// does, and points into the node's own text.
TEST(Node, ScalarStringViewReadsEveryKindInPlace) {
  auto sub = MakeNode<Substitution>();
  auto leading_sub = MakeNode<UnquotedString>();
  leading_sub->value = {{.substitution = sub}, {.string = "b"}};
  auto double_quoted = MakeNode<DoubleQuotedString>();
  double_quoted->value = {{.string = "d q"}};
  auto single = MakeNode<SingleQuotedString>();
  single->value = "s";
  auto block = MakeNode<BlockString>();
  block->value = "|x|";
  auto number = MakeNode<Number>();
  number->raw = "1.50";
  struct Case {
    NodePtr node;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{{Unquoted("name"), "name"},
                                                   {Unquoted(""), ""},
                                                   {MakeNode<UnquotedString>(), ""},
                                                   {leading_sub, ""},
                                                   {double_quoted, "d q"},
                                                   {single, "s"},
                                                   {block, "|x|"},
                                                   {number, "1.50"},
                                                   {MakeNode<Null>(), ""}}) {
    SCOPED_TRACE(Type(*c.node));
    std::string_view got = ScalarStringView(*c.node);
    EXPECT_EQ(got, c.want);
    std::string_view any = internal::ScalarStringViewAnyKind(*c.node);
    EXPECT_EQ(any, c.want);
    if (!c.want.empty()) {
      EXPECT_EQ(got.data(), any.data());
    }
  }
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

// A handle's references are counted in its node: the node goes with its
// last handle, whichever way the handles were copied, moved or converted.
TEST(Node, HandlesCountReferencesUntilTheLast) {
  auto integer = std::make_shared<const int64_t>(7);
  Ptr<EdgeIndex> index = MakeNode<EdgeIndex>();
  index->integer = integer;
  EXPECT_EQ(integer.use_count(), 2);
  NodePtr base = index;  // upcast
  Ptr<EdgeIndex> back = PtrCast<EdgeIndex>(base);
  EXPECT_EQ(back, index);
  EXPECT_EQ(base, index);
  EXPECT_EQ(std::hash<NodePtr>()(base), std::hash<Ptr<EdgeIndex>>()(index));
  std::unordered_set<NodePtr> set = {base, back};
  EXPECT_EQ(set.size(), 1u);
  Ptr<EdgeIndex> moved = std::move(back);
  EXPECT_EQ(back, nullptr);  // NOLINT: a moved-from handle is null
  EXPECT_EQ(NodeAs<EdgeIndex>(base).get(), index.get());
  EXPECT_EQ(NodeAs<Null>(base), nullptr);
  index.reset();
  base = nullptr;
  set.clear();
  EXPECT_EQ(integer.use_count(), 2);  // `moved` still holds the node
  moved = nullptr;
  EXPECT_EQ(integer.use_count(), 1);
  EXPECT_EQ(sizeof(NodePtr), sizeof(void*));
}

TEST(Node, HandlesAreCopiedAndReleasedOnManyThreads) {
  auto integer = std::make_shared<const int64_t>(1);
  auto key = MakeNode<Key>();
  key->edge_index = MakeNode<EdgeIndex>();
  key->edge_index->integer = integer;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([key] {
      std::vector<NodePtr> held;
      for (int i = 0; i < 20000; ++i) {
        held.push_back(key->edge_index);
        if (held.size() > 64) held.clear();
        EXPECT_EQ(key->edge_index->kind(), Kind::kEdgeIndex);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  threads.clear();
  EXPECT_EQ(integer.use_count(), 2);
  key.reset();
  EXPECT_EQ(integer.use_count(), 1);
}

// Ranges of nodes made by code are kept whole; the members read and assign
// as a Range's do.
TEST(Node, MadeNodesKeepTheirRangesWhole) {
  auto s = Unquoted("x");
  // The members find their range at their own address.
  for (const void* member :
       {static_cast<const void*>(&s->range.path), static_cast<const void*>(&s->range.start),
        static_cast<const void*>(&s->range.end)}) {
    EXPECT_EQ(member, static_cast<const void*>(&s->range));
  }
  EXPECT_EQ(Range(s->range), Range{});
  Range r{"a.vela", {1, 2, 3}, {1, 4, 5}};
  s->range = r;
  EXPECT_EQ(Range(s->range), r);
  EXPECT_EQ(s->range.String(), "a.vela:2:3");
  s->range.start = Position{0, 1, 1};
  s->range.path = SourcePath("b.vela");
  EXPECT_EQ(s->range.MarshalText(), "b.vela,0:1:1-1:4:5");
  SourcePath path = s->range.path;
  EXPECT_EQ(path, "b.vela");
  EXPECT_EQ(s->range.path.str(), "b.vela");
  auto copy = PtrCast<UnquotedString>(CopyString(*s));
  EXPECT_EQ(copy->range, s->range);
  auto other = Unquoted("y");
  other->range.end = s->range.end;
  EXPECT_EQ(other->range.MarshalText(), ",0:0:0-1:4:5");
  other->range = s->range;
  EXPECT_EQ(Range(other->range), Range(s->range));
  other->range = Range{};
  EXPECT_EQ(other->range.MarshalText(), ",0:0:0-0:0:0");
}

// The arena keeps an offset for a position only when the offset alone gives
// the position back.
TEST(Node, ArenaEncodesOnlyPositionsItsLinesGiveBack) {
  auto* arena = internal::NodeArena::Create("f");
  struct Case {
    Position at;
    bool kept;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{0, 0, 0}, true},
           {{0, 5, 5}, true},
           {{3, 2, 12}, true},    // lines 1 and 2 unseen: they begin where line 3 does
           {{1, 0, 6}, false},    // an unseen line does not begin where line 3 does
           {{0, 9, 9}, true},     // before line 3 begins
           {{0, 10, 10}, false},  // line 3 begins there
           {{3, 0, 10}, true},
           {{3, 4, 13}, false},  // another start for line 3
           {{4, 0, 12}, false},  // a new line must begin past every offset kept
           {{5, 1, 21}, true},
           {{7, 0, 3}, false},  // a line beyond its offset
           {{-1, 0, 0}, false},
           {{0, 0, -1}, false},
       }) {
    uint32_t code = 0;
    SCOPED_TRACE(c.at.Debug());
    ASSERT_EQ(arena->EncodePosition(c.at, code), c.kept);
    if (c.kept) {
      EXPECT_EQ(arena->DecodePosition(code - 1), c.at);
    }
  }
  for (const Position& at :
       {Position{0, 0, 0}, Position{0, 9, 9}, Position{3, 2, 12}, Position{5, 1, 21}}) {
    EXPECT_EQ(arena->DecodePosition(static_cast<uint32_t>(at.byte)), at);
  }
  arena->Publish();  // no node holds it: freed
}

// The inline encoding of positions on the last line or the next accepts
// what EncodePosition accepts there, with the same codes, and leaves the
// rest to it: seeded random positions near the lines read so far, given to
// both ways of encoding on two arenas.
TEST(Node, ArenaForwardEncodingAgreesWithTheFullCheck) {
  std::mt19937 random(20261218);
  for (int round = 0; round < 50; ++round) {
    auto* fast = internal::NodeArena::Create("f");
    auto* full = internal::NodeArena::Create("f");
    int64_t line = 0;
    int64_t line_start = 0;
    std::string trace;
    for (int step = 0; step < 200; ++step) {
      // Mostly forward on this line or the next, now and then anywhere.
      if (random() % 4 == 0) {
        line += 1;
        line_start += 1 + static_cast<int64_t>(random() % 6);
      }
      int64_t column = static_cast<int64_t>(random() % 8);
      Position at{line, column, line_start + column};
      if (random() % 10 == 0) {
        at = Position{static_cast<int64_t>(random() % 8), static_cast<int64_t>(random() % 8),
                      static_cast<int64_t>(random() % 40)};
      }
      trace += at.Debug() + " ";
      uint32_t fast_code = 0;
      bool fast_kept = fast->EncodeForward(at, fast_code) || fast->EncodePosition(at, fast_code);
      uint32_t full_code = 0;
      bool full_kept = full->EncodePosition(at, full_code);
      ASSERT_EQ(fast_kept, full_kept) << trace;
      if (full_kept) {
        ASSERT_EQ(fast_code, full_code) << trace;
        ASSERT_EQ(fast->DecodePosition(fast_code - 1), at) << trace;
      }
    }
    fast->Publish();
    full->Publish();
  }
}

// A file's line table grows from the heap into one of base's large blocks
// and, past what that holds, back into the heap; positions on every line
// read back after each move.
TEST(Node, ArenaLinesReadBackAsTheirTableGrows) {
  auto* arena = internal::NodeArena::Create("f");
  const int64_t lines = static_cast<int64_t>(internal::LineStarts::kLargeBlockLines) + 1000;
  for (int64_t line = 0; line < lines; ++line) {
    uint32_t code = 0;
    ASSERT_TRUE(arena->EncodeForward(Position{line, 1, 3 * line + 1}, code)) << line;
  }
  for (int64_t line : {int64_t{0}, int64_t{255}, int64_t{256}, int64_t{16383}, int64_t{16384},
                       lines / 2, lines - 1001, lines - 1000, lines - 1}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(arena->DecodePosition(static_cast<uint32_t>(3 * line + 2)),
              (Position{line, 2, 3 * line + 2}));
  }
  arena->Publish();
}

}  // namespace
}  // namespace vela::velaast
