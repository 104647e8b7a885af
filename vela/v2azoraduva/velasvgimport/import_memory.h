#pragma once
// The memory of what one import reads: element records, attribute texts and
// lists, and the id table, bump-allocated and freed together when the
// importer ends. Blocks come from the heap, doubling from kFirstBlockBytes
// up to kLargestHeapBlockBytes, then they are base's large blocks, which
// the next import takes over as they are (base/memory): a
// document of some megabytes would otherwise take all of its memory fresh
// from the system on every import, one page fault per page, and on a virtual
// machine those faults cost several times the reading itself.
// Package-private; one importer's thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/large_block.h"

namespace vela::velasvgimport {

class ImportMemory {
 public:
  ImportMemory() = default;
  ImportMemory(const ImportMemory&) = delete;
  ImportMemory& operator=(const ImportMemory&) = delete;

  // `align` is at most alignof(std::max_align_t). The memory stays until the
  // ImportMemory ends; nothing is freed before.
  void* Allocate(size_t bytes, size_t align) {
    auto at = (reinterpret_cast<uintptr_t>(next_) + align - 1) & ~(uintptr_t{align} - 1);
    if (next_ == nullptr || at + bytes > reinterpret_cast<uintptr_t>(end_)) {
      return AllocateSlow(bytes, align);
    }
    next_ = reinterpret_cast<std::byte*>(at + bytes);
    return reinterpret_cast<void*>(at);
  }

 private:
  static constexpr size_t kFirstBlockBytes = 16 << 10;
  // Below glibc's default threshold for mapping an allocation on its own,
  // which would make each import fault the block's pages in afresh.
  static constexpr size_t kLargestHeapBlockBytes = 64 << 10;
  // Larger requests get memory of their own rather than a block's rest.
  static constexpr size_t kMaxShareBytes = base::kLargeBlockBytes / 4;

  void* AllocateSlow(size_t bytes, size_t align);

  // The small blocks, and large requests.
  std::vector<std::unique_ptr<std::byte[]>> heap_blocks_;
  std::vector<base::LargeBlockPtr> large_blocks_;
  std::byte* next_ = nullptr;  // the free part of the newest block
  std::byte* end_ = nullptr;
  size_t next_block_bytes_ = kFirstBlockBytes;
};

// A standard allocator over an ImportMemory; deallocation is a no-op.
template <typename T>
struct ImportAllocator {
  using value_type = T;

  explicit ImportAllocator(ImportMemory* memory) : memory(memory) {}
  template <typename U>
  ImportAllocator(const ImportAllocator<U>& other) : memory(other.memory) {}  // NOLINT: rebinding

  T* allocate(size_t n) { return static_cast<T*>(memory->Allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, size_t) {}
  template <typename U>
  bool operator==(const ImportAllocator<U>& other) const {
    return memory == other.memory;
  }

  ImportMemory* memory;
};

}  // namespace vela::velasvgimport
