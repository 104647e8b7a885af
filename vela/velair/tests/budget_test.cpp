// What compilations charge to the variable-expansion budget, and how they
// end when it runs out.
#include <gtest/gtest.h>

#include <string>

#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

CompileResult CompileBudgetTest(const std::string& src, int64_t limit = 0) {
  auto parsed = velaparser::ParseContext(base::Context(), "", src);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  CompileOptions options;
  options.max_variable_expansion = limit;
  return Compile(parsed.map, options);
}

// A Markdown text pays for each name gathered from the scopes (its length
// and three), once per scope in the list, and then for what the resolver
// did: one unit per reference it found and one per byte it inserted.
TEST(VelaIrBudget, MarkdownPaysForEachScopeOnceAndForEachReference) {
  struct Case {
    const char* name;
    const char* src;
    int64_t used;
  };
  const Case cases[] = {
      {"root variable", "vars: {t: abc}\nx: |md ${t} |\n", 4 + 1 + 3},
      {"two references", "vars: {t: abc}\nx: |md ${t} and ${t} |\n", 4 + 2 + 6},
      {"nested scope", "vars: {t: abc}\na: {vars: {u: de}; x: |md ${t}${u} |}\n", 8 + 2 + 5},
      {"unknown name", "vars: {t: abc}\nx: |md ${nope} |\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompileResult out = CompileBudgetTest(c.src);
    ASSERT_NE(out.root, nullptr) << out.err.Message();
    ASSERT_NE(out.root->variable_expansion, nullptr);
    EXPECT_EQ(out.root->variable_expansion->used, c.used);
  }
}

// A variable's value that a field or an array element receives whole is
// reached once more from there, and paid for again: when that does not fit,
// the compilation ends with the plain limit error (no place in the source
// to name) and no map.
TEST(VelaIrBudget, ValuesReachedAgainThroughVariablesArePaidFor) {
  struct Case {
    const char* name;
    const char* src;
    int64_t used;  // with room to spare; one unit less does not fit
  };
  const Case cases[] = {
      // The map {a; b; c} costs 10 units each time a field receives it.
      {"map received whole twice", "vars: {m: {a; b; c}}\nx: ${m}\ny: ${m}\n", 20},
      // Six bytes when substituted, six more for the value reached again.
      {"scalar value", "vars: {n: abcdef}\nx: ${n}\n", 12},
      // The copy (9) and the two elements reached again (3 each).
      {"array spread", "vars: {l: [aa; bb]}\nx: [...${l}]\n", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompileResult out = CompileBudgetTest(c.src);
    ASSERT_NE(out.root, nullptr) << out.err.Message();
    EXPECT_EQ(out.root->variable_expansion->used, c.used);
    CompileResult tight = CompileBudgetTest(c.src, c.used - 1);
    EXPECT_EQ(tight.root, nullptr);
    EXPECT_EQ(tight.err.Message(), "variable substitution expansion exceeds limit of " +
                                       std::to_string(c.used - 1) + " work units");
    EXPECT_EQ(velaparser::CollectorOf(tight.err), nullptr);
  }
  // Errors collected before do not change the answer.
  CompileResult out = CompileBudgetTest("a: ${nope}\nvars: {m: {a; b; c}}\nx: ${m}\ny: ${m}\n", 19);
  EXPECT_EQ(out.root, nullptr);
  EXPECT_EQ(out.err.Message(), "variable substitution expansion exceeds limit of 19 work units");
  ASSERT_NE(out.errors, nullptr);
  EXPECT_EQ(out.errors->errors.size(), 1u);
}

// A caller pays for the aliases of a compiled tree again; a copy of the
// tree holds none of them.
TEST(VelaIrBudget, CallersPayForAliasesOfTheTreeTheyHold) {
  CompileResult out = CompileBudgetTest("vars: {m: {a; b; c}}\nx: ${m}\ny: ${m}\n");
  ASSERT_NE(out.root, nullptr) << out.err.Message();
  EXPECT_FALSE(ReserveVariableExpansionAliases(base::Context(), out.root));
  EXPECT_EQ(out.root->variable_expansion->used, 40);
  auto* copy = static_cast<Map*>(out.root->Copy(*out.arena, nullptr));
  EXPECT_FALSE(ReserveVariableExpansionAliases(base::Context(), copy));
  EXPECT_EQ(out.root->variable_expansion->used, 40);
  out.root->variable_expansion->limit = 50;
  EXPECT_EQ(ReserveVariableExpansionAliases(base::Context(), out.root).Message(),
            "variable substitution expansion exceeds limit of 50 work units");
  EXPECT_EQ(ReserveVariableExpansionAliases(base::Context(), nullptr).Message(),
            "cannot reserve variable expansion for a nil IR map");
}

}  // namespace
}  // namespace vela::velair
