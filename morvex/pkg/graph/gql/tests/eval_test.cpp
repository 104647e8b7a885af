/*
 * Pins down how the engine evaluates expressions, with tables that pair an expression with the
 * text it must give. A case goes from Check through EvalText, which wraps it in a RETURN and runs
 * the whole query path, so errors come back as text just like values. The last test calls the
 * Executor directly instead, to compare its two ways of reading a value under rising work limits.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/context/context.h"
#include "gql/gqlparser/gqlparser.h"
#include "morvex/pkg/graph/gql/errors.h"
#include "morvex/pkg/graph/gql/exec_internal.h"
#include "morvex/pkg/graph/gql/tests/graph_fixture.h"

namespace morvex::graph::gql {
namespace eval_test {

// The value of one expression, evaluated by RETURN over an empty graph:
// its text, with "f:" before a float; or "error: " and the message.
std::string EvalText(std::string_view expr, std::string_view prefix = "") {
  // No node is needed: a RETURN without a MATCH still gives one row.
  SnapshotStore empty;
  std::string text = std::string(prefix) + " RETURN " + std::string(expr) + " AS v";
  std::string result = testing::RunQueryOnStore(empty, text);
  // Cuts off the column name: 7 / 2.0 comes back as "v=f:3.5" and is returned as "f:3.5". An error
  // has no "v=" and passes through whole, so a table can expect it like a value.
  return result.starts_with("v=") ? result.substr(2) : result;
}

struct Case {
  std::string_view expr, want;
};

void Check(std::initializer_list<Case> cases, std::string_view prefix = "") {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(EvalText(c.expr, prefix), c.want);
  }
}

// A null operand gives null unless the other side decides the result. A number counts as false in
// AND and OR (1 OR false is false), yet NOT 1 is null. The last two cases show that a deciding
// left side does not hide an unknown variable on the right.
TEST(Eval, NullLogic) {
  Check({
      {"null OR true", "true"},
      {"null OR false", "null"},
      {"null AND false", "false"},
      {"null AND true", "null"},
      {"null XOR true", "null"},
      {"true XOR false", "true"},
      {"true XOR true", "false"},
      {"NOT null", "null"},
      {"NOT 1", "null"},
      {"NOT false", "true"},
      {"1 OR false", "false"},
      {"1 AND true", "false"},
      {"true AND true AND null", "null"},
      {"false OR false OR true", "true"},
      {"null IS NULL", "true"},
      {"1 IS NOT NULL", "true"},
      {"null IS UNKNOWN", "true"},
      {"null IS TRUE", "false"},
      {"null IS NOT FALSE", "true"},
      {"1 IS TRUE", "false"},
      {"false IS FALSE", "true"},
      {"false AND x.y", "error: gql parse error: unknown variable \"x\""},
      {"true OR x", "error: gql parse error: unknown variable \"x\""},
  });
}

// Values of different kinds, and lists, compare to null rather than false. An integer is compared
// with a float exactly: 9007199254740993 turned into a double would round to 9007199254740992.0,
// and the ">" case would then be false.
TEST(Eval, Comparison) {
  Check({
      {"1 = 1.0", "true"},
      {"1 = '1'", "null"},
      {"[1, 2] = [1, 2]", "null"},
      {"null = null", "null"},
      {"1 <> 2", "true"},
      {"2 < 2.5", "true"},
      {"'a' < 'ab'", "true"},
      {"'B' < 'a'", "true"},
      {"false < true", "true"},
      {"3 >= 3.0", "true"},
      {"3 <= 2", "false"},
      {"3 > null", "null"},
      {"9007199254740993 = 9007199254740992", "false"},
      {"9007199254740993 > 9007199254740992.0", "true"},
      {"1 < 2 < 3", "null"},  // true < 3: a boolean and a number
      // NaN has one place among the numbers: above all of them, equal to itself.
      {"tofloat('NaN') = tofloat('NaN')", "true"},
      {"tofloat('NaN') > 1e308", "true"},
      {"tofloat('NaN') = 1", "false"},
      {"tofloat('Inf') < tofloat('NaN')", "true"},
  });
}

// Integer division truncates toward zero (-7 / 2 is -3), a zero divisor gives null for floats too,
// and overflow wraps around. The smallest integer divided by -1 needs care in the engine, because
// in C++ that division is undefined; here it must wrap to itself.
TEST(Eval, Arithmetic) {
  Check({
      {"7 / 2", "3"},
      {"-7 / 2", "-3"},
      {"7 / 2.0", "f:3.5"},
      {"1 / 0", "null"},
      {"1.0 / 0", "null"},
      {"1.0 / 0.0", "null"},
      {"1 / -0.0", "null"},
      {"0 / 5", "0"},
      {"9223372036854775807 + 1", "-9223372036854775808"},
      {"-9223372036854775808 - 1", "9223372036854775807"},
      {"-9223372036854775808 / -1", "-9223372036854775808"},
      {"-(-9223372036854775808)", "-9223372036854775808"},
      {"4611686018427387904 * 2", "-9223372036854775808"},
      {"-x", "error: gql parse error: unknown variable \"x\""},
      {"-'a'", "null"},
      {"-(0.0)", "f:-0"},
      {"1 + 'a'", "null"},
      {"'a' + 'b'", "\"ab\""},
      {"'a' || 'b'", "\"ab\""},
      {"[1] + [2]", "[1, 2]"},
      {"[1] || [2, 3]", "[1, 2, 3]"},
      {"[1] + 2", "null"},
      {"1 - 'a'", "null"},
      {"'a' - 'b'", "null"},
      {"2 * 1.5", "f:3"},
      {"1 + null", "null"},
      {"7 % 2", "error: gql unsupported: function \"mod\""},
  });
}

TEST(Eval, Strings) {
  Check({
      {"'abc' STARTS WITH ''", "true"},
      {"'abc' ENDS WITH ''", "true"},
      {"'abc' CONTAINS ''", "true"},
      {"'abc' CONTAINS null", "null"},
      {"1 STARTS WITH '1'", "null"},
      {"'abc' STARTS WITH 'ab'", "true"},
      {"'abc' ENDS WITH 'bc'", "true"},
      {"'abc' CONTAINS 'd'", "false"},
  });
}

// A negative index counts from the end, and a float index is truncated (1.9 reads item 1). A
// single index out of range gives null, while slice bounds are clamped and a null bound is open.
// The upper bound is exclusive. Strings are indexed by character, not byte. Since 0.0/0.0 is
// already null, NaN has to come from tofloat('NaN'): as an index it gives null, as a lower bound
// it leaves the slice whole.
TEST(Eval, IndexesAndSlices) {
  Check(
      {
          {"xs[-1]", "30"},
          {"xs[3]", "null"},
          {"xs[-4]", "null"},
          {"xs[1.9]", "20"},
          {"xs['1']", "null"},
          {"xs[1..null]", "[20, 30]"},
          {"xs[-2..]", "[20, 30]"},
          {"xs[2..1]", "[]"},
          {"xs[-100..100]", "[10, 20, 30]"},
          {"xs[..1]", "[10]"},
          {"xs[1e300]", "null"},
          {"xs[0.0/0.0]", "null"},
          {"'aébcd'[1]", "\"é\""},
          {"'abc'[0..1]", "null"},
          {"{a: 1}['a']", "null"},
          {"'a\\u00e9'[-1]", "\"é\""},
          {"null[0]", "null"},
          {"xs[null]", "null"},
          {"xs[..]", "[10, 20, 30]"},
          {"xs[tofloat('NaN')]", "null"},
          {"xs[tofloat('NaN')..]", "[10, 20, 30]"},
      },
      "LET xs = [10, 20, 30]");
}

// CASE stops at the first match, so an unknown variable in a later WHEN goes unreported, unlike in
// AND and OR. CASE null WHEN null falls to ELSE because null = null is not true. IN gives null
// when a null might have been the match (3 IN [1, null]), but an element of another kind is simply
// no match.
TEST(Eval, CaseAndQuantifiers) {
  Check({
      {"CASE WHEN false THEN 1 END", "null"},
      {"CASE WHEN null THEN 1 WHEN true THEN 2 END", "2"},
      {"CASE 1 WHEN 1.0 THEN 'one' ELSE 'other' END", "\"one\""},
      {"CASE null WHEN null THEN 1 ELSE 2 END", "2"},
      {"CASE WHEN true THEN 1 WHEN x THEN 2 END", "1"},
      {"CASE WHEN x THEN 1 END", "error: gql parse error: unknown variable \"x\""},
      {"any(x IN [] WHERE x > 0)", "false"},
      {"all(x IN [] WHERE x > 0)", "true"},
      {"none(x IN [] WHERE x > 0)", "true"},
      {"single(x IN [] WHERE x > 0)", "false"},
      {"all(x IN [1, null] WHERE x > 0)", "false"},
      {"single(x IN [1, 2] WHERE x > 1)", "true"},
      {"any(x IN 5 WHERE x > 0)", "null"},
      {"2 IN [1, null, 2]", "true"},
      {"3 IN [1, null]", "null"},
      {"null IN []", "false"},
      {"null IN [1]", "null"},
      {"[1] IN [[1]]", "false"},
      {"1 IN 'abc'", "null"},
      {"'a' IN [1, 2]", "false"},
  });
}

// Absent things read as null: a missing key, a property of a number, a parameter that was not
// given. With duplicate map keys the last one wins.
TEST(Eval, TypesMapsAndUnsupported) {
  Check({
      {"2 IS TYPED INTEGER", "true"},
      {"2.0 IS TYPED INTEGER", "false"},
      {"null IS TYPED INTEGER", "false"},
      {"null IS NOT TYPED STRING", "true"},
      {"[1] IS TYPED LIST", "true"},
      {"{a: 1, a: 2}", "{a: 2}"},
      {"{b: 1, a: null}.b", "1"},
      {"{a: 1}.zz", "null"},
      {"(1).x", "null"},
      {"$p", "null"},
      {"[x IN [1] | x]", "error: gql unsupported: expression *ast.ListComp"},
      {"EXISTS { (n) }", "error: gql unsupported: expression *ast.Exists"},
      {"COUNT { (n) }", "error: gql unsupported: expression *ast.CountSub"},
  });
}

TEST(Eval, AggregateOutsideAProjectionIsNotEvaluated) {
  // Here x is unbound, yet the error names the aggregate: COUNT is refused before its argument is
  // looked at.
  Check({{"1", "error: gql unsupported: aggregate \"COUNT\" outside a projection"}},
        "LET y = 1 FILTER COUNT(x) > 0");
  // In RETURN the aggregate is allowed, so its argument is evaluated and the unknown x is
  // reported.
  Check({{"COUNT(x)", "error: gql parse error: unknown variable \"x\""}});
}

// Function names ignore case, and a wrong argument or argument count gives null, not an error.
// Arguments are evaluated before the function is looked up, so foo(x) complains of x. tointeger
// gives null for text beyond 64 bits, but the smallest integer for a float out of range or NaN.
// size counts the bytes of a string, so 'ééé' is 6, although indexing goes by character.
TEST(Eval, Functions) {
  Check({
      {"ToInteger(2.9)", "2"},
      {"tointeger(-2.9)", "-2"},
      {"tointeger('42')", "42"},
      {"tointeger('+42')", "42"},
      {"tointeger('-9223372036854775808')", "-9223372036854775808"},
      {"tointeger('9223372036854775808')", "null"},
      {"tointeger('4.2')", "null"},
      {"tointeger('42 ')", "null"},
      {"tointeger(true)", "null"},
      {"tointeger(0.0/0.0)", "null"},
      {"tointeger(1e300)", "-9223372036854775808"},
      {"tointeger(tofloat('NaN'))", "-9223372036854775808"},
      {"tointeger(-9.3e18)", "-9223372036854775808"},
      {"tointeger(-9.2e18)", "-9200000000000000000"},
      {"CAST(2.5 AS INT)", "2"},
      {"tofloat(3)", "f:3"},
      {"tofloat('1e3')", "f:1000"},
      {"tofloat('abc')", "null"},
      {"tofloat(null)", "null"},
      {"tofloat('1e400')", "null"},
      {"tofloat('-Infinity')", "f:-Inf"},
      {"tofloat('nan')", "f:NaN"},
      {"tofloat('-nan')", "null"},
      {"tofloat('.5')", "f:0.5"},
      {"tofloat('5.')", "f:5"},
      {"tofloat('1.2.3')", "null"},
      {"tofloat(' 1')", "null"},
      {"tofloat('0x10')", "null"},
      {"tostring(2.5)", "\"2.5\""},
      {"tostring(1000000.0)", "\"1e+06\""},
      {"tostring('x')", "\"x\""},
      {"tostring([1])", "null"},
      {"tostring(true)", "\"true\""},
      {"size([1, 2, 3])", "3"},
      {"size('ééé')", "6"},
      {"length('ab')", "2"},
      {"size(null)", "null"},
      {"size(42)", "null"},
      {"size()", "null"},
      {"size(1, 2)", "null"},
      {"coalesce()", "null"},
      {"coalesce(null, 2, 3)", "2"},
      {"coalesce(null, null)", "null"},
      {"coalesce(1, x)", "error: gql parse error: unknown variable \"x\""},
      {"keys({b: 1, a: 2})", "[\"a\", \"b\"]"},
      {"keys(null)", "null"},
      {"id('x')", "null"},
      {"labels(1)", "null"},
      {"type(1)", "null"},
      {"foo(1)", "error: gql unsupported: function \"foo\""},
      {"foo(x)", "error: gql parse error: unknown variable \"x\""},
      {"normalize('a')", "error: gql unsupported: function \"normalize\""},
      {"CAST(1 AS BOOLEAN)", "error: gql unsupported: function \"toboolean\""},
      {"DATE '2024-01-01'", "error: gql unsupported: function \"date\""},
  });
}

// The least work limit under which the evaluation succeeds, and its text
// (or the message of an error that no limit mends).
struct Evaluated {
  std::string text;
  uint64_t work = 0;
};

// Tries limits from 0 upward, each with a new Executor so that no counted work carries over from
// the attempt before.
template <typename Evaluate>
Evaluated LeastWork(const SnapshotStore& store, Evaluate evaluate) {
  for (uint64_t limit = 0; limit < 100; ++limit) {
    Executor executor(store, Limits{.max_work = limit}, base::Background());
    base::Result<std::string> text = evaluate(executor);
    if (text.ok()) return {*text, limit};
    // The message text is what tells a spent limit from a final error. If its wording changes in
    // the executor, the search ends at the first limit that runs out.
    if (text.error().Message().find("work limit") == std::string::npos) {
      return {"error: " + text.error().Message(), limit};
    }
  }
  return {"never", 0};
}

// A variable or a property read by reference gives the value a copy
// gives, with the same work counted and the same errors.
TEST(Eval, ReadsByReferenceMatchCopies) {
  SnapshotStore store;
  Node& node = store.nodes.emplace_back();
  node.id = "n1";
  node.label = "State";
  node.props["active"] = Value::Bool(true);
  node.props["name"] = Value::Str("Ready");
  RelProps& props = store.rel_props.emplace_back();
  props["auto"] = Value::Bool(false);
  Rel& rel = store.rels.emplace_back();
  rel.typ = "HAS";
  // The relation and the row below hold plain pointers into the store, so the store must outlive
  // them.
  rel.props = &props;
  Row row;
  row.Set("n", Value::OfNode(&store.nodes[0]));
  row.Set("r", Value::OfRel(&store.rels[0]));
  row.Set("m", Value::Map({{"k", Value::Int(7)}}));
  row.Set("i", Value::Int(3));
  // Covers bare variables, properties that are present or missing, a property of a plain number,
  // unknown names, and computed values that have no place of their own in the row.
  for (std::string_view expr :
       {"n", "i", "n.active", "n.name", "n.missing", "r.auto", "m.k", "m.none", "i.x", "x", "x.y",
        "n.name + 'x'", "n.active AND i > 2", "[n.name]", "null"}) {
    SCOPED_TRACE(expr);
    ast::Query query = MUST(::gql::gqlparser::Parse("RETURN " + std::string(expr)));
    ast::ExprPtr parsed = query.parts[0].ret.items[0].expr;
    Evaluated copied = LeastWork(store, [&](Executor& executor) -> base::Result<std::string> {
      Value value = TRY(executor.Eval(row, parsed));
      return value.String();
    });
    Evaluated referenced = LeastWork(store, [&](Executor& executor) -> base::Result<std::string> {
      // The returned pointer may refer to holder, so holder has to live until the text is made.
      Value holder;
      const Value* value = TRY(executor.EvalRef(row, parsed, holder));
      return value->String();
    });
    EXPECT_EQ(referenced.text, copied.text);
    // Equal work means that a query reaches its limit at the same point whichever way its values
    // are read.
    EXPECT_EQ(referenced.work, copied.work);
  }
  Value holder;
  Executor executor(store, Limits{}, base::Background());
  // A null expression pointer is valid input and evaluates to null.
  EXPECT_TRUE(MUST(executor.EvalRef(row, nullptr, holder))->IsNull());
}

}  // namespace eval_test
}  // namespace morvex::graph::gql
