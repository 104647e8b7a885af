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
// Inserting may move every entry: iterators and references into the map
// last only until the next insert, as a rehash of std::unordered_map would
// leave them.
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
      while (at_ != end_ && !at_->used) ++at_;
    }
    Slot* at_ = nullptr;
    Slot* end_ = nullptr;
  };

 private:
  struct Slot {
    value_type entry;
    bool used = false;
  };

 public:
  using iterator = Iterator<Slot, value_type>;
  using const_iterator = Iterator<const Slot, const value_type>;

  iterator begin() { return {slots_.data(), slots_.data() + slots_.size()}; }
  iterator end() { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
  const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
  const_iterator end() const {
    return {slots_.data() + slots_.size(), slots_.data() + slots_.size()};
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t count(std::string_view id) const { return Find(id) == kNone ? 0 : 1; }
  iterator find(std::string_view id) {
    size_t at = Find(id);
    return at == kNone ? end() : iterator(slots_.data() + at, slots_.data() + slots_.size());
  }
  const_iterator find(std::string_view id) const {
    size_t at = Find(id);
    return at == kNone ? end() : const_iterator(slots_.data() + at, slots_.data() + slots_.size());
  }
  // The child held under `id`, made null when there is none.
  Object*& operator[](std::string_view id);
  size_t erase(std::string_view id);
  // Makes room for `count` children, so that adding that many moves no
  // entry; never shrinks.
  void reserve(size_t count);
  void clear() {
    slots_.clear();
    size_ = 0;
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  size_t Find(std::string_view id) const;
  void Grow();
  void Rehash(size_t slot_count);  // a power of two above the entries held
  std::vector<Slot> slots_;        // empty, or a power of two at most 3/4 used
  size_t size_ = 0;
};

}  // namespace vela::velagraph
