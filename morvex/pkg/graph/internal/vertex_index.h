#pragma once
// `VertexIndex`: the vertex entities of the graph store by vertex id. The
// ids sit in one dense list in the order they were added (a removal moves
// the last entry into the gap), found through Boost's open-addressing set
// of their places, which looks a place up by the id and the hash kept
// beside it; the id of an entity is found by the entity's id. Adding costs
// no allocation beyond the id's own text, and a batch hashes its ids before
// it takes the store's lock.
//
//   VertexIndex index;
//   uint64_t hash = VertexIndex::Hash("m:A");
//   auto [entry, added] = index.FindOrAdd("m:A", hash, [&] { return world.Create(); });
//   index.NameOf(entry->entity.id);   // "m:A"
//   index.Erase("m:A");
//
// No locks: the store serialises writers; reads change nothing.
#include <algorithm>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvex/pkg/graph/internal/id_table.h"
#include "morvex/pkg/graph/internal/world.h"

namespace morvex::graph::internal {

class VertexIndex {
 public:
  struct Entry {
    std::string id;
    Entity entity;
    uint64_t hash = 0;  // Hash(id)
  };

  VertexIndex() : places_(0, PlaceHash{&entries_}, PlaceEq{&entries_}) {}
  // The set's functions point at this index's entries.
  VertexIndex(const VertexIndex&) = delete;
  VertexIndex& operator=(const VertexIndex&) = delete;

  static uint64_t Hash(std::string_view id) { return std::hash<std::string_view>()(id); }

  size_t Size() const { return entries_.size(); }
  std::span<const Entry> Entries() const { return entries_; }

  const Entry* Find(std::string_view id) const { return Find(id, Hash(id)); }
  const Entry* Find(std::string_view id, uint64_t hash) const {
    auto it = places_.find(Hashed{id, hash});
    return it == places_.end() ? nullptr : &entries_[*it];
  }

  // The id of a vertex entity of this index; only for ids it holds.
  const std::string& NameOf(uint32_t entity_id) const {
    return entries_[place_of_.Get(entity_id)].id;
  }

  // The entry of `id` (whose hash is `hash`), made with the entity make()
  // gives when there is none; true when it was made.
  template <typename Make>
  std::pair<const Entry*, bool> FindOrAdd(std::string_view id, uint64_t hash, Make&& make) {
    return FindOrAdd(std::string(id), hash, std::forward<Make>(make));
  }
  // The same for an id the index may keep.
  template <typename Make>
  std::pair<const Entry*, bool> FindOrAdd(std::string&& id, uint64_t hash, Make&& make) {
    // One probe: the entry goes in first, as the set hashes a place from
    // its entry, and comes out again when its id is there already.
    uint32_t place = static_cast<uint32_t>(entries_.size());
    // Filled in place (the id still moves once): parenthesised aggregate
    // initialisation, which emplace_back would need, is not in clang 14.
    Entry& entry = entries_.emplace_back();
    entry.id = std::move(id);
    entry.hash = hash;
    auto [it, added] = places_.insert(place);
    if (!added) {
      entries_.pop_back();
      return {&entries_[*it], false};
    }
    entries_.back().entity = make();
    place_of_.Slot(entries_.back().entity.id) = place;
    return {&entries_.back(), true};
  }

  // Room for `count` entries without growing; growth stays geometric.
  void Reserve(size_t count) {
    if (count > entries_.capacity()) entries_.reserve(std::max(count, 2 * entries_.capacity()));
    // Only when the set would grow anyway (its reserve shrinks to the size
    // asked for).
    if (count > places_.max_load()) places_.reserve(std::max(count, 2 * places_.size()));
  }

  // Removes the entry of `id`; no entry is no error.
  void Erase(std::string_view id) {
    auto it = places_.find(Hashed{id, Hash(id)});
    if (it == places_.end()) return;
    uint32_t place = *it;
    places_.erase(it);
    place_of_.Slot(entries_[place].entity.id) = IdTable::kNone;
    // The last entry moves into the gap; its place follows. It leaves the
    // set while its entry is still where the set hashes it from.
    uint32_t last = static_cast<uint32_t>(entries_.size() - 1);
    if (place != last) {
      places_.erase(last);
      place_of_.Slot(entries_[last].entity.id) = place;
      entries_[place] = std::move(entries_[last]);
      entries_.pop_back();
      places_.insert(place);
      return;
    }
    entries_.pop_back();
  }

  void Clear() {
    entries_.clear();
    places_.clear();
    place_of_.Clear();
  }

 private:
  // An id to look up, with its hash.
  struct Hashed {
    std::string_view id;
    uint64_t hash;
  };
  // A place hashes and compares as the entry there.
  struct PlaceHash {
    using is_transparent = void;
    const std::vector<Entry>* entries;
    size_t operator()(uint32_t place) const { return (*entries)[place].hash; }
    size_t operator()(const Hashed& key) const { return key.hash; }
  };
  struct PlaceEq {
    using is_transparent = void;
    const std::vector<Entry>* entries;
    // Two places are equal when their ids are (each id has one place).
    bool operator()(uint32_t a, uint32_t b) const {
      const Entry& x = (*entries)[a];
      const Entry& y = (*entries)[b];
      return a == b || (x.hash == y.hash && x.id == y.id);
    }
    bool operator()(const Hashed& key, uint32_t place) const {
      return (*entries)[place].id == key.id;
    }
    bool operator()(uint32_t place, const Hashed& key) const {
      return (*entries)[place].id == key.id;
    }
  };

  std::vector<Entry> entries_;
  boost::unordered_flat_set<uint32_t, PlaceHash, PlaceEq> places_;
  IdTable place_of_;  // place in entries_ by entity id, kNone for none
};

}  // namespace morvex::graph::internal
