/*
 * Checks a route's geometry (length, walking by distance, bounding box) and where its list of
 * points lives. The memory tests hand routes an allocator that records its live blocks, so a test
 * can ask whether a list sits in that memory. A randomised test then applies the same steps to
 * routes and to plain vectors and compares sizes and capacities after each one. The recording
 * memory must be declared before the routes that use it, because its destructor expects their
 * blocks to be back.
 */
#include "vela/lib/geo/route.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace vela::geo {
namespace {

TEST(Route, LengthSumsTheSegments) {
  // The segments measure 5 (a 3-4-5 triangle) and 6, hence 11.
  EXPECT_EQ(Route({NewPoint(0, 0), NewPoint(3, 4), NewPoint(3, 10)}).Length(), 11);
  EXPECT_EQ(Route({NewPoint(0, 0)}).Length(), 0);
}

TEST(Route, GetPointAtDistanceWalksTheSegments) {
  Route route{NewPoint(0, 0), NewPoint(10, 0), NewPoint(10, 10)};
  // The first segment uses up 10 of the 15, so the point lies 5 along the second, whose index is
  // 1.
  auto [point, index] = route.GetPointAtDistance(15);
  EXPECT_TRUE(point->Equals(Point{10, 5}));
  EXPECT_EQ(index, 1);
  auto [start, first] = route.GetPointAtDistance(0);
  EXPECT_TRUE(start->Equals(Point{0, 0}));
  EXPECT_EQ(first, 0);
}

TEST(Route, GetPointAtDistancePastTheEndExtendsTheLastSegment) {
  Route route{NewPoint(0, 0), NewPoint(10, 0)};
  // This is 5 beyond the only segment, so the point continues in its direction and the index stays
  // that of the last segment.
  auto [point, index] = route.GetPointAtDistance(15);
  EXPECT_TRUE(point->Equals(Point{15, 0}));
  EXPECT_EQ(index, 0);
}

TEST(Route, GetBoundingBox) {
  auto [top_left, bottom_right] =
      Route({NewPoint(5, -1), NewPoint(-2, 7), NewPoint(3, 3)}).GetBoundingBox();
  EXPECT_TRUE(top_left->Equals(Point{-2, -1}));
  EXPECT_TRUE(bottom_right->Equals(Point{5, 7}));
  // With no points the minimum stays at plus infinity and the maximum at minus infinity: an
  // inverted box whose corners are not usable coordinates.
  auto [empty_min, empty_max] = Route().GetBoundingBox();
  EXPECT_TRUE(std::isinf(empty_min->x) && empty_min->x > 0);
  EXPECT_TRUE(std::isinf(empty_max->y) && empty_max->y < 0);
}

// Memory that records the blocks it hands out.
class RecordingRouteMemory final : public RouteMemory {
 public:
  ~RecordingRouteMemory() { EXPECT_TRUE(live_.empty()); }
  void* Allocate(size_t bytes) override {
    void* p = ::operator new(bytes);
    live_[p] = bytes;
    return p;
  }
  void Release(void* p, size_t bytes) noexcept override {
    auto it = live_.find(p);
    // The size given back must equal the size asked for. An unknown pointer fails the test but
    // skips the erase, since erasing end() is undefined.
    EXPECT_TRUE(it != live_.end() && it->second == bytes);
    if (it != live_.end()) live_.erase(it);
    ::operator delete(p);
  }
  // True just for the start of a live block, which is what data() gives for a list. The cast is
  // needed because the map's keys are non-const pointers; nothing is written through p.
  bool Holds(const void* p) const { return live_.count(const_cast<void*>(p)) != 0; }
  size_t Live() const { return live_.size(); }

