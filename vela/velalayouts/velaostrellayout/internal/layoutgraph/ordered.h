#pragma once
// Insertion-ordered maps and sets for everything keyed by node or edge
// pointers: iteration follows insertion, never addresses, so the same input
// gives the same layout on every run.
#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vela::layoutgraph {

// The tables pick a bucket by the hash's low bits. A pointer's own low bits
// are zero (nodes and edges are aligned to cache lines), so std::hash, the
// address itself, would put every key in one bucket of each 64: pointers
// are mixed first. Any other key hashes as std::hash does.
template <typename K>
struct OrderedHash : std::hash<K> {};

template <typename T>
struct OrderedHash<T*> {
  size_t operator()(const T* p) const noexcept {
    uint64_t x = reinterpret_cast<uintptr_t>(p);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<size_t>(x ^ (x >> 31));
  }
};

template <typename K, typename V>
using OrderedMap = tsl::ordered_map<K, V, OrderedHash<K>>;
template <typename K>
using OrderedSet = tsl::ordered_set<K, OrderedHash<K>>;

}  // namespace vela::layoutgraph
