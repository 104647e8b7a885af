#pragma once
// `EdgeTable`: the edge entities of the graph store by ordered pair of
// vertex entity ids. The entries sit in one dense list in the order they
// were added (a removal moves the last entry into the gap), found through
// an open-addressing index of the pairs: adding, finding and removing cost
// no allocation of their own, and a walk over all edges reads one array.
//
//   EdgeTable table;
//   auto [entry, added] = table.FindOrAdd({1, 2}, [&] { return world.Create(); });
//   const EdgeTable::Entry* found = table.Find({1, 2});   // the same entry
//   table.Erase({1, 2});
//
// No locks: the store serialises writers; reads change nothing.
#include <algorithm>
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
    if (slots_.empty()) return nullptr;
    uint64_t hash = Hash(key);
    uint32_t tag = Tag(hash);
    for (size_t at = Home(hash);; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.place == kEmpty) return nullptr;
      if (slot.tag == tag && entries_[slot.place].key == key) return &entries_[slot.place];
    }
  }

  // The entry of `key`, made with the entity make() gives when there is
  // none; true when it was made.
  template <typename Make>
  std::pair<const Entry*, bool> FindOrAdd(EdgeKey key, Make&& make) {
    if (SlotsFor(entries_.size() + 1) > slots_.size()) Grow(SlotsFor(entries_.size() + 1));
    uint64_t hash = Hash(key);
    uint32_t tag = Tag(hash);
    size_t at = Home(hash);
    for (;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.place == kEmpty) break;
      if (slot.tag == tag && entries_[slot.place].key == key) return {&entries_[slot.place], false};
    }
    slots_[at] = Slot{tag, static_cast<uint32_t>(entries_.size())};
    entries_.push_back(Entry{key, make()});
    return {&entries_.back(), true};
  }

  // Asks the processor for the home slot of `key`, for a FindOrAdd soon
  // after: a batch of adds then waits for many slots at once, not for one
  // after the other. Only a hint; valid until the table grows.
  void Prefetch(EdgeKey key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(Hash(key))]);
  }

  // Room for `count` entries without growing; growth stays geometric, so
  // many small batches move the entries only as often as one large one.
  void Reserve(size_t count) {
    if (count > entries_.capacity()) entries_.reserve(std::max(count, 2 * entries_.capacity()));
    if (SlotsFor(count) > slots_.size()) Grow(SlotsFor(count));
  }

  // Removes the entry of `key`; no entry is no error.
  void Erase(EdgeKey key) {
    if (slots_.empty()) return;
    size_t at = SlotOf(key);
    if (at == kNoSlot) return;
    uint32_t place = slots_[at].place;
    EmptySlot(at);
    // The last entry moves into the gap; its slot follows.
    uint32_t last = static_cast<uint32_t>(entries_.size() - 1);
    if (place != last) {
      slots_[SlotOf(entries_[last].key)].place = place;
      entries_[place] = entries_[last];
    }
    entries_.pop_back();
  }

  void Clear() {
    entries_.clear();
    slots_.clear();
    mask_ = 0;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr size_t kNoSlot = SIZE_MAX;
  // Eight bytes: a tag of the pair's hash, which spares reading the entry
  // of nearly every other pair met on the way, and the entry's place.
  struct Slot {
    uint32_t tag = 0;
    uint32_t place = kEmpty;  // in entries_
  };

  // Fibonacci hashing: the top bits index the slots; the tag folds both
  // halves, as the low half alone depends on the target only.
  static uint64_t Hash(EdgeKey key) { return key.Packed() * 0x9E3779B97F4A7C15ull; }
  static uint32_t Tag(uint64_t hash) {
    return static_cast<uint32_t>(hash) ^ static_cast<uint32_t>(hash >> 32);
  }
  size_t Home(uint64_t hash) const { return static_cast<size_t>(hash >> shift_) & mask_; }

  // The slot of the key, or kNoSlot.
  size_t SlotOf(EdgeKey key) const {
    uint64_t hash = Hash(key);
    uint32_t tag = Tag(hash);
    for (size_t at = Home(hash);; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.place == kEmpty) return kNoSlot;
      if (slot.tag == tag && entries_[slot.place].key == key) return at;
    }
  }

  // Empties a slot, moving later slots of the same run back so that every
  // key stays reachable from its home without markers.
  void EmptySlot(size_t hole) {
    for (size_t next = (hole + 1) & mask_;; next = (next + 1) & mask_) {
      if (slots_[next].place == kEmpty) break;
      size_t home = Home(Hash(entries_[slots_[next].place].key));
      // The key at `next` may fill the hole when its home is not within
      // (hole, next], going round the end.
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
        __builtin_prefetch(&slots_[Home(Hash(entries_[place + kAhead].key))], 1);
      uint64_t hash = Hash(entries_[place].key);
      size_t at = Home(hash);
      while (slots_[at].place != kEmpty) at = (at + 1) & mask_;
      slots_[at] = Slot{Tag(hash), place};
    }
  }

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;  // empty, or a power of two of them
  size_t mask_ = 0;
  int shift_ = 64;
};

}  // namespace morvex::graph::internal
