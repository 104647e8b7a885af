/*
 * Checks the routing weights a graph derives from its nodes and edges, and the cache of edge
 * length costs kept beside them. A weight is computed on request and stored until a reset, but a
 * zero result is not kept, so a later request computes it again. Halving acts on the stored value
 * alone, and a snapshot carries weights and cache entries across later changes. The last test
 * mixes these operations across threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace {

using fixture::GraphFixture;

TEST(GraphCosts, WeightsWaitForPlacedEnds) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 30, 60);
  Node* b = f.arena->NewNode(2, 100, 100);  // not placed yet
  f.graph.AddNewNodeToContainer(nullptr, b);
  f.graph.Connect(a, b);
  EXPECT_EQ(f.graph.TurnCost(), 0);
  EXPECT_EQ(f.graph.CrossingCost(), 0);
  // Needs sizes but no places, so it is ready before b is placed: the smallest side is a's 30, and
  // 30 / 3 = 10.
  EXPECT_EQ(f.graph.NonCenterPortCost(), 10);  // a third of the smallest side
  b->SetTopLeft(f.arena->NewPoint(40, 0));     // 10 apart: the length stays 60
  // The gap of 40 - 30 = 10 counts as 60, and 60 * 0.125 = 7.5.
  EXPECT_EQ(f.graph.TurnCost(), 7.5);          // recomputed: 0 was not kept
  EXPECT_DOUBLE_EQ(f.graph.CrossingCost(), 60 * 0.110592);
  EXPECT_EQ(f.graph.NonCenterPortCost(), 10);  // stored before: kept
}

TEST(GraphCosts, NonCenterPortWeight) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 300, 240);
  Node* b = f.Add(2, 350, 0, 300, 240);
  EXPECT_EQ(f.graph.NonCenterPortCost(), 0);  // no edges: not cached either
  f.graph.Connect(a, b);
  // The shorter side gives 240 / 3 = 80; the 0 read before the edge existed was not stored.
  EXPECT_EQ(f.graph.NonCenterPortCost(), 80);
  Graph containers_only;
  Node* c = containers_only.arena().NewNode(1, 30, 30);
  c->SetTopLeft(containers_only.arena().NewPoint(0, 0));
  Node* d = containers_only.arena().NewNode(2, 30, 30);
  d->SetTopLeft(containers_only.arena().NewPoint(100, 0));
  containers_only.AddNewNodeToContainer(nullptr, c);
  containers_only.AddNewNodeToContainer(nullptr, d);
  c->is_container = d->is_container = true;
  containers_only.Connect(c, d);
  // With containers at both ends the sides are not used, or this would be 30 / 3 = 10. The weight
  // comes from the gap, 100 - 30 = 70, and is about 3.
  EXPECT_DOUBLE_EQ(containers_only.NonCenterPortCost(), 70 * 0.04287499999999999);
}

TEST(GraphCosts, HalveResetAndRestore) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 200, 0, 10, 10);
  f.graph.Connect(a, b);
  f.graph.HalveTurnCost();  // nothing stored yet: no effect
  double full = f.graph.TurnCost();
  // The gap is 200 - 10 = 190, so the full weight is 23.75 and the two halvings below leave
  // 5.9375.
  EXPECT_EQ(full, 190 * 0.125);
  f.graph.HalveTurnCost();
  f.graph.HalveTurnCost();
  EXPECT_EQ(f.graph.TurnCost(), full / 4);
  RoutingCostState state = f.graph.RoutingCosts();
  EXPECT_EQ(state.turn, full / 4);
  EXPECT_EQ(state.crossing, 0);  // not computed: read as stored
  f.graph.RestoreRoutingCosts(state);
  EXPECT_EQ(f.graph.RoutingCosts(), state);
  // Drops the stored value together with its halvings, so the next TurnCost computes the full
  // weight.
  f.graph.ResetTurnCost();
  EXPECT_EQ(f.graph.RoutingCosts().turn, 0);
  EXPECT_EQ(f.graph.TurnCost(), full);
  f.graph.StoreEdgeLengthCost(7, 1.5);
  f.graph.ResetPlacementCosts();
  EXPECT_EQ(f.graph.RoutingCosts(), RoutingCostState{});
  EXPECT_EQ(f.graph.EdgeLengthCacheEntries(), 0u);
  EXPECT_EQ(f.graph.TurnCost(), full);
}

TEST(GraphCosts, EdgeLengthCache) {
  Graph graph;
  EXPECT_EQ(graph.LookupEdgeLengthCost(1), (std::pair<double, bool>{0, false}));
  graph.StoreEdgeLengthCost(1, 2.5);
  graph.StoreEdgeLengthCost(1, 3.5);
  EXPECT_EQ(graph.LookupEdgeLengthCost(1), (std::pair<double, bool>{3.5, true}));
  EXPECT_EQ(graph.EdgeLengthCacheEntries(), 1u);
  graph.SetEdgeLengthCache(nullptr);
  graph.StoreEdgeLengthCost(2, 1);  // dropped: no map
  EXPECT_FALSE(graph.LookupEdgeLengthCost(2).second);
  EXPECT_EQ(graph.EdgeLengthCacheEntries(), 0u);
}

TEST(GraphCosts, SnapshotRestoresIntoTheSameMap) {
  Graph graph;
  graph.StoreEdgeLengthCost(1, 10);
  graph.RestoreRoutingCosts({1, 2, 3});
  // Held so the test can tell a map refilled in place from a replaced one.
  std::shared_ptr<EdgeLengthCache> map = graph.EdgeLengthCacheRef();
  PlacementCostSnapshot snapshot = graph.SnapshotPlacementCosts();
  graph.StoreEdgeLengthCost(2, 20);
  graph.StoreEdgeLengthCost(3, 30);
  graph.ResetPlacementCosts();
  graph.StoreEdgeLengthCost(4, 40);
  // Removes key 4, stored after the reset, and brings back key 1, which the reset had dropped.
  snapshot.Restore();
  EXPECT_EQ(graph.EdgeLengthCacheRef(), map);  // the very same object
  EXPECT_EQ(*map, (EdgeLengthCache{{1, 10}}));
  EXPECT_EQ(graph.RoutingCosts(), (RoutingCostState{1, 2, 3}));
  snapshot.Restore();  // twice writes the same state
  EXPECT_EQ(*map, (EdgeLengthCache{{1, 10}}));
  PlacementCostSnapshot{}.Restore();  // no graph: nothing

  // A snapshot without a map leaves the graph without one.
  Graph bare;
  bare.SetEdgeLengthCache(nullptr);
  PlacementCostSnapshot none = bare.SnapshotPlacementCosts();
  bare.SetEdgeLengthCache(std::make_shared<EdgeLengthCache>());
  none.Restore();
  EXPECT_FALSE(bare.EdgeLengthCacheRef());
}

// Runs under scripts/test --tsan: readers of the weights and the cache
// against writers that store, reset and restore.
TEST(GraphCosts, ConcurrentReadersAndWriters) {
  GraphFixture f;
  for (int i = 0; i < 20; ++i) f.Add(i + 1, i * 50.0, 0, 30, 30);
  for (int i = 0; i + 1 < 20; ++i) f.graph.Connect(f.graph.nodes[i], f.graph.nodes[i + 1]);
  // Nodes 30 wide and 50 apart leave gaps of 20, each counted as 60, so the 19 edges give 142.5.
  double turn = 19 * 60 * 0.125;
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it; f and bad are shared by reference and stay
    // alive until the joins below.
    threads.emplace_back([&f, &bad, turn, t] {
      for (int i = 0; i < 2000; ++i) {
        double w = f.graph.TurnCost();
        // A reader that meets a reset must compute the weight again and not return the 0 in
        // between.
        if (w != turn && w != turn / 2) bad = true;
        (void)f.graph.CrossingCost();
        (void)f.graph.LookupEdgeLengthCost(static_cast<uint64_t>(i % 50 + t));
        (void)f.graph.EdgeLengthCacheEntries();
        (void)f.graph.RoutingCosts();
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&f, t] {
      for (int i = 0; i < 2000; ++i) {
        f.graph.StoreEdgeLengthCost(static_cast<uint64_t>(i % 50), i * 1.0);
        if (i % 100 == 0) f.graph.ResetPlacementCosts();
        if (i % 150 == 0) {
          // The other writer may store or reset between these two calls, so the test checks the
          // turn weight and not the cache's contents.
          PlacementCostSnapshot snapshot = f.graph.SnapshotPlacementCosts();
          snapshot.Restore();
        }
        if (t == 0 && i % 70 == 0) f.graph.ResetTurnCost();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(bad.load());
}

}  // namespace
}  // namespace vela::layoutgraph