 private:
  std::map<void*, size_t> live_;
};

Route CountedRoute(RouteMemory* memory, int n) {
  Route route(memory);
  for (int i = 0; i < n; ++i) route.push_back(NewPoint(i, -i));
  return route;
}

// A route made in a memory keeps its list there; a copy is a heap route
// holding the same points; a move or swap hands the list over with its
// memory; a copy assigned to a route keeps the target's memory.
TEST(Route, ListsStayInTheirMemoryAndCopiesUseTheHeap) {
  RecordingRouteMemory memory;
  Route route = CountedRoute(&memory, 3);
  EXPECT_EQ(route.Memory(), &memory);
  EXPECT_TRUE(memory.Holds(route.data()));

  Route copy = route;
  EXPECT_EQ(copy.Memory(), nullptr);
  EXPECT_FALSE(memory.Holds(copy.data()));
  ASSERT_EQ(copy.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(copy[i].get(), route[i].get());

  Route assigned(&memory);
  assigned = copy;
  EXPECT_EQ(assigned.Memory(), &memory);
  EXPECT_TRUE(memory.Holds(assigned.data()));
  Route heap_assigned;
  heap_assigned = route;
  EXPECT_EQ(heap_assigned.Memory(), nullptr);

  // The list's address tells a handover from a copy: after the moves and the swap below, data()
  // must still be this pointer.
  const PointRef* data = route.data();
  Route moved = std::move(route);
  EXPECT_EQ(moved.data(), data);
  EXPECT_EQ(moved.Memory(), &memory);

  Route heap{NewPoint(9, 9)};
  std::swap(heap, moved);
  EXPECT_EQ(heap.Memory(), &memory);
  EXPECT_EQ(heap.data(), data);
  EXPECT_EQ(moved.Memory(), nullptr);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]->x, 9);

  moved = std::move(heap);  // takes the list and its memory
  EXPECT_EQ(moved.Memory(), &memory);
  EXPECT_EQ(moved.data(), data);
  EXPECT_EQ(memory.Live(), 2u);  // `moved` and `assigned`
}

// Whatever memory holds them, routes grow, shrink, take copies and trade
// lists with the sizes and capacities of plain vectors doing the same.
template <typename List>
struct RouteWorld {
  List route;
  List other;

  // `op` picks the step and `n` its size; steps without a count ignore `n`.
  void Apply(int op, int n) {
    switch (op) {
      case 0:
        for (int i = 0; i < n; ++i) route.push_back(NewPoint(i, 0));
        break;
      case 1:
        for (int i = 0; i < n; ++i) other.push_back(NewPoint(0, i));
        break;
      case 2:
        route.reserve(static_cast<size_t>(n));
        break;
      case 3:
        // Growing this way appends null points, so the lists compared here hold nulls as well.
        route.resize(static_cast<size_t>(n));
        break;
      case 4:
        route.shrink_to_fit();
        break;
      case 5:
        route = other;
        break;
      case 6:
        other = route;
        break;
      case 7:
        // `other` is not reset afterwards, so the later comparison also covers the size and
        // capacity of a moved-from list.
        route = std::move(other);
        break;
      case 8:
        std::swap(route, other);
        break;
      case 9:
        // Erasing from an empty list is undefined, so the step then does nothing.
        if (!route.empty()) route.erase(route.begin());
        break;
      case 10:
        route.insert(route.begin(), static_cast<size_t>(n), nullptr);
        break;
      case 11:
        route.clear();
        break;
    }
  }
};

TEST(Route, CapacitiesAreThoseOfAPlainVector) {
  RecordingRouteMemory memory;
  // A fixed seed replays the same 9000 steps on each run, so the trial, step and op printed by a
  // failure lead back to it.
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    RouteWorld<Route> both_in_memory{Route(&memory), Route(&memory)};
    // In this mixed world, assignments, moves and swaps cross between the memory and the heap.
    RouteWorld<Route> one_in_memory{Route(&memory), Route()};
    // Growth factors belong to the standard library, so the expected capacities come from a real
    // vector and not from fixed numbers.
    RouteWorld<std::vector<PointRef>> plain;
    for (int step = 0; step < 30; ++step) {
      int op = static_cast<int>(random() % 12);
      int n = static_cast<int>(random() % 12);
      both_in_memory.Apply(op, n);
      one_in_memory.Apply(op, n);
      plain.Apply(op, n);
      for (const RouteWorld<Route>* w : {&both_in_memory, &one_in_memory}) {
        ASSERT_EQ(w->route.size(), plain.route.size()) << trial << " " << step << " " << op;
        ASSERT_EQ(w->route.capacity(), plain.route.capacity()) << trial << " " << step << " " << op;
        ASSERT_EQ(w->other.size(), plain.other.size()) << trial << " " << step << " " << op;
        ASSERT_EQ(w->other.capacity(), plain.other.capacity()) << trial << " " << step << " " << op;
      }
    }
  }
}
}  // namespace
}  // namespace vela::geo
