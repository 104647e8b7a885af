/*
 * Checks how a layout engine's name becomes a layout function, and what happens when that function
 * runs. The first test compares the resolved function's address with the engine's own entry point,
 * so no layout is run. The second sends a small document through a whole compile with the same
 * resolver and expects the engine's error to come out in the result.
 */
#include "vela/velalib/resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vela/velalayouts/veladagrelayout/layout.h"
#include "vela/velalayouts/velaeverirare/layout.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"
#include "vela/velalayouts/velaostrellayout/layout.h"
#include "vela/velalib/tests/test_support.h"

namespace vela::velalib {
namespace resolver_test {  // this file's helpers; a unity batch keeps them apart

using LayoutFn = base::Error (*)(const base::Context&, velagraph::Graph&);

TEST(DefaultLayoutResolver, NamesPickEnginesInAnyCase) {
  struct Case {
    std::string_view name;
    LayoutFn want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"ostrel", &velaostrellayout::DefaultLayout},
           {"OSTREL", &velaostrellayout::DefaultLayout},
           {"Dagre", &veladagrelayout::DefaultLayout},
           {"elk", &velaeverirare::DefaultLayout},
           {"", &velaeverirare::DefaultLayout},
       }) {
    SCOPED_TRACE(std::string(c.name));
    base::Result<velalayouts::LayoutFunc> layout = DefaultLayoutResolver(c.name);
    ASSERT_TRUE(layout.ok()) << layout.error().Message();
    // target returns null unless the stored callable is exactly a plain function pointer of this
    // type. A resolver that wrapped the engine in a lambda would fail here even if it called the
    // right one.
    const LayoutFn* target = layout->target<LayoutFn>();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(*target, c.want);
  }
}

TEST(DefaultLayoutResolver, OstrelCompilesFailNamingTheStageThatIsNotBuilt) {
  DiagramCompileOptions options = test_support::RowOptions();
  options.layout_resolver = DefaultLayoutResolver;
  // Resolving this name succeeds, as the table above shows, so the error comes from running the
  // layout and has to survive the way up through the compile.
  options.layout_engine = "ostrel";
  CompileOutput out = test_support::CompileText("a -> b\n", options);
  ASSERT_TRUE(out.err);
  EXPECT_TRUE(base::Is(out.err, engine::ErrStageNotBuilt)) << out.err.Message();
  EXPECT_NE(out.err.Message().find("stage not built"), std::string::npos) << out.err.Message();
}

}  // namespace resolver_test
}  // namespace vela::velalib
