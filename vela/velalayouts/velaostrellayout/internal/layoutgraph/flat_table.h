#pragma once
// `FlatTable`: an open-addressing hash table for the graph model's walks,
// keyed by a non-zero ID or a non-null record. It keeps its entries in one
// array, so filling it makes no allocation per entry, and it can be
// emptied and reused without giving its memory back.
//
//   layoutgraph::FlatTable<const Node*, int32_t> slots(graph.nodes.size());
//   slots.Insert(node, 0);
//   if (const int32_t* slot = slots.Find(node)) { ... }
//
// The zero key marks a free place: it is never stored and never found. The
// table doubles once it is three quarters full, so that a table of ten
// thousand records stays small enough for the processor's nearer caches.
// One task at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace vela::layoutgraph {

template <typename Key, typename Value>
class FlatTable {
 public:
  explicit FlatTable(size_t expected = 0) { Rehash(CapacityFor(expected)); }

  [[gnu::always_inline]] Value* Find(Key key) {
    if (key == Key{}) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.key == key) return &slot.value;
      if (slot.key == Key{}) return nullptr;
    }
  }
  const Value* Find(Key key) const { return const_cast<FlatTable*>(this)->Find(key); }
  bool Contains(Key key) const { return Find(key) != nullptr; }

  // The entry under a non-zero key, made from `value` when there is none;
  // true when it was made.
  std::pair<Value*, bool> Insert(Key key, const Value& value) {
    if (4 * (size_ + 1) > 3 * slots_.size()) Rehash(2 * slots_.size());
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.key == key) return {&slot.value, false};
      if (slot.key == Key{}) {
        slot = {key, value};
        ++size_;
        return {&slot.value, true};
      }
    }
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Room for `expected` entries without doubling.
  void reserve(size_t expected) {
    if (CapacityFor(expected) > slots_.size()) Rehash(CapacityFor(expected));
  }
  // Empties the table and keeps its memory.
  void clear() {
    if (size_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
  }

 private:
  struct Slot {
    Key key{};
    Value value{};
  };
  static size_t CapacityFor(size_t expected) {
    size_t capacity = 16;
    while (3 * capacity < 4 * expected) capacity *= 2;
    return capacity;
  }
  // The key's first place: the top bits of its product with 2^64 / phi,
  // which every bit of the key reaches (records are aligned, IDs dense).
  size_t Home(Key key) const {
    uint64_t x;
    if constexpr (std::is_pointer_v<Key>) {
      x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
    } else {
      x = static_cast<uint64_t>(key);
    }
    return static_cast<size_t>((x * 0x9e3779b97f4a7c15ULL) >> shift_);
  }
  void Rehash(size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    shift_ = 64;
    for (size_t c = capacity; c > 1; c /= 2) --shift_;
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.key != Key{}) Insert(slot.key, slot.value);
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  int shift_ = 64;  // 64 - log2(capacity)
  size_t size_ = 0;
};

}  // namespace vela::layoutgraph
