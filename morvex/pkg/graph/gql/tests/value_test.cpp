/*
 * Checks what callers can observe of a Value: comparison, sort order, grouping key, printed text,
 * copying and moving, and conversion to plain data. Short builder functions make the operands, so
 * that a table row holds one case and a loop over the table holds the expectations. The values
 * made from a Node or Rel carry pointers, so those objects are locals that stay alive while the
 * values are in use. The layout test looks at Node's memory instead of at results.
 */
#include "morvex/pkg/graph/gql/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvex::graph::gql {
namespace value_test {

Value I(int64_t i) { return Value::Int(i); }
Value F(double f) { return Value::Float(f); }
Value S(std::string s) { return Value::Str(std::move(s)); }
Value B(bool b) { return Value::Bool(b); }
Value N() { return Value::Null(); }
Value L(ValueList list) { return Value::List(std::move(list)); }

TEST(Value, Compare) {
  const double nan = std::nan("");
  struct Case {
    Value a, b;
    int order;
    bool comparable;
  };
  // From 2^53 on, doubles no longer hold each integer: 2^53 + 1 converts to 2^53. Comparing
  // through a cast to double would therefore call these neighbours equal.
  const int64_t two53 = int64_t{1} << 53;
  for (const Case& c : std::initializer_list<Case>{
           {I(1), F(1.0), 0, true},
           {I(2), F(2.5), -1, true},
           {F(2.5), I(2), 1, true},
           {I(1), S("1"), 0, false},
           {N(), N(), 0, false},
           {N(), I(1), 0, false},
           {L({I(1)}), L({I(1)}), 0, false},
           {B(false), B(true), -1, true},
           {B(true), B(true), 0, true},
           {S("a"), S("ab"), -1, true},
           {S("B"), S("a"), -1, true},
           {F(-0.0), F(0.0), 0, true},
           // Integers compare exactly, also beyond 2^53 and against floats.
           {I(two53), I(two53 + 1), -1, true},
           {I(two53 + 1), F(static_cast<double>(two53)), 1, true},
           {I(INT64_MAX), F(9223372036854775808.0), -1, true},
           {I(INT64_MIN), F(-9223372036854775808.0), 0, true},
           {I(-3), F(-2.5), -1, true},
           {I(-2), F(-2.5), 1, true},
           // NaN has one place: above every other number, equal to itself.
           {F(nan), F(nan), 0, true},
           {F(nan), I(5), 1, true},
           {F(nan), F(HUGE_VAL), 1, true},
           {I(5), F(nan), -1, true},
       }) {
    // All rows share the same expectations, so a failure needs this trace to tell which pair
    // caused it.
    SCOPED_TRACE(c.a.String() + " vs " + c.b.String());
    Comparison got = Compare(c.a, c.b);
    EXPECT_EQ(got.comparable, c.comparable);
    // For pairs that can't be compared the 0 in the table is a filler, so the order is left
    // unchecked.
    if (c.comparable) {
      EXPECT_EQ(got.order, c.order);
    }
  }
}

TEST(Value, OrderCompareSortsByRankThenValue) {
  std::vector<Value> values = {N(), S("x"), F(2.5), B(true), I(1), L({I(0)})};
  // The predicate must be strictly "less": with <= two equal values would each come before the
  // other, which std::stable_sort does not allow.
  std::stable_sort(values.begin(), values.end(),
                   [](const Value& a, const Value& b) { return OrderCompare(a, b) < 0; });
  std::string got;
  for (const Value& v : values) got += v.String() + " ";
  // Numbers come first and mix by value, then string, boolean and list; null sorts last although
  // it was first in the input.
  EXPECT_EQ(got, "1 2.5 \"x\" true [0] null ");
  EXPECT_EQ(OrderCompare(I(2), F(2.0)), 0);
  EXPECT_EQ(OrderCompare(N(), N()), 0);
  // The keys are l:[d:3ff0000000000000] and l:[d:4000000000000000], which first differ at '3'
  // against '4'.
  EXPECT_EQ(OrderCompare(L({I(1)}), L({I(2)})), -1);  // by key text
  EXPECT_EQ(OrderCompare(F(std::nan("")), I(INT64_MAX)), 1);
}

TEST(Value, OrderCompareIsATotalOrderOnMixedNumbers) {
  // Transitivity over values where doubles lose precision, with NaN.
  const int64_t two53 = int64_t{1} << 53;
  std::vector<Value> values = {I(two53 + 1), F(static_cast<double>(two53)),
                               I(two53),     F(std::nan("")),
                               I(two53 + 2), F(-0.0),
                               I(0),         F(0.5)};
  // Eight values give 512 triples, including those that repeat a value, so ties are covered as
  // well.
  for (const Value& a : values) {
    for (const Value& b : values) {
      for (const Value& c : values) {
        // Rounding would break this. If the integer 2^53 + 1 equalled the float 2^53, and that
        // float equalled the integer 2^53, the two integers would have to tie, yet they differ by
        // one.
        if (OrderCompare(a, b) <= 0 && OrderCompare(b, c) <= 0) {
          EXPECT_LE(OrderCompare(a, c), 0) << a.String() << " " << b.String() << " " << c.String();
        }
      }
      // Swapping the operands must flip the sign. When both are the same element this also forces
      // 0, the only result equal to its own negation.
      EXPECT_EQ(OrderCompare(a, b), -OrderCompare(b, a));
    }
  }
}

TEST(Value, Key) {
  struct Case {
    Value v;
    std::string_view key;
  };
  // Filled with "b" before "a", so the expected key shows that the text follows the map's own
  // order and not the order of insertion.
  ValueMap map;
  map["b"] = I(2);
  map["a"] = S("x");
  // The number rows sit at the borders of exactness. 2^53 fits a double and keys by its bits, 2^53
  // + 1 does not and keys by its digits. INT64_MIN is exactly -2^63 and so fits, while INT64_MAX
  // would round up to 2^63. The sign bit keeps -0.0 apart from 0 here, though the two compare as
  // equal.
  for (const Case& c : std::initializer_list<Case>{
           {N(), "z"},
           {B(true), "b:true"},
           {I(1), "d:3ff0000000000000"},
           {F(1.0), "d:3ff0000000000000"},
           {I(0), "d:0"},
           {F(-0.0), "d:8000000000000000"},
           {S("a,b"), "s:a,b"},
           {L({I(1), N()}), "l:[d:3ff0000000000000,z]"},
           {Value::Map(map), "m:{a:s:x,b:d:4000000000000000,}"},
           {I(int64_t{1} << 53), "d:4340000000000000"},
           {I((int64_t{1} << 53) + 1), "i:9007199254740993"},
           {I(INT64_MAX), "i:9223372036854775807"},
           {I(INT64_MIN), "d:c3e0000000000000"},
       }) {
    SCOPED_TRACE(c.v.String());
    EXPECT_EQ(c.v.Key(), c.key);
  }
  Node node{.label = "State", .id = "m:A"};
  Rel rel;
  rel.idx = 12;
  // A node is identified by its id alone, so the label "State" leaves no trace in the key; a
  // relationship is identified by its index.
  EXPECT_EQ(Value::OfNode(&node).Key(), "n:m:A");
  EXPECT_EQ(Value::OfRel(&rel).Key(), "r:12");
}

TEST(Value, String) {
  struct Case {
    Value v;
    std::string_view text;
  };
  ValueMap map;
  map["b"] = I(1);
  map["a"] = L({});
  Node node{.label = "Machine", .id = "m1"};
  Rel rel;
  rel.typ = "HAS";
  // The float rows pin where the notation changes: 123456 and 0.0001 stay plain, 1000000 and
  // 0.00001 take an exponent. In the string row the lone byte 0xff is not valid UTF-8 and is
  // escaped, while the é passes unchanged.
  for (const Case& c : std::initializer_list<Case>{
           {N(), "null"},
           {B(false), "false"},
           {I(-42), "-42"},
           {F(3.0), "3"},
           {F(1000000.0), "1e+06"},
           {F(123456.0), "123456"},
           {F(0.00001), "1e-05"},
           {F(0.0001), "0.0001"},
           {F(1.5e-07), "1.5e-07"},
           {F(-0.0), "-0"},
           {F(HUGE_VAL), "+Inf"},
           {F(-HUGE_VAL), "-Inf"},
           {F(std::nan("")), "NaN"},
           {S("a\"b\\\n\x01\x7f\xff é"), R"("a\"b\\\n\x01\x7f\xff é")"},
           {L({I(1), S("a"), N()}), R"([1, "a", null])"},
           {Value::Map(map), "{a: [], b: 1}"},
           {Value::OfNode(&node), "node(m1)"},
           {Value::OfRel(&rel), "rel(HAS)"},
       }) {
    EXPECT_EQ(c.v.String(), c.text);
  }
}

// Copies and moves carry only what a value's kind uses; a value assigned
// over one of another kind keeps nothing of the old one.
TEST(Value, CopiesMovesAndAssignmentsKeepTheValue) {
  Node node;
  node.id = "n1";
  Rel rel;
  rel.typ = "HAS";
  ValueMap map;
  map.emplace("k", I(1));
  // One value of each kind, and both booleans. The string, list and map are not empty, so
  // leftovers of them in another value would show.
  const std::vector<Value> values = {
      N(),
      B(true),
      B(false),
      I(-7),
      F(2.5),
      S("a string longer than the sixteen bytes kept inline"),
      L({I(1), S("x")}),
      Value::Map(map),
      Value::OfNode(&node),
      Value::OfRel(&rel),
  };
  for (const Value& value : values) {
    SCOPED_TRACE(value.String());
    Value copy = value;
    EXPECT_EQ(copy.Key(), value.Key());
    EXPECT_EQ(copy.String(), value.String());
    Value moved = std::move(copy);
    EXPECT_EQ(moved.Key(), value.Key());
    // Pointers are compared by identity: a moved value refers to the same node, not to a copy of
    // it.
    EXPECT_EQ(moved.node, value.node);
    EXPECT_EQ(moved.rel, value.rel);
    // Each value is assigned over each other one and over its own kind, 100 pairs in all, first by
    // copy and then by move.
    for (const Value& before : values) {
      Value assigned = before;
      assigned = value;
      EXPECT_EQ(assigned.String(), value.String());
      EXPECT_EQ(assigned.Key(), value.Key());
      // These four checks look at the fields directly, because String and Key read only what the
      // current kind uses and would not notice a leftover.
      EXPECT_EQ(assigned.s.empty(), value.kind != vString);
      EXPECT_EQ(assigned.list != nullptr, value.kind == vList);
      EXPECT_EQ(assigned.mp != nullptr, value.kind == vMap);
      EXPECT_EQ(assigned.node != nullptr, value.kind == vNode);
      Value target = before;
      Value source = value;
      target = std::move(source);
      EXPECT_EQ(target.String(), value.String());
      // `i` is an integer's value or a list's or map's weight, else 0.
      EXPECT_EQ(target.i,
                value.kind == vInt || value.kind == vList || value.kind == vMap ? value.i : 0);
      EXPECT_EQ(target.Weight(), value.Weight());
      // For example, an integer assigned over B(true) must leave the flag false.
      EXPECT_EQ(target.b, value.kind == vBool && value.b);
    }
  }
}

// A state node's label and its first property (a boolean, "active") lie in
// the node's first cache line, and the node starts one.
TEST(Value, NodeKeepsItsLabelAndFirstPropertyInItsFirstLine) {
  // With three neighbours the alignment check also proves that the size of Node is a multiple of
  // 64; otherwise the second element would start off a line.
  std::vector<Node> nodes(3);
  for (Node& node : nodes) {
    node.label = "State";
    // Must be appended first, since the checks below look at whatever props.begin() yields.
    node.props.Append("active", B(true));
    node.props.Append("mach", S("m"));
    node.props.Append("name", S("A"));
    node.props.Append("tick", I(3));
    auto offset = [&](const void* at) {
      return static_cast<const char*>(at) - reinterpret_cast<const char*>(&node);
    };
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&node) % 64, 0u);
    // The whole string_view of the key has to end before byte 64, not just begin there, or reading
    // the name would touch a second line.
    EXPECT_LT(offset(&node.props.begin()->first) + sizeof(std::string_view), 64);
    EXPECT_LT(offset(&node.props.begin()->second.b), 64);
    EXPECT_TRUE(node.props.Find("active")->IsTrue());
  }
}

