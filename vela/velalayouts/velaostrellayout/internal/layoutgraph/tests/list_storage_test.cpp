#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/list_storage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "vela/lib/geo/route.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"

namespace vela::layoutgraph {
namespace list_storage_test {  // this file's helpers; a unity batch keeps them apart

Edge* FakeEdge(uintptr_t i) { return reinterpret_cast<Edge*>(64 * (i + 1)); }

// A block given back is the next one of its size class; blocks of other
// classes and lists past the pooled size are not.
TEST(ListStorage, BlocksComeBackForRequestsOfTheirClass) {
  struct Case {
    size_t bytes;
    size_t same_class;  // a request the returned block serves again
    size_t other_class;
  };
  for (const Case& c : std::vector<Case>{{1, 16, 17},
                                         {8, 12, 32},
                                         {17, 32, 33},
                                         {100, 128, 129},
                                         {2049, 4096, 16},
                                         {4096, 4000, 2048}}) {
    SCOPED_TRACE(c.bytes);
    ListStorage storage;
    void* p = storage.Allocate(c.bytes);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    storage.Release(p, c.bytes);
    void* other = storage.Allocate(c.other_class);
    EXPECT_NE(other, p);
    void* again = storage.Allocate(c.same_class);
    EXPECT_EQ(again, p);
    storage.Release(again, c.same_class);
    storage.Release(other, c.other_class);
  }
  ListStorage storage;
  void* large = storage.Allocate(ListStorage::kMaxPooledBytes + 1);
  EXPECT_EQ(storage.ChunkBytes(), 0u);  // from the heap, not a chunk
  storage.Release(large, ListStorage::kMaxPooledBytes + 1);
}

// Lists made and dropped over and over reuse the first round's memory;
// live blocks never overlap, and a chunk's tail too short for a request
// still serves smaller ones.
TEST(ListStorage, ListsReuseTheirMemoryAndNeverOverlap) {
  ListStorage storage;
  size_t first_round = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<EdgeList> lists;
    for (int l = 0; l < 20; ++l) {
      lists.emplace_back(ListAllocator<Edge*>(&storage));
      for (int i = 0; i <= l * 7; ++i) lists.back().push_back(FakeEdge(i));
    }
    std::set<std::pair<uintptr_t, uintptr_t>> spans;
    for (const EdgeList& list : lists) {
      auto begin = reinterpret_cast<uintptr_t>(list.data());
      auto end = begin + list.capacity() * sizeof(Edge*);
      auto next = spans.lower_bound({begin, 0});
      if (next != spans.end()) {
        ASSERT_LE(end, next->first);
      }
      if (next != spans.begin()) {
        ASSERT_LE(std::prev(next)->second, begin);
      }
      spans.insert({begin, end});
      for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], FakeEdge(i));
    }
    if (round == 0) first_round = storage.ChunkBytes();
    ASSERT_EQ(storage.ChunkBytes(), first_round) << round;
  }

  ListStorage tail;
  std::vector<std::pair<void*, size_t>> held{{tail.Allocate(16), 16}};
  for (int i = 0; i < 7; ++i) held.emplace_back(tail.Allocate(4096), 4096);
  size_t one_chunk = tail.ChunkBytes();
  held.emplace_back(tail.Allocate(4096), 4096);  // past the first chunk's end
  size_t two_chunks = tail.ChunkBytes();
  EXPECT_EQ(two_chunks, 2 * one_chunk);
  for (size_t piece = 2048; piece >= 16; piece /= 2) held.emplace_back(tail.Allocate(piece), piece);
  EXPECT_EQ(tail.ChunkBytes(), two_chunks);
  for (auto [p, bytes] : held) tail.Release(p, bytes);
}

// A copy of a list lives on the heap, so it may outlive the arena; a move
// or a swap carries the memory and its storage together.
TEST(ListStorage, CopiesUseTheHeapAndMovesKeepTheStorage) {
  auto storage = std::make_unique<ListStorage>();
  EdgeList list{ListAllocator<Edge*>(storage.get())};
  list.push_back(FakeEdge(1));
  list.push_back(FakeEdge(2));

  EdgeList copy = list;
  EXPECT_EQ(copy.get_allocator().memory(), nullptr);
  EdgeList assigned{ListAllocator<Edge*>(storage.get())};
  assigned = copy;  // keeps its own storage
  EXPECT_EQ(assigned.get_allocator().memory(), storage.get());
  EXPECT_EQ(assigned, (std::vector<Edge*>{FakeEdge(1), FakeEdge(2)}));

  const Edge* const* data = list.data();
  EdgeList moved = std::move(list);
  EXPECT_EQ(moved.data(), data);
  EXPECT_EQ(moved.get_allocator().memory(), storage.get());

  EdgeList heap;
  heap.push_back(FakeEdge(3));
  std::swap(heap, moved);
  EXPECT_EQ(heap.get_allocator().memory(), storage.get());
  EXPECT_EQ(moved.get_allocator().memory(), nullptr);
  EXPECT_EQ(heap, (std::vector<Edge*>{FakeEdge(1), FakeEdge(2)}));
  EXPECT_EQ(moved, std::vector<Edge*>{FakeEdge(3)});

  // Assigned by moving, a record's list takes the other list's memory.
  assigned = std::move(moved);
  EXPECT_EQ(assigned.get_allocator().memory(), nullptr);

  heap.clear();
  heap.shrink_to_fit();
  assigned.clear();
  list.clear();
  storage.reset();
  copy.push_back(FakeEdge(4));  // the heap copy outlives the storage
  EXPECT_EQ(copy.size(), 3u);
}

