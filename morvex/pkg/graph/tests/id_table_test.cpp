#include "morvex/pkg/graph/internal/id_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace morvex::graph::internal {
namespace id_table_test {

// Against a plain map over a seeded run of writes and reads of ids in the
// first pages, on page edges and far past every page made (so pages are
// made out of order and with gaps), then after Clear.
TEST(IdTable, AgreesWithAPlainMap) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto some_id = [&]() -> uint32_t {
      switch (random() % 4) {
        case 0:
          return random() % 3000;  // the first pages
        case 1:
          return (random() % 8 + 1) * 1024 - random() % 2;  // either side of a page edge
        case 2:
          return random() % 200000;  // pages with gaps between
        default:
          return (1u << 22) - random() % 4;  // far past the others
      }
    };
    IdTable table;
    std::map<uint32_t, uint32_t> want;
    for (int step = 0; step < 4000; ++step) {
      uint32_t id = some_id();
      if (random() % 2) {
        uint32_t value = random() % 5 == 0 ? IdTable::kNone : static_cast<uint32_t>(step);
        table.Slot(id) = value;
        want[id] = value;
      }
      auto it = want.find(id);
      ASSERT_EQ(table.Get(id), it == want.end() ? IdTable::kNone : it->second) << id;
    }
    for (const auto& [id, value] : want) ASSERT_EQ(table.Get(id), value) << id;
    table.Clear();
    for (const auto& [id, value] : want) ASSERT_EQ(table.Get(id), IdTable::kNone) << id;
    EXPECT_EQ(table.Slot(5), IdTable::kNone);  // a slot of a new page starts empty
  }
}

}  // namespace id_table_test
}  // namespace morvex::graph::internal
