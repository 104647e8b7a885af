#pragma once
// `EdgeTable`: the edge entities of the graph store by ordered pair of
// vertex entity ids. The entries sit in one dense list in the order they
// were added (a removal moves the last entry into the gap), found through
// Boost's open-addressing map from the pair to the entry's place: adding,
// finding and removing make no node per entry, and a walk over all edges
// reads one array.
//
//   EdgeTable table;
//   auto [entry, added] = table.FindOrAdd({1, 2}, [&] { return world.Create(); });
//   const EdgeTable::Entry* found = table.Find({1, 2});   // the same entry
//   table.Erase({1, 2});
//
// No locks: the store serialises writers; reads change nothing.
#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "morvex/pkg/graph/internal/world.h"

namespace morvex::graph::internal {

// An ordered pair of vertex entity ids.
struct EdgeKey {
  uint32_t source = 0;
  uint32_t target = 0;
  bool operator==(const EdgeKey&) const = default;
  uint64_t Packed() const { return uint64_t{source} << 32 | target; }
};

class EdgeTable {
 public:
  struct Entry {
    EdgeKey key;
    Entity entity;
  };

  size_t Size() const { return entries_.size(); }
  // The entries in the order of adding, a removal having moved the last
  // entry into the removed one's place.
  std::span<const Entry> Entries() const { return entries_; }

  const Entry* Find(EdgeKey key) const {
    auto it = places_.find(key.Packed());
    return it == places_.end() ? nullptr : &entries_[it->second];
  }

  // The entry of `key`, made with the entity make() gives when there is
  // none; true when it was made.
  template <typename Make>
  std::pair<const Entry*, bool> FindOrAdd(EdgeKey key, Make&& make) {
    auto [it, made] = places_.try_emplace(key.Packed(), static_cast<uint32_t>(entries_.size()));
    if (!made) return {&entries_[it->second], false};
    entries_.push_back(Entry{key, make()});
    return {&entries_.back(), true};
  }

  // Room for `count` entries without growing; growth stays geometric, so
  // many small batches move the entries only as often as one large one.
  void Reserve(size_t count) {
    if (count > entries_.capacity()) entries_.reserve(std::max(count, 2 * entries_.capacity()));
    places_.reserve(count);
  }

  // Removes the entry of `key`; no entry is no error.
  void Erase(EdgeKey key) {
    auto it = places_.find(key.Packed());
    if (it == places_.end()) return;
    uint32_t place = it->second;
    places_.erase(it);
    // The last entry moves into the gap; its place follows.
    uint32_t last = static_cast<uint32_t>(entries_.size() - 1);
    if (place != last) {
      places_[entries_[last].key.Packed()] = place;
      entries_[place] = entries_[last];
    }
    entries_.pop_back();
  }

  void Clear() {
    entries_.clear();
    places_.clear();
  }

 private:
  std::vector<Entry> entries_;
  boost::unordered_flat_map<uint64_t, uint32_t> places_;  // packed key -> place in entries_
};

}  // namespace morvex::graph::internal
