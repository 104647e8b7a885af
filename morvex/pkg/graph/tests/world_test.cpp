/*
 * Drives a World through seeded random operations and mirrors each one by hand in plain maps keyed
 * by entity id. Targets are drawn from the list of living entities, so Set, Remove and Destroy
 * always get a live handle. After every step that does not create an entity, the stores are
 * compared with the maps twice: by walking them with Each and by looking up each living entity.
 */
#include "morvex/pkg/graph/internal/world.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace morvex::graph::internal {
namespace world_test {

struct Weight {
  int value = 0;
};
struct Marker {};

// Components of a valued and of a marker type against a plain map over a
// seeded run of sets, new adds, removals and destroyed entities: the same
// entities hold them, with the same values, every step.
TEST(World, ComponentsAgreeWithAPlainMap) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    World world;
    Components<Weight>& weights = world.Register<Weight>();
    Components<Marker>& markers = world.Register<Marker>();
    std::vector<Entity> alive;
    std::map<uint32_t, int> want_weights;
    std::map<uint32_t, bool> want_markers;
    for (int step = 0; step < 2000; ++step) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
      unsigned action = random() % 6;
      // Creation is forced while nothing is alive, because the modulo that picks a target below
      // would otherwise divide by zero.
      if (alive.empty() || action == 0) {
        Entity e = world.Create();
        alive.push_back(e);
        if (random() % 2) {
          weights.AddNew(e, Weight{step});
          want_weights[e.id] = step;
        }
        if (random() % 2) {
          markers.AddNew(e, {});
          want_markers[e.id] = true;
        }
        // Skips the comparison, so a new entity's components are first checked by the next step
        // that takes another action.
        continue;
      }
      size_t at = random() % alive.size();
      Entity e = alive[at];
      switch (action) {
        case 1:
          // The target may or may not hold a Weight already. The sign shows which call stored a
          // value: at step 7 AddNew would store 7, Set stores -7.
          weights.Set(e, Weight{-step});
          want_weights[e.id] = -step;
          break;
        case 2:
          markers.Set(e, {});
          want_markers[e.id] = true;
          break;
        case 3:
          // The target may lack the component. Erasing a missing key leaves the map unchanged, so
          // the store must come out unchanged too.
          weights.Remove(e);
          want_weights.erase(e.id);
          break;
        case 4:
          markers.Remove(e);
          want_markers.erase(e.id);
          break;
        case 5:
          world.Destroy(e);
          want_weights.erase(e.id);
          want_markers.erase(e.id);
          alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(at));
          // The handle is a local copy, so it can still be used to probe the stores after the
          // entity has left the list.
          ASSERT_FALSE(weights.Has(e));
          ASSERT_EQ(markers.Get(e), nullptr);
          break;
      }
      // Each hands out live handles (ids are reused, so generations vary).
      std::map<uint32_t, int> got_weights;
      weights.Each([&](Entity owner, const Weight& w) {
        // A fatal ASSERT here would return only from the lambda and let the walk go on.
        EXPECT_TRUE(weights.Has(owner));
        got_weights[owner.id] = w.value;
      });
      std::map<uint32_t, bool> got_markers;
      markers.Each([&](Entity owner, const Marker&) {
        EXPECT_TRUE(markers.Has(owner));
        got_markers[owner.id] = true;
      });
      ASSERT_EQ(got_weights, want_weights);
      ASSERT_EQ(got_markers, want_markers);
      for (Entity live : alive) {
        ASSERT_EQ(markers.Has(live), want_markers.contains(live.id));
        const Weight* w = weights.Get(live);
        ASSERT_EQ(w != nullptr, want_weights.contains(live.id));
        if (w) {
          // Indexing a map inserts missing keys, but the assertion above has already shown that
          // the id is present when w is not null.
          ASSERT_EQ(w->value, want_weights[live.id]);
        }
      }
    }
  }
}

}  // namespace world_test
}  // namespace morvex::graph::internal
