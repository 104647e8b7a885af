#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena_chunks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"

namespace vela::layoutgraph {
namespace arena_chunks_test {  // this file's helpers; a unity batch keeps them apart

// Chunks are aligned and never overlap; the heap serves until kHeapBytes
// are taken, then large blocks do (a chunk too long for a block's rest
// starts the next block), and a chunk past kLargestBlockChunk that the
// block's rest cannot hold comes from the heap.
TEST(ArenaChunks, HeapFirstThenBlocksAndChunksNeverOverlap) {
  constexpr size_t kBlock = base::kLargeBlockBytes;
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    size_t heap_bytes;
    size_t blocks;
  };
  // After the heap's chunk and a short one, fifteen of the largest fill a
  // block but for its first 64 bytes: the sixteenth needs a second block.
  std::vector<size_t> rest_too_short{ArenaChunks::kHeapBytes, 64};
  rest_too_short.insert(rest_too_short.end(), 16, ArenaChunks::kLargestBlockChunk);
  for (const Case& c : std::vector<Case>{
           {"small", {1, 63, 64, 65}, 64 + 64 + 64 + 128, 0},
           {"heap to its bound", {ArenaChunks::kHeapBytes}, ArenaChunks::kHeapBytes, 0},
           {"then a block", {ArenaChunks::kHeapBytes, 64, 32 * 1024}, ArenaChunks::kHeapBytes, 1},
           {"block filled exactly",
            std::vector<size_t>(1 + kBlock / ArenaChunks::kLargestBlockChunk,
                                ArenaChunks::kLargestBlockChunk),
            ArenaChunks::kLargestBlockChunk, 1},
           {"rest too short", rest_too_short, ArenaChunks::kHeapBytes, 2},
           {"too long to start a block",
            {ArenaChunks::kHeapBytes, ArenaChunks::kLargestBlockChunk + 64, 64},
            ArenaChunks::kHeapBytes + ArenaChunks::kLargestBlockChunk + 64,
            1},
           {"long but in a block's rest",
            {ArenaChunks::kHeapBytes, 64, ArenaChunks::kLargestBlockChunk + 64},
            ArenaChunks::kHeapBytes,
            1},
       }) {
    SCOPED_TRACE(c.name);
    ArenaChunks chunks;
    std::vector<std::pair<std::byte*, size_t>> taken;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      auto* chunk = static_cast<std::byte*>(chunks.Take(c.sizes[i]));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(chunk) % ArenaChunks::kAlignment, 0u);
      std::memset(chunk, static_cast<int>(i + 1), c.sizes[i]);
      taken.emplace_back(chunk, c.sizes[i]);
    }
    // A chunk written over by a later one would show another value.
    for (size_t i = 0; i < taken.size(); ++i) {
      auto [chunk, size] = taken[i];
      EXPECT_EQ(chunk[0], std::byte(i + 1)) << i;
      EXPECT_EQ(chunk[size - 1], std::byte(i + 1)) << i;
    }
    if (!ArenaChunks::kCutsBlocks) {
      EXPECT_EQ(chunks.BlockCount(), 0u);
      continue;
    }
    EXPECT_EQ(chunks.HeapBytes(), c.heap_bytes);
    EXPECT_EQ(chunks.BlockCount(), c.blocks);
  }
}

// A graph past the heap bound keeps every record and list intact, and an
// arena made after one is gone builds the same graph again.
TEST(ArenaChunks, ArenasPastTheHeapBoundBuildAndRebuild) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Arena arena;
    std::vector<Node*> nodes;
    std::vector<Edge*> edges;
    for (int64_t i = 0; i < 3000; ++i) {
      Node* n = arena.NewNode(i + 1, 10, 20);
      n->SetTopLeft(arena.NewPoint(static_cast<double>(i), -static_cast<double>(i)));
      if (!nodes.empty()) {
        Edge* e = arena.NewEdge();
        e->id = i;
        e->from = nodes.back();
        e->to = n;
        e->points.push_back(arena.NewPoint(1, static_cast<double>(i)));
        nodes.back()->edges.push_back(e);
        n->edges.push_back(e);
        edges.push_back(e);
      }
      nodes.push_back(n);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      const Node* n = nodes[i];
      ASSERT_EQ(n->id, static_cast<int64_t>(i) + 1);
      ASSERT_EQ(n->box.top_left->x, static_cast<double>(i));
      ASSERT_EQ(n->edges.size(), i == 0 || i + 1 == nodes.size() ? 1u : 2u);
    }
    for (size_t i = 0; i < edges.size(); ++i) {
      const Edge* e = edges[i];
      ASSERT_EQ(e->id, static_cast<int64_t>(i) + 1);
      ASSERT_EQ(e->from, nodes[i]);
      ASSERT_EQ(e->points.size(), 1u);
      ASSERT_EQ(e->points[0]->y, static_cast<double>(i) + 1);
    }
  }
}

}  // namespace arena_chunks_test
}  // namespace vela::layoutgraph
