#pragma once
// An object's direct children by lower-cased id, in one block of slots
// (open addressing, linear probing), so that copying an object copies one
// block rather than a node a child. It offers the part of
// std::unordered_map<std::string, Object*> that a board's code uses:
//
//   ChildMap children;
//   children["a"] = a;                      // insert or replace
//   auto it = children.find("a");           // it->second == a
//   for (auto& [id, child] : children) ...  // in no particular order
//   children.erase("a");
//
// A copy iterates in its source's order until either is written: CopyLinks
// records a source's children in its order and CopyObjects binds them to a
// copy's in the copy's.
//
// A map may instead stand for another object's, until its owner makes it
// its own (Deferred): it then holds no table, only that object's address,
// and none of the calls below but copying, moving and destroying it may be
// made on it. Object reads and writes such a map only through its owner.
//
// Inserting may move every entry: iterators and references into the map
// last only until the next insert, as a rehash of std::unordered_map would
// leave them. An entry's id is only read through an iterator, never
// written: the table knows from its inserts whether any id holds a block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vela::velagraph {

struct Object;

class ChildMap {
 public:
  using value_type = std::pair<std::string, Object*>;

  template <typename Slot, typename Value>
  class Iterator {
   public:
    Iterator() = default;
    Iterator(Slot* at, Slot* end) : at_(at), end_(end) { Skip(); }
    Value& operator*() const { return at_->entry; }
    Value* operator->() const { return &at_->entry; }
    Iterator& operator++() {
      ++at_;
      Skip();
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    void Skip() {
      while (at_ != end_ && !at_->Used()) ++at_;
    }
    Slot* at_ = nullptr;
    Slot* end_ = nullptr;
  };

 private:
  // A slot keeps its id's hash, with the top bit set to mark it used (a
  // place comes from the low bits only): a lookup compares hashes before
  // ids, and growing or erasing never hashes an id again.
  static constexpr size_t kUsed = size_t{1} << (sizeof(size_t) * 8 - 1);
  struct Slot {
    value_type entry;
    size_t hash = 0;  // the id's hash with kUsed set; 0 when free
    bool Used() const { return hash != 0; }
  };
  // One block: this header, then slot_count slots.
  struct Table {
    size_t size = 0;  // entries held
    size_t slot_count = 0;
    // Some id put in the table was too long to lie inside its string, so a
    // slot may hold a block of its own; else freeing the table reads no
    // slot. Only ever set: an erased long id leaves it set.
    bool long_ids = false;
    Slot* slots() { return reinterpret_cast<Slot*>(this + 1); }
  };

 public:
  using iterator = Iterator<Slot, value_type>;
  using const_iterator = Iterator<const Slot, const value_type>;

  ChildMap() = default;
  ChildMap(const ChildMap& other);
  ChildMap(ChildMap&& other) noexcept : table_(std::exchange(other.table_, nullptr)) {}
  ChildMap& operator=(const ChildMap& other) {
    if (this != &other) *this = ChildMap(other);
    return *this;
  }
  ChildMap& operator=(ChildMap&& other) noexcept {
    if (this != &other) {
      Free(table_);
      table_ = std::exchange(other.table_, nullptr);
    }
    return *this;
  }
  ~ChildMap() { Free(table_); }

  // A map standing for the children by id of `source`, which must outlive
  // it; copying it copies the stand-in.
  static ChildMap Deferred(const Object* source) {
    ChildMap map;
    map.table_ = reinterpret_cast<Table*>(reinterpret_cast<uintptr_t>(source) | kDeferredBit);
    return map;
  }
  bool IsDeferred() const { return (reinterpret_cast<uintptr_t>(table_) & kDeferredBit) != 0; }
  // The map holds a table of its own, which destroying it frees.
  bool HoldsTable() const { return table_ != nullptr && !IsDeferred(); }
  const Object* DeferredSource() const {
    return reinterpret_cast<const Object*>(reinterpret_cast<uintptr_t>(table_) & ~kDeferredBit);
  }

  iterator begin() { return {Slots(), Slots() + SlotCount()}; }
  iterator end() { return {Slots() + SlotCount(), Slots() + SlotCount()}; }
  const_iterator begin() const { return {Slots(), Slots() + SlotCount()}; }
  const_iterator end() const { return {Slots() + SlotCount(), Slots() + SlotCount()}; }

  size_t size() const { return table_ == nullptr ? 0 : table_->size; }
  bool empty() const { return size() == 0; }
  size_t count(std::string_view id) const { return Find(id) == kNone ? 0 : 1; }
  iterator find(std::string_view id) {
    size_t at = Find(id);
    return at == kNone ? end() : iterator(Slots() + at, Slots() + SlotCount());
  }
  const_iterator find(std::string_view id) const {
    size_t at = Find(id);
    return at == kNone ? end() : const_iterator(Slots() + at, Slots() + SlotCount());
  }
  // The child held under `id`, made null when there is none.
  Object*& operator[](std::string_view id);
  size_t erase(std::string_view id);
  // Makes room for `count` children, so that adding that many moves no
  // entry; never shrinks.
  void reserve(size_t count);
  void clear() {
    Free(table_);
    table_ = nullptr;
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  static constexpr uintptr_t kDeferredBit = 1;  // an object's address has it clear
  Slot* Slots() const { return table_ == nullptr ? nullptr : table_->slots(); }
  size_t SlotCount() const { return table_ == nullptr ? 0 : table_->slot_count; }
  // A table of `slot_count` free slots; Free drops one and its entries
  // (nothing for null or a stand-in, which most objects hold: seen here,
  // without a call).
  static Table* Allocate(size_t slot_count);
  // An id of this length or less lies inside its string.
  static size_t InlineIdChars() {
    static const size_t chars = std::string().capacity();
    return chars;
  }
  static void Free(Table* table) noexcept {
    if (table != nullptr && (reinterpret_cast<uintptr_t>(table) & kDeferredBit) == 0)
      FreeTable(table);
  }
  static void FreeTable(Table* table) noexcept;
  static size_t Hash(std::string_view id);  // never 0: kUsed is set
  // The slot holding `id` (of hash `hash`), or kNone.
  size_t Find(std::string_view id, size_t hash) const;
  size_t Find(std::string_view id) const { return Find(id, Hash(id)); }
  void Grow();
  void Rehash(size_t slot_count);  // a power of two above the entries held
  // Null when empty; else a power of two slots at most 3/4 used; or, with
  // kDeferredBit, the object whose map this stands for. One word, so that an
  // object (which a board copied from its base copies whole) stays small.
  Table* table_ = nullptr;
};

}  // namespace vela::velagraph
