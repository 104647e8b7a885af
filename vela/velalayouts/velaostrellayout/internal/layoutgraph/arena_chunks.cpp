/*
 * Serves requests that the current block's rest cannot hold, from the heap or from a new large
 * block.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena_chunks.h"

#include <new>

namespace vela::layoutgraph {

// Sizes arrive rounded up to kAlignment, so chunks cut one after another from an aligned block
// stay aligned.
static_assert(base::kLargeBlockAlignment % ArenaChunks::kAlignment == 0);

ArenaChunks::~ArenaChunks() {
  for (void* chunk : heap_) ::operator delete (chunk, std::align_val_t{kAlignment});
}

void* ArenaChunks::TakeSlow(size_t bytes) {
  // A heap chunk leaves next_ and end_ alone, so the current block's rest can still serve later,
  // shorter requests.
  if (!kCutsBlocks || heap_bytes_ < kHeapBytes || bytes > kLargestBlockChunk) {
    if (heap_.size() == heap_.capacity()) heap_.reserve(2 * heap_.size() + 8);
    void* chunk = ::operator new (bytes, std::align_val_t{kAlignment});
    heap_.push_back(chunk);  // room made above: cannot throw
    heap_bytes_ += bytes;
    return chunk;
  }
  // The last block's rest is too short: it stays unused.
  blocks_.push_back(base::TakeLargeBlock());
  next_ = blocks_.back().get();
  end_ = next_ + base::kLargeBlockBytes;
  void* chunk = next_;
  next_ += bytes;
  return chunk;
}

}  // namespace vela::layoutgraph
