#include "base/memory/large_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace base {

namespace {

static_assert(kLargeBlockBytes % kLargeBlockAlignment == 0);

struct IdleBlocks {
  std::mutex mutex;
  std::vector<std::byte*> blocks;  // guarded by mutex
};

IdleBlocks& Idle() {
  static auto* idle = new IdleBlocks;  // never destroyed: arenas may end during exit
  return *idle;
}

std::byte* MapBlock() {
  size_t span = kLargeBlockBytes + kLargeBlockAlignment;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto first = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t start = (first + kLargeBlockAlignment - 1) & ~(uintptr_t{kLargeBlockAlignment} - 1);
  if (start > first) munmap(mapped, start - first);
  size_t tail = first + span - (start + kLargeBlockBytes);
  if (tail > 0) munmap(reinterpret_cast<void*>(start + kLargeBlockBytes), tail);
  // Advice only: without huge pages (or without MADV_POPULATE_WRITE, before
  // Linux 5.14) the block is the same memory, its pages made as written.
  // MAP_POPULATE would make 4 KiB pages before the advice could apply.
  madvise(reinterpret_cast<void*>(start), kLargeBlockBytes, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  madvise(reinterpret_cast<void*>(start), kLargeBlockBytes, MADV_POPULATE_WRITE);
#endif
  return reinterpret_cast<std::byte*>(start);
}

}  // namespace

LargeBlockPtr TakeLargeBlock() {
  if constexpr (!kLargeBlocksCached) {
    return LargeBlockPtr(static_cast<std::byte*>(
        ::operator new (kLargeBlockBytes, std::align_val_t{kLargeBlockAlignment})));
  }
  {
    IdleBlocks& idle = Idle();
    std::lock_guard lock(idle.mutex);
    if (!idle.blocks.empty()) {
      std::byte* block = idle.blocks.back();
      idle.blocks.pop_back();
      return LargeBlockPtr(block);
    }
  }
  return LargeBlockPtr(MapBlock());
}

void ReturnLargeBlock(std::byte* block) {
  if (block == nullptr) return;
  if constexpr (!kLargeBlocksCached) {
    ::operator delete (block, std::align_val_t{kLargeBlockAlignment});
    return;
  }
  madvise(block, kLargeBlockBytes, MADV_FREE);
  {
    IdleBlocks& idle = Idle();
    std::lock_guard lock(idle.mutex);
    if (idle.blocks.size() < kMaxIdleLargeBlocks) {
      idle.blocks.push_back(block);
      return;
    }
  }
  munmap(block, kLargeBlockBytes);
}

}  // namespace base
