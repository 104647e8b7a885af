#pragma once
// `ArenaChunks`: the memory an arena's record stores and list storage cut
// their chunks from. The first kHeapBytes come from the heap, so a small
// graph stays small; past them, chunks are cut from base's large blocks
// (base/memory/large_block.h), which wait, mapped, for the next arena once
// this one is gone. A seed worker copies its input for every attempt and
// drops the copy after it; from the heap, glibc hands the freed chunks
// back to the system and the next copy faults every page in again (a
// sixth of a 2,000-node copy's time, with the kernel's share of the free).
//
//   layoutgraph::ArenaChunks chunks;
//   void* chunk = chunks.Take(32 * 1024);  // cache-line aligned
//   // ... every chunk goes when `chunks` does
//
// Chunks are never given back one by one. One task at a time, as the
// arena.
#include <cstddef>
#include <vector>

#include "base/memory/large_block.h"

namespace vela::layoutgraph {

class ArenaChunks {
 public:
  // Under AddressSanitizer every chunk comes from the heap, so that a read
  // past a chunk's end is still reported.
  static constexpr bool kCutsBlocks = base::kLargeBlocksCached;
  static constexpr size_t kAlignment = 64;  // a cache line
  // Heap chunks an arena takes before it cuts them from large blocks: a
  // graph of about a thousand nodes. A search keeps dozens of graphs alive
  // at once (copies, snapshots, candidates on every worker), so a graph
  // much smaller than a block never holds one.
  static constexpr size_t kHeapBytes = 1024 * 1024;
  // A longer chunk that the last block's rest cannot hold comes from the
  // heap: a block is for many chunks.
  static constexpr size_t kLargestBlockChunk = base::kLargeBlockBytes / 16;

  ArenaChunks() = default;
  ArenaChunks(const ArenaChunks&) = delete;
  ArenaChunks& operator=(const ArenaChunks&) = delete;
  ~ArenaChunks();

  // `bytes` of memory aligned to kAlignment, held until this object goes.
  void* Take(size_t bytes) {
    size_t rounded = (bytes + kAlignment - 1) & ~(kAlignment - 1);
    if (static_cast<size_t>(end_ - next_) >= rounded) {
      void* chunk = next_;
      next_ += rounded;
      return chunk;
    }
    return TakeSlow(rounded);
  }

  // Bytes taken from the heap and large blocks taken, for tests.
  size_t HeapBytes() const { return heap_bytes_; }
  size_t BlockCount() const { return blocks_.size(); }

 private:
  void* TakeSlow(size_t bytes);

  std::vector<void*> heap_;  // chunks from the heap
  std::vector<base::LargeBlockPtr> blocks_;
  std::byte* next_ = nullptr;  // the unused rest of the last block
  std::byte* end_ = nullptr;
  size_t heap_bytes_ = 0;
};

}  // namespace vela::layoutgraph
