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
  // Guarded by mutex. At most kKeptIdleLargeBlocks resident ones, their
  // pages as their last user left them, and at most kMaxIdleLargeBlocks in
  // both.
  std::vector<std::byte*> resident;
  std::vector<std::byte*> lazily_freed;  // marked MADV_FREE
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
    for (std::vector<std::byte*>* blocks : {&idle.resident, &idle.lazily_freed}) {
      if (blocks->empty()) continue;
      std::byte* block = blocks->back();
      blocks->pop_back();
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
  IdleBlocks& idle = Idle();
  {
    std::lock_guard lock(idle.mutex);
    if (idle.resident.size() < kKeptIdleLargeBlocks) {
      idle.resident.push_back(block);
      return;
    }
  }
  // Outside the lock: the call takes a while, and the block is nobody
  // else's until it is pushed.
  madvise(block, kLargeBlockBytes, MADV_FREE);
  {
    std::lock_guard lock(idle.mutex);
    if (idle.resident.size() + idle.lazily_freed.size() < kMaxIdleLargeBlocks) {
      idle.lazily_freed.push_back(block);
      return;
    }
  }
  munmap(block, kLargeBlockBytes);
}

IdleLargeBlocks IdleLargeBlockCounts() {
  if constexpr (!kLargeBlocksCached) return {};
  IdleBlocks& idle = Idle();
  std::lock_guard lock(idle.mutex);
  return {idle.resident.size(), idle.lazily_freed.size()};
}

}  // namespace base
