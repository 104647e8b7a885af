#pragma once
// `VertexIndex`: the vertex entities of the graph store by vertex id. The
// ids sit in one dense list in the order they were added (a removal moves
// the last entry into the gap), found through an open-addressing index of
// their hashes; the id of an entity is found by the entity's id. Adding
// costs no allocation beyond the id's own text, and a batch can fetch the
// slots of the ids it is about to add ahead of time.
//
//   VertexIndex index;
//   uint64_t hash = VertexIndex::Hash("m:A");
//   auto [entry, added] = index.FindOrAdd("m:A", hash, [&] { return world.Create(); });
//   index.NameOf(entry->entity.id);   // "m:A"
//   index.Erase("m:A");
//
// No locks: the store serialises writers; reads change nothing.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvex/pkg/graph/internal/world.h"

namespace morvex::graph::internal {

class VertexIndex {
 public:
  struct Entry {
    std::string id;
    Entity entity;
    uint64_t hash = 0;  // Hash(id), kept for growing
  };

  static uint64_t Hash(std::string_view id) { return std::hash<std::string_view>()(id); }

  size_t Size() const { return entries_.size(); }
  std::span<const Entry> Entries() const { return entries_; }

  const Entry* Find(std::string_view id) const { return Find(id, Hash(id)); }
  const Entry* Find(std::string_view id, uint64_t hash) const {
    size_t at = SlotOf(id, hash);
    return at == kNoSlot ? nullptr : &entries_[slots_[at].place];
  }

  // The id of a vertex entity of this index; only for ids it holds.
  const std::string& NameOf(uint32_t entity_id) const { return entries_[place_of_[entity_id]].id; }

  // The entry of `id` (whose hash is `hash`), made with the entity make()
  // gives when there is none; true when it was made.
  template <typename Make>
  std::pair<const Entry*, bool> FindOrAdd(std::string_view id, uint64_t hash, Make&& make) {
    if (SlotsFor(entries_.size() + 1) > slots_.size()) Grow(SlotsFor(entries_.size() + 1));
    uint32_t tag = Tag(hash);
    size_t at = Home(hash);
    for (;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.place == kEmpty) break;
      if (slot.tag == tag && entries_[slot.place].id == id) return {&entries_[slot.place], false};
    }
    uint32_t place = static_cast<uint32_t>(entries_.size());
    slots_[at] = Slot{tag, place};
    entries_.push_back(Entry{std::string(id), make(), hash});
    uint32_t entity_id = entries_.back().entity.id;
    if (place_of_.size() <= entity_id) place_of_.resize(entity_id + 1, kEmpty);
    place_of_[entity_id] = place;
    return {&entries_.back(), true};
  }

  // Asks the processor for the home slot of a hash, for a FindOrAdd soon
  // after. Only a hint; valid until the index grows.
  void Prefetch(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(hash)]);
  }

  // Room for `count` entries without growing; growth stays geometric.
  void Reserve(size_t count) {
    if (count > entries_.capacity()) entries_.reserve(std::max(count, 2 * entries_.capacity()));
    if (SlotsFor(count) > slots_.size()) Grow(SlotsFor(count));
  }

  // Removes the entry of `id`; no entry is no error.
  void Erase(std::string_view id) {
    size_t at = SlotOf(id, Hash(id));
    if (at == kNoSlot) return;
    uint32_t place = slots_[at].place;
    place_of_[entries_[place].entity.id] = kEmpty;
    EmptySlot(at);
    // The last entry moves into the gap; its slot and place follow. Its
    // slot is found while its id is still in place.
    uint32_t last = static_cast<uint32_t>(entries_.size() - 1);
    if (place != last) {
      size_t moved_at = SlotOf(entries_[last].id, entries_[last].hash);
      slots_[moved_at].place = place;
      place_of_[entries_[last].entity.id] = place;
      entries_[place] = std::move(entries_[last]);
    }
    entries_.pop_back();
  }

  void Clear() {
    entries_.clear();
    slots_.clear();
    place_of_.clear();
    mask_ = 0;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr size_t kNoSlot = SIZE_MAX;
  // Eight bytes: the low half of the id's hash, which spares comparing the
  // ids of nearly every other entry met on the way, and the entry's place.
  struct Slot {
    uint32_t tag = 0;
    uint32_t place = kEmpty;  // in entries_
  };

  static uint32_t Tag(uint64_t hash) { return static_cast<uint32_t>(hash); }
  // The top bits of the hash, spread once more, index the slots.
  size_t Home(uint64_t hash) const {
    return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }

  size_t SlotOf(std::string_view id, uint64_t hash) const {
    if (slots_.empty()) return kNoSlot;
    uint32_t tag = Tag(hash);
    for (size_t at = Home(hash);; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.place == kEmpty) return kNoSlot;
      if (slot.tag == tag && entries_[slot.place].id == id) return at;
    }
  }

  // Empties a slot, moving later slots of the same run back so that every
  // id stays reachable from its home without markers.
  void EmptySlot(size_t hole) {
    for (size_t next = (hole + 1) & mask_;; next = (next + 1) & mask_) {
      if (slots_[next].place == kEmpty) break;
      size_t home = Home(entries_[slots_[next].place].hash);
      bool stays = hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
      if (stays) continue;
      slots_[hole] = slots_[next];
      hole = next;
    }
    slots_[hole] = Slot{};
  }

  // The slots `count` entries need: at most three in four slots are full,
  // where runs of linear probing stay short.
  static size_t SlotsFor(size_t count) { return count + count / 3 + 1; }

  // At least `wanted` slots, a power of two; every entry indexed anew.
  void Grow(size_t wanted) {
    size_t size = 16;
    int bits = 4;
    while (size < wanted) {
      size *= 2;
      ++bits;
    }
    if (size <= slots_.size()) return;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    shift_ = 64 - bits;
    // The slots of the entries a few ahead are fetched while one is placed.
    constexpr uint32_t kAhead = 8;
    for (uint32_t place = 0; place < entries_.size(); ++place) {
      if (place + kAhead < entries_.size())
        __builtin_prefetch(&slots_[Home(entries_[place + kAhead].hash)], 1);
      uint64_t hash = entries_[place].hash;
      size_t at = Home(hash);
      while (slots_[at].place != kEmpty) at = (at + 1) & mask_;
      slots_[at] = Slot{Tag(hash), place};
    }
  }

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;         // empty, or a power of two of them
  std::vector<uint32_t> place_of_;  // by entity id; kEmpty for none
  size_t mask_ = 0;
  int shift_ = 64;
};

}  // namespace morvex::graph::internal
