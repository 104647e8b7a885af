// Properties over seeded random boards: what the input checks accept
// translates into an engine graph that passes the engine's preflight, in
// both translation modes, and translation never changes the board.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"

namespace vela::velaostrellayout {
namespace {

constexpr uint64_t kBoards = 1000;

TEST(EntryProperty, AcceptedBoardsTranslateAndPassThePreflight) {
  base::Context ctx;
  for (uint64_t seed = 1; seed <= kBoards; ++seed) {
    bool placed = seed % 2 == 0;
    testing::Board b = testing::RandomBoard(seed, 40, placed);
    std::string before = testing::DumpBoard(*b.graph);
    for (bool keep_geometry : {false, placed}) {
      layoutgraph::Graph engine;
      base::Result<Translation> t = TranslateGraph(&ctx, b.graph.get(), &engine, keep_geometry);
      ASSERT_TRUE(t.ok()) << "seed " << seed << ": " << t.error().Message();
      ASSERT_EQ(engine.nodes.size(), b.graph->objects.size()) << "seed " << seed;
      ASSERT_EQ(engine.edges.size(), b.graph->edges.size()) << "seed " << seed;
      base::Result<void> preflight = layoutgraph::Validate(&ctx, "Translate", &engine);
      ASSERT_TRUE(preflight.ok()) << "seed " << seed << ": " << preflight.error().Message();
      // IDs are stable: a second translation gives the same ones.
      layoutgraph::Graph again;
      base::Result<Translation> t2 = TranslateGraph(&ctx, b.graph.get(), &again, keep_geometry);
      ASSERT_TRUE(t2.ok());
      ASSERT_EQ(t->object_ids, t2->object_ids) << "seed " << seed;
      ASSERT_EQ(t->edge_ids, t2->edge_ids) << "seed " << seed;
    }
    ASSERT_EQ(testing::DumpBoard(*b.graph), before) << "seed " << seed;
  }
}

}  // namespace
}  // namespace vela::velaostrellayout
