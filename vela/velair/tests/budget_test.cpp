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

}  // namespace
}  // namespace vela::velair
