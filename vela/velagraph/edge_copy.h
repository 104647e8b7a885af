#pragma once
// CopyEdge (graph.h) for an edge whose board the caller knows: copying many
// edges of a store kept to be copied from, it does not read each edge's
// source object to find the store. And the ends of an edge as a key that
// equivalent edges share, for code that counts them.
//
//   Edge* copy = velagraph::CopyEdgeOf(*board, *kept, *edge, src, dst);
//   counts[velagraph::EdgeEnds(a, false, b, true)]++;  // as (b <- a)
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "vela/velagraph/copies.h"

namespace vela::velagraph {

// CopyEdge(graph, edge, src, dst) for an edge of `from`'s store.
Edge* CopyEdgeOf(Graph& graph, const Graph& from, const Edge& edge, Object* src, Object* dst);

// The ends of an edge, either way round, so that equivalent edges
// (Edge::IsEquivalent) have equal keys: in a fixed order (the lower first),
// each object's address with its arrow in the low bit, which an object's
// alignment leaves free: two words, so that a board's table of counts is a
// third smaller.
struct EdgeEnds {
  uintptr_t first = 0;
  uintptr_t second = 0;

  EdgeEnds(const Object* src, bool src_arrow, const Object* dst, bool dst_arrow) {
    static_assert(alignof(Object) >= 2, "an object's address leaves its low bit free");
    uintptr_t a = reinterpret_cast<uintptr_t>(src) | (src_arrow ? 1 : 0);
    uintptr_t b = reinterpret_cast<uintptr_t>(dst) | (dst_arrow ? 1 : 0);
    first = std::min(a, b);
    second = std::max(a, b);
  }
  bool operator==(const EdgeEnds&) const = default;
};

struct EdgeEndsHash {
  size_t operator()(const EdgeEnds& k) const {
    uint64_t h = k.first * 0x9e3779b97f4a7c15ull;
    h ^= (k.second + 0x632be59bd9b4e019ull) * 0xc2b2ae3d27d4eb4full;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

}  // namespace vela::velagraph
