#pragma once
// `MutationQueue`: the machine's queue of pending mutations, a ring buffer
// that allocates nothing until the first mutation is queued (a deque holds
// a block of its own from construction, which idle machines pay for).
// Appends and pops at either end are O(1); it doubles when full.
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace morvex::machine {
class Mutation;
}  // namespace morvex::machine

namespace morvex::machine::internal {

class MutationQueue {
 public:
  using Item = std::shared_ptr<Mutation>;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Front first.
  const Item& operator[](size_t i) const { return slots_[(head_ + i) & (slots_.size() - 1)]; }
  Item& front() { return slots_[head_]; }

  void push_back(Item item) {
    Grow();
    slots_[(head_ + count_) & (slots_.size() - 1)] = std::move(item);
    count_++;
  }
  void push_front(Item item) {
    Grow();
    head_ = (head_ + slots_.size() - 1) & (slots_.size() - 1);
    slots_[head_] = std::move(item);
    count_++;
  }
  void pop_front() {
    slots_[head_] = nullptr;
    head_ = (head_ + 1) & (slots_.size() - 1);
    count_--;
  }
  void clear() {
    for (size_t i = 0; i < count_; i++) slots_[(head_ + i) & (slots_.size() - 1)] = nullptr;
    head_ = 0;
    count_ = 0;
  }

  class Iterator {
   public:
    Iterator(const MutationQueue* queue, size_t i) : queue_(queue), i_(i) {}
    const Item& operator*() const { return (*queue_)[i_]; }
    Iterator& operator++() {
      i_++;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return i_ != other.i_; }

   private:
    const MutationQueue* queue_;
    size_t i_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, count_); }

 private:
  void Grow() {
    if (count_ < slots_.size()) return;
    std::vector<Item> bigger(slots_.empty() ? 4 : slots_.size() * 2);
    for (size_t i = 0; i < count_; i++)
      bigger[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
    slots_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<Item> slots_;  // a power of two in size, or empty
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace morvex::machine::internal
