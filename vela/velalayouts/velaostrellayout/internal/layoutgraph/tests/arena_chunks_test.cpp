#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena_chunks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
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
  std::vector<size_t> block_filled_exactly{ArenaChunks::kHeapBytes};
  block_filled_exactly.insert(block_filled_exactly.end(), kBlock / ArenaChunks::kLargestBlockChunk,
                              ArenaChunks::kLargestBlockChunk);
  std::vector<size_t> rest_too_short{ArenaChunks::kHeapBytes, 64};
  rest_too_short.insert(rest_too_short.end(), 16, ArenaChunks::kLargestBlockChunk);
  for (const Case& c : std::vector<Case>{
           {"small", {1, 63, 64, 65}, 64 + 64 + 64 + 128, 0},
           {"heap to its bound", {ArenaChunks::kHeapBytes}, ArenaChunks::kHeapBytes, 0},
           {"then a block", {ArenaChunks::kHeapBytes, 64, 32 * 1024}, ArenaChunks::kHeapBytes, 1},
           {"block filled exactly", block_filled_exactly, ArenaChunks::kHeapBytes, 1},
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

// Builds a chain of `count` nodes in a new arena, with an edge and a route
// point between neighbours, every value derived from `salt`, and reads it
// all back: the first record that is not as made, or "" when all are.
std::string BuildAndCheck(int64_t count, int64_t salt) {
  Arena arena;
  std::vector<Node*> nodes;
  std::vector<Edge*> edges;
  for (int64_t i = 0; i < count; ++i) {
    Node* n = arena.NewNode(salt + i + 1, 10, 20);
    n->SetTopLeft(arena.NewPoint(static_cast<double>(salt + i), -static_cast<double>(i)));
    if (!nodes.empty()) {
      Edge* e = arena.NewEdge();
      e->id = salt + i;
      e->from = nodes.back();
      e->to = n;
      e->points.push_back(arena.NewPoint(1, static_cast<double>(salt + i)));
      nodes.back()->edges.push_back(e);
      n->edges.push_back(e);
      edges.push_back(e);
    }
    nodes.push_back(n);
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node* n = nodes[i];
    const int64_t at = salt + static_cast<int64_t>(i);
    if (n->id != at + 1 || n->box.top_left->x != static_cast<double>(at) ||
        n->edges.size() != (i == 0 || i + 1 == nodes.size() ? 1u : 2u)) {
      return "node " + std::to_string(i);
    }
  }
  for (size_t i = 0; i < edges.size(); ++i) {
    const Edge* e = edges[i];
    const int64_t at = salt + static_cast<int64_t>(i) + 1;
    if (e->id != at || e->from != nodes[i] || e->points.size() != 1 ||
        e->points[0]->y != static_cast<double>(at)) {
      return "edge " + std::to_string(i);
    }
  }
  return "";
}

// Nodes enough for a graph's records to pass the heap bound.
constexpr int64_t kPastHeapNodes = 3000;
static_assert(kPastHeapNodes * sizeof(Node) > ArenaChunks::kHeapBytes);

// A graph past the heap bound keeps every record and list intact, and an
// arena made after one is gone builds the same graph again.
TEST(ArenaChunks, ArenasPastTheHeapBoundBuildAndRebuild) {
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(BuildAndCheck(kPastHeapNodes, 0), "") << round;
  }
}

// Arenas past the heap bound made and dropped on several threads at once:
// their blocks go back to the shared cache and on to other threads, and
// no arena sees another's records.
TEST(ArenaChunks, ThreadsBuildAndDropArenasAtOnce) {
  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([t, &failures] {
      for (int64_t round = 0; round < 4 && failures[t].empty(); ++round) {
        std::string failure =
            BuildAndCheck(kPastHeapNodes, static_cast<int64_t>(t) * 100000 + round * 10000);
        if (!failure.empty()) failures[t] = "round " + std::to_string(round) + ": " + failure;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], "") << t;
}

}  // namespace arena_chunks_test
}  // namespace vela::layoutgraph
