#include "vela/velalayouts/veladagrelayout/layout.h"

#include <gtest/gtest.h>

#include "vela/velalayouts/tests/layout_test_support.h"

namespace vela::veladagrelayout {
namespace layout_test {

using layout_test_support::Find;
using layout_test_support::SizedBoard;

TEST(DagreLayout, ChainRunsDownwards) {
  auto g = SizedBoard("a -> b -> c");
  ASSERT_TRUE(g);
  base::Error err = DefaultLayout(base::Context(), *g);
  ASSERT_FALSE(err) << err.Message();
  velagraph::Object* a = Find(*g, {"a"});
  velagraph::Object* b = Find(*g, {"b"});
  EXPECT_LT(a->box->top_left->y + a->box->height, b->box->top_left->y);
}

}  // namespace layout_test
}  // namespace vela::veladagrelayout
