#pragma once
// The list the board graph's store keeps its objects and edges in
// (graph.cpp). Not part of the package's API.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/memory/large_block.h"

namespace vela::velagraph::graph_detail {

// Records that keep their addresses as more are added, destroyed in the
// order made, with the list. A deque of records this large would allocate
// one at a time: they are made in heap blocks of kBlock records, and once
// the list holds kHeapBytes in base's large blocks, which a list of a large
// document fills by the hundred (heap blocks freed with the store leave
// the heap, to be faulted in afresh by the next document's).
//
// A record marked empty (MarkLastEmpty, MarkEmpty: it holds nothing its
// destruction would release) is passed by unread when the list goes, if
// its owner said so (PassEmptyOnFree): a board copied from its base is
// mostly such copies, and reading them back in would cost a miss on each
// line.
template <typename T>
class RecordList {
 public:
  RecordList() = default;
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;
  ~RecordList() {
    // Records are dropped long after they were made, when they have left
    // the cache: the lines of one a few visited places on are asked for
    // while this one is destroyed, instead of a miss on each record in turn.
    size_t ahead = NextVisited(0);
    for (size_t k = 0; k < kPrefetchAhead && ahead < size_; ++k) {
      Prefetch(ahead);
      ahead = NextVisited(ahead + 1);
    }
    for (size_t i = NextVisited(0); i < size_; i = NextVisited(i + 1)) {
      if (ahead < size_) {
        Prefetch(ahead);
        ahead = NextVisited(ahead + 1);
      }
      At(i)->~T();
    }
#ifndef NDEBUG
    if constexpr (requires(const T& record) { record.HoldsNothing(); }) {
      for (size_t i = 0; i < size_ && pass_empty_; ++i) {
        if (IsMarked(i)) assert(At(i)->OwnsNothing() && At(i)->HoldsNothing());
      }
    }
#endif
  }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    // Left unfilled: each record is made in place.
    if (left_ == 0) Grow();
    T* at = new (next_) T(std::forward<Args>(args)...);
    ++next_;
    --left_;
    ++size_;
    return *at;
  }

  // The record made last holds nothing, and nothing will be given to it
  // unless the owner stops passing such records by.
  void MarkLastEmpty() { MarkAt(size_ - 1); }
  // As MarkLastEmpty, of `record`, which the list holds; false, marking
  // nothing, for a record it does not hold. Recent records are found
  // first.
  bool MarkEmpty(const T* record) {
    auto at = reinterpret_cast<uintptr_t>(record);
    auto within = [at](const void* first, size_t count) -> std::optional<size_t> {
      auto begin = reinterpret_cast<uintptr_t>(first);
      if (at < begin || at >= begin + count * sizeof(T) || (at - begin) % sizeof(T) != 0)
        return std::nullopt;
      return (at - begin) / sizeof(T);
    };
    size_t before = heap_.size() * kBlock;  // records ahead of large_[k]
    for (size_t k = large_.size(); k-- > 0;) {
      if (auto i = within(large_[k].get(), kLargeBlockRecords)) {
        if (before + k * kLargeBlockRecords + *i >= size_) return false;
        MarkAt(before + k * kLargeBlockRecords + *i);
        return true;
      }
    }
    for (size_t k = heap_.size(); k-- > 0;) {
      if (auto i = within(heap_[k].get(), kBlock)) {
        if (k * kBlock + *i >= size_) return false;
        MarkAt(k * kBlock + *i);
        return true;
      }
    }
    return false;
  }
  // On destruction, records marked empty are not read.
  void PassEmptyOnFree() { pass_empty_ = true; }

 private:
  static constexpr size_t kBlock = 32;
  static constexpr size_t kHeapBytes = size_t{1} << 20;
  static constexpr size_t kHeapBlocks =
      (kHeapBytes + kBlock * sizeof(T) - 1) / (kBlock * sizeof(T));
  static constexpr size_t kLargeBlockRecords = base::kLargeBlockBytes / sizeof(T);
  static constexpr size_t kPrefetchAhead = 4;  // records
  static constexpr size_t kCacheLine = 64;     // bytes
  static_assert(base::kLargeBlockAlignment % alignof(T) == 0);
  struct Slot {
    alignas(T) std::byte bytes[sizeof(T)];
  };

  void Grow() {
    if (heap_.size() < kHeapBlocks || !base::kLargeBlocksCached) {
      heap_.push_back(std::unique_ptr<Slot[]>(new Slot[kBlock]));
      next_ = std::launder(reinterpret_cast<T*>(heap_.back()[0].bytes));
      left_ = kBlock;
      return;
    }
    large_.push_back(base::TakeLargeBlock());
    next_ = reinterpret_cast<T*>(large_.back().get());
    left_ = kLargeBlockRecords;
  }
  // In line: every lent copy of a board built on its base is marked.
  [[gnu::always_inline]] void MarkAt(size_t i) {
    if (empty_.size() <= i / 64) empty_.resize(i / 64 + 1, 0);
    empty_[i / 64] |= uint64_t{1} << (i % 64);
  }
  bool IsMarked(size_t i) const {
    return i / 64 < empty_.size() && (empty_[i / 64] >> (i % 64) & 1) != 0;
  }
  // The first record from `i` on that destruction reads; size_ for none.
  size_t NextVisited(size_t i) const {
    while (pass_empty_ && i < size_ && IsMarked(i)) ++i;
    return i;
  }
  void Prefetch(size_t i) {
    const auto* record = reinterpret_cast<const std::byte*>(At(i));
    for (size_t offset = 0; offset < sizeof(T); offset += kCacheLine)
      __builtin_prefetch(record + offset, 1);
  }
  T* At(size_t i) {
    if (i < heap_.size() * kBlock) {
      return std::launder(reinterpret_cast<T*>(heap_[i / kBlock][i % kBlock].bytes));
    }
    i -= heap_.size() * kBlock;
    return std::launder(reinterpret_cast<T*>(large_[i / kLargeBlockRecords].get()) +
                        i % kLargeBlockRecords);
  }

  std::vector<std::unique_ptr<Slot[]>> heap_;
  std::vector<base::LargeBlockPtr> large_;  // after the heap blocks
  T* next_ = nullptr;                       // room for left_ records
  size_t left_ = 0;
  size_t size_ = 0;
  std::vector<uint64_t> empty_;  // a bit a record: marked empty
  bool pass_empty_ = false;
};

}  // namespace vela::velagraph::graph_detail
