/*
 * Supplies a new block when Allocate finds no room in the newest one, then repeats the request
 * there.
 */
#include "vela/v2azoraduva/velasvgimport/import_memory.h"

#include <new>

namespace vela::velasvgimport {

void* ImportMemory::AllocateSlow(size_t bytes, size_t align) {
  static_assert(alignof(std::max_align_t) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  // The current block stays in use, so its free rest still serves later small requests.
  if (bytes > kMaxShareBytes) {
    heap_blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
    return heap_blocks_.back().get();
  }
  if (next_block_bytes_ > kLargestHeapBlockBytes) {
    large_blocks_.push_back(base::TakeLargeBlock());
    next_ = large_blocks_.back().get();
    end_ = next_ + base::kLargeBlockBytes;
  } else {
    // Small documents stay small: heap blocks, doubling.
    while (next_block_bytes_ < bytes + align && next_block_bytes_ <= kLargestHeapBlockBytes) {
      next_block_bytes_ *= 2;
    }
    // The size now exceeds the heap limit, so the second call takes the large-block branch and
    // recursion ends there.
    if (next_block_bytes_ > kLargestHeapBlockBytes) return AllocateSlow(bytes, align);
    heap_blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(next_block_bytes_));
    next_ = heap_blocks_.back().get();
    end_ = next_ + next_block_bytes_;
    next_block_bytes_ *= 2;
  }
  return Allocate(bytes, align);
}

}  // namespace vela::velasvgimport