TEST(Value, ToAny) {
  EXPECT_TRUE(N().ToAny().IsNil());
  // The temporary Any lives to the end of the full expression, so a pointer from Get may be used
  // within the same statement but not after it.
  ASSERT_NE(L({}).ToAny().Get<PlainList>(), nullptr);
  EXPECT_TRUE(L({}).ToAny().Get<PlainList>()->empty());
  EXPECT_EQ(*I(5).ToAny().Get<int64_t>(), 5);
  EXPECT_EQ(*F(2.5).ToAny().Get<double>(), 2.5);
  EXPECT_EQ(*S("x").ToAny().Get<std::string>(), "x");
  EXPECT_EQ(*B(true).ToAny().Get<bool>(), true);
  ASSERT_NE(Value::Map({}).ToAny().Get<PlainMap>(), nullptr);

  Node node{.label = "State", .id = "m:A"};
  // A property with the reserved name "label" must lose to the node's own label.
  node.props["label"] = S("shadowed");
  node.props["name"] = S("A");
  // The Any is kept: what Get points into lives as long as it does.
  base::Any node_any = Value::OfNode(&node).ToAny();
  const PlainMap* plain = node_any.Get<PlainMap>();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(*plain->at("label").Get<std::string>(), "State");
  EXPECT_EQ(*plain->at("name").Get<std::string>(), "A");

  Rel rel;
  rel.typ = "HAS";
  rel.from_id = "m";
  rel.to_id = "m:A";
  RelProps props;
  props["auto"] = B(true);
  props["type"] = S("shadowed");
  // Converting a relationship reads through this pointer, so it has to be set before ToAny and the
  // map has to outlive the call.
  rel.props = &props;
  base::Any rel_any = Value::OfRel(&rel).ToAny();
  const PlainMap* plain_rel = rel_any.Get<PlainMap>();
  ASSERT_NE(plain_rel, nullptr);
  // The entries are type, start, end and auto: the property "type" is replaced by the
  // relationship's own type and adds no fifth one.
  EXPECT_EQ(plain_rel->size(), 4u);
  EXPECT_EQ(*plain_rel->at("type").Get<std::string>(), "HAS");
  EXPECT_EQ(*plain_rel->at("start").Get<std::string>(), "m");
  EXPECT_EQ(*plain_rel->at("end").Get<std::string>(), "m:A");
  EXPECT_EQ(*plain_rel->at("auto").Get<bool>(), true);
}

}  // namespace value_test
}  // namespace morvex::graph::gql