// A node the arena makes keeps its edges and, from its first near, its
// near set in the arena's lists; a set made again and again there reuses
// its blocks, and its copies live on the heap.
TEST(ListStorage, ArenaNodesKeepTheirListsInTheArena) {
  Arena arena;
  Node* a = arena.NewNode(1, 10, 10);
  Node* b = arena.NewNode(2, 10, 10);
  EXPECT_EQ(a->edges.get_allocator().memory(), &arena.Lists());
  EXPECT_EQ(a->nears, nullptr);
  a->AddNear(b);
  for (const Node* n : {a, b}) {
    ASSERT_TRUE(n->nears);
    EXPECT_EQ(n->nears->get_allocator().memory(), &arena.Lists());
  }
  EXPECT_TRUE(b->nears->contains(a));

  Node loose(3, 10, 10);
  EXPECT_EQ(loose.edges.get_allocator().memory(), nullptr);
  loose.AddNear(b);
  ASSERT_TRUE(loose.nears);
  EXPECT_EQ(loose.nears->get_allocator().memory(), nullptr);
  b->nears->erase(&loose);  // loose goes first

  std::vector<Node*> others;
  for (int i = 0; i < 40; ++i) others.push_back(arena.NewNode(10 + i, 1, 1));
  size_t settled = 0;
  for (int round = 0; round < 100; ++round) {
    std::unique_ptr<NearSet> set = NearSet::New(&arena.Lists());
    for (Node* n : others) set->insert(n);
    NearSet copy = *set;
    set.reset();
    EXPECT_EQ(copy.get_allocator().memory(), nullptr);
    ASSERT_EQ(copy.size(), others.size());
    EXPECT_EQ(*copy.begin(), others.front());
    if (round == 0) settled = arena.Lists().ChunkBytes();
    ASSERT_EQ(arena.Lists().ChunkBytes(), settled) << round;
  }
  std::unique_ptr<NearSet> heap = NearSet::New(nullptr);
  heap->insert(a);
  EXPECT_EQ(heap->get_allocator().memory(), nullptr);
}

// An edge the arena makes keeps its route in the arena's lists, and so
// does a route copied onto it; a route moved onto it brings its own memory
// (as a vector's allocator does when it propagates). A copy of the route
// is a heap list that outlives the arena.
TEST(ListStorage, ArenaEdgesKeepTheirRoutesInTheArena) {
  auto arena = std::make_unique<Arena>();
  Edge* e = arena->NewEdge();
  EXPECT_EQ(e->points.Memory(), &arena->Lists());
  const geo::Route two{geo::NewPoint(1, 2), geo::NewPoint(3, 4)};
  e->points = two;
  EXPECT_EQ(e->points.Memory(), &arena->Lists());
  EXPECT_EQ(arena->Lists().BlocksOut(), 1u);
  geo::Route copy = e->points;
  EXPECT_EQ(copy.Memory(), nullptr);
  geo::Route saved;
  saved = e->points;
  EXPECT_EQ(saved.Memory(), nullptr);
  e->points.push_back(geo::NewPoint(5, 6));  // grows into another block
  EXPECT_EQ(arena->Lists().BlocksOut(), 1u);

  Edge* f = arena->NewEdge();
  f->points = geo::Route{geo::NewPoint(0, 0)};
  EXPECT_EQ(f->points.Memory(), nullptr);
  EXPECT_EQ(arena->Lists().BlocksOut(), 1u);

  arena.reset();
  copy.push_back(geo::NewPoint(7, 8));
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[1]->x, 3);
  EXPECT_EQ(saved.size(), 2u);
}

// A list moved out of a record and held past its arena would give its
// block back to freed memory: the arena's end stops the program instead.
TEST(ListStorageDeathTest, ArenaOutlivedByOneOfItsListsStops) {
  EXPECT_DEATH(
      {
        auto arena = std::make_unique<Arena>();
        Edge* e = arena->NewEdge();
        e->points.push_back(geo::NewPoint(1, 1));
        geo::Route kept = std::move(e->points);
        arena.reset();
      },
      "arena destroyed while 1 of its lists are still held");
}

}  // namespace list_storage_test
}  // namespace vela::layoutgraph
