#pragma once
// `EdgeTable`: the edge entities of the graph store by ordered pair of
// vertex entity ids. The entries sit in one dense list in the order they
// were added (a removal moves the last entry into the gap), found through
// Boost's open-addressing map from the pair to the entry's place: adding,
// finding and removing make no node per entry, and a walk over all edges
// reads one array. Entries a bulk load appends for new vertices enter the
// map at the next lookup. The entry of an edge entity is found by the
// entity's id, so an edge's ends are kept here alone.
//
//   EdgeTable table;
//   auto [entry, added] = table.FindOrAdd({1, 2}, [&] { return world.Create(); });
//   const EdgeTable::Entry* found = table.Find({1, 2});   // the same entry
//   table.Append({3, 1}, world.Create());   // known absent: 3 is new
//   table.OfEntity(found->entity.id);        // the entry again
//   table.Erase({1, 2});
//
// The store serialises writers; readers may look up together (the first
// enters the appended entries under a lock of the table's own).
#include <algorithm>
#include <atomic>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "morvex/pkg/graph/internal/id_table.h"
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

  EdgeTable() = default;
  EdgeTable(const EdgeTable&) = delete;
  EdgeTable& operator=(const EdgeTable&) = delete;

  size_t Size() const { return entries_.size(); }
  // The entries in the order of adding, a removal having moved the last
  // entry into the removed one's place.
  std::span<const Entry> Entries() const { return entries_; }

  // Safe beside other readers: the entries appended since the last lookup
  // are entered first, under a lock of the table's own.
  const Entry* Find(EdgeKey key) const {
    Index();
    auto it = places_.find(key.Packed());
    return it == places_.end() ? nullptr : &entries_[it->second];
  }

  // The entry of an entity of this table, or null for another entity id.
  const Entry* OfEntity(uint32_t entity_id) const {
    uint32_t place = place_of_.Get(entity_id);
    return place == IdTable::kNone ? nullptr : &entries_[place];
  }

  // The entry of `key`, made with the entity make() gives when there is
  // none; true when it was made.
  template <typename Make>
  std::pair<const Entry*, bool> FindOrAdd(EdgeKey key, Make&& make) {
    Index();
    auto [it, made] = places_.try_emplace(key.Packed(), static_cast<uint32_t>(entries_.size()));
    if (!made) return {&entries_[it->second], false};
    Append(key, make());
    indexed_.store(entries_.size(), std::memory_order_relaxed);
    return {&entries_.back(), true};
  }

  // Adds the entry of a pair the caller knows absent (an end of it was
  // made after every entry here), for an entity no entry has. The lookup
  // map takes it at the next lookup, all such entries at once: a bulk load
  // of new vertices' edges probes the map only when it is asked.
  void Append(EdgeKey key, Entity entity) {
    place_of_.Slot(entity.id) = static_cast<uint32_t>(entries_.size());
    entries_.push_back(Entry{key, entity});
  }

  // Room for `count` entries without growing; growth stays geometric, so
  // many small batches move the entries only as often as one large one.
  void Reserve(size_t count) {
    if (count > entries_.capacity()) entries_.reserve(std::max(count, 2 * entries_.capacity()));
  }

  // Removes the entry of `key`; no entry is no error.
  void Erase(EdgeKey key) {
    Index();
    auto it = places_.find(key.Packed());
    if (it == places_.end()) return;
    uint32_t place = it->second;
    places_.erase(it);
    place_of_.Slot(entries_[place].entity.id) = IdTable::kNone;
    // The last entry moves into the gap; its places follow.
    uint32_t last = static_cast<uint32_t>(entries_.size() - 1);
    if (place != last) {
      places_[entries_[last].key.Packed()] = place;
      place_of_.Slot(entries_[last].entity.id) = place;
      entries_[place] = entries_[last];
    }
    entries_.pop_back();
    indexed_.store(entries_.size(), std::memory_order_relaxed);
  }

  void Clear() {
    entries_.clear();
    places_.clear();
    place_of_.Clear();
    indexed_.store(0, std::memory_order_relaxed);
  }

 private:
  // Enters the appended entries in the map. Writers hold the store's lock
  // alone; readers share it, so the first of them enters the entries under
  // `index_mu_` and the others see the count it publishes.
  void Index() const {
    if (indexed_.load(std::memory_order_acquire) == entries_.size()) return;
    std::lock_guard lock(index_mu_);
    size_t from = indexed_.load(std::memory_order_relaxed);
    if (from == entries_.size()) return;
    // The map's reserve sets the size it is asked for (asking for less
    // than it has shrinks it), so it is asked only when it must grow.
    if (entries_.size() > places_.max_load()) {
      places_.reserve(std::max(entries_.size(), 2 * places_.size()));
    }
    for (size_t i = from; i < entries_.size(); ++i) {
      places_.emplace(entries_[i].key.Packed(), static_cast<uint32_t>(i));
    }
    indexed_.store(entries_.size(), std::memory_order_release);
  }

  std::vector<Entry> entries_;
  IdTable place_of_;  // place in entries_ by entity id, kNone for none
  // Packed key -> place in entries_, for the first `indexed_` entries.
  mutable boost::unordered_flat_map<uint64_t, uint32_t> places_;
  mutable std::atomic<size_t> indexed_ = 0;
  mutable std::mutex index_mu_;
};

}  // namespace morvex::graph::internal
