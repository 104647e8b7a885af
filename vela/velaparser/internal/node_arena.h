#pragma once
// Bump allocation of the syntax nodes of one parse. Every node made with
// MakeNode keeps the arena alive through its control block; the arena's
// blocks are freed when the last of its nodes is released, so a node kept
// from a large tree keeps that tree's node memory (not its texts) alive.
// Only the parse that owns the arena allocates from it; releasing nodes is
// safe from any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vela::velaparser::internal {

class NodeArena {
 public:
  static constexpr size_t kBlockBytes = 64 * 1024;

  // `align` is at most alignof(std::max_align_t).
  void* Allocate(size_t bytes, size_t align) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (blocks_.empty() || at + bytes > block_size_) return AllocateSlow(bytes, align);
    used_ = at + bytes;
    return blocks_.back().get() + at;
  }

 private:
  // A new block starts at operator new's alignment, which no node exceeds.
  void* AllocateSlow(size_t bytes, size_t align) {
    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= alignof(std::max_align_t));
    block_size_ = bytes > kBlockBytes ? bytes : kBlockBytes;
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block_size_));
    used_ = bytes;
    return blocks_.back().get();
  }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  size_t block_size_ = 0;
  size_t used_ = 0;
};

// Allocates from an arena and frees nothing; the arena goes with the last
// allocator copy.
template <typename T>
struct ArenaAllocator {
  using value_type = T;

  explicit ArenaAllocator(std::shared_ptr<NodeArena> arena) : arena(std::move(arena)) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}  // NOLINT: rebinding

  T* allocate(size_t n) { return static_cast<T*>(arena->Allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, size_t) {}

  template <typename U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return arena == other.arena;
  }

  std::shared_ptr<NodeArena> arena;
};

}  // namespace vela::velaparser::internal
