#pragma once
// Bump allocation of the syntax nodes of one parse and of the lists inside
// them. Every node made with ArenaAllocator counts as one reference to the
// arena; the arena's blocks are freed when the last of its nodes is
// released, so a node kept from a large tree keeps that tree's node memory
// (not its texts) alive.
//
// The lists of a parsed node (a std::pmr::vector) allocate from the arena
// too. Such a list may grow after the parse, while one thread at a time
// changes the tree; a list moved out of every node of its parse and kept
// past the tree's last node would outlive its memory (copy it instead).
//
// During the parse only the parser allocates, so node references are
// counted without atomic operations and published to the shared count when
// the parse hands the tree over (Publish). Releasing nodes is safe from any
// thread.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

#include "vela/velaast/position.h"

namespace vela::velaparser::internal {

class NodeArena final : public std::pmr::memory_resource {
 public:
  // Blocks double from the first size to the largest, so that a small
  // parse stays small and a large one makes few large allocations.
  static constexpr size_t kFirstBlockBytes = 16 * 1024;
  static constexpr size_t kLargestBlockBytes = 4 * 1024 * 1024;

  // The new arena is held by the parser until it calls Publish. `path`
  // stays alive with the arena, so that the ranges of its nodes can borrow
  // it without counting references.
  static NodeArena* Create(velaast::SourcePath path) { return new NodeArena(std::move(path)); }
  const velaast::SourcePath& path() const { return path_; }

  // `align` is at most alignof(std::max_align_t).
  void* Allocate(size_t bytes, size_t align) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (at + bytes > block_size_) return AllocateSlow(bytes);
    used_ = at + bytes;
    return blocks_.back().get() + at;
  }

  // One more node refers to the arena (parser thread, before Publish).
  void AddNode() { ++pending_nodes_; }
  // A node released its reference; the last one frees the arena.
  void ReleaseNode() {
    if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Ends the parse: the nodes counted so far take over the parser's hold.
  void Publish() {
    int64_t delta = pending_nodes_ - kParserHold;
    pending_nodes_ = 0;
    if (live_.fetch_add(delta, std::memory_order_acq_rel) + delta == 0) delete this;
  }

 private:
  // Far above any node count: releases during the parse never reach zero.
  static constexpr int64_t kParserHold = int64_t{1} << 60;

  explicit NodeArena(velaast::SourcePath path) : path_(std::move(path)) {}
  ~NodeArena() override = default;

  void* do_allocate(size_t bytes, size_t align) override {
    if (align <= alignof(std::max_align_t)) return Allocate(bytes, align);
    // Blocks start at the default alignment only: over-allocate and align.
    auto at = reinterpret_cast<uintptr_t>(Allocate(bytes + align - 1, 1));
    return reinterpret_cast<void*>((at + align - 1) & ~(uintptr_t{align} - 1));
  }
  // Memory returns to the system with the arena.
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  // A new block starts at operator new's alignment, which no node exceeds.
  void* AllocateSlow(size_t bytes) {
    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= alignof(std::max_align_t));
    next_block_bytes_ = std::min(next_block_bytes_ * 2, kLargestBlockBytes);
    block_size_ = std::max(bytes, next_block_bytes_);
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block_size_));
    used_ = bytes;
    return blocks_.back().get();
  }

  const velaast::SourcePath path_;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  size_t block_size_ = 0;
  size_t next_block_bytes_ = kFirstBlockBytes / 2;
  size_t used_ = 0;
  int64_t pending_nodes_ = 0;  // parser thread only
  std::atomic<int64_t> live_{kParserHold};
};

// Allocates one node's control block and node from an arena; releasing it
// drops the node's reference to the arena.
template <typename T>
struct ArenaAllocator {
  using value_type = T;

  explicit ArenaAllocator(NodeArena* arena) : arena(arena) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}  // NOLINT: rebinding

  T* allocate(size_t n) {
    arena->AddNode();
    return static_cast<T*>(arena->Allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T*, size_t) { arena->ReleaseNode(); }

  template <typename U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return arena == other.arena;
  }

  NodeArena* arena;
};

}  // namespace vela::velaparser::internal
