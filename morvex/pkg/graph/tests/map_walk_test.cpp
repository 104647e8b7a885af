#include "morvex/pkg/graph/internal/map_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "morvex/pkg/machine/schema.h"

namespace morvex::graph::internal {
namespace map_walk_test {

// The walk against a plain one over maps of every shape a seeded run of
// inserts and erasures gives (so the trees are rebalanced in every way):
// the same elements in the same order, each touched exactly once.
TEST(MapWalk, ElementsComeInKeyOrderEachTouchedOnce) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    std::map<int, int> map;
    for (int step = 0; step < 600; ++step) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
      int key = static_cast<int>(random() % 400);
      if (random() % 3 == 0) {
        map.erase(key);
      } else {
        map[key] = step;
      }
      std::map<int, int> touched;
      std::vector<const std::map<int, int>::value_type*> got = ElementsInKeyOrder(
          map, [&](const std::map<int, int>::value_type& element) { ++touched[element.first]; });
      std::vector<const std::map<int, int>::value_type*> want;
      for (const auto& element : map) want.push_back(&element);
      ASSERT_EQ(got, want);
      ASSERT_EQ(touched.size(), map.size());
      for (const auto& [key_touched, times] : touched) ASSERT_EQ(times, 1) << key_touched;
    }
  }
}

// A schema, the map the graph walks: states by name in byte order, with
// the pointers handed out reaching the stored states themselves.
TEST(MapWalk, SchemaStatesByName) {
  machine::Schema schema;
  for (const char* name : {"b", "A", "a", "Exception", "S10", "S9", ""}) {
    schema[name] = machine::State{.multi = name[0] == 'S'};
  }
  std::vector<std::string> names;
  for (const machine::Schema::value_type* element :
       ElementsInKeyOrder(schema, [](const machine::Schema::value_type&) {})) {
    names.push_back(element->first);
    EXPECT_EQ(&element->second, &schema.find(element->first)->second);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"", "A", "Exception", "S10", "S9", "a", "b"}));
  EXPECT_TRUE(ElementsInKeyOrder(machine::Schema{}, [](const auto&) { FAIL(); }).empty());
}

}  // namespace map_walk_test
}  // namespace morvex::graph::internal
