#pragma once
// `ListStorage` and `ListAllocator`: the memory of the lists an arena's
// records hold (a node's incident edges, an edge's route). The arena keeps
// one storage; a
// list its records make takes blocks from it, and a block given back is
// kept for the next list of that size, so building or copying a graph
// calls malloc once per chunk, not once per list, and destroying it frees
// the chunks alone.
//
//   layoutgraph::ListStorage storage;
//   layoutgraph::EdgeList edges{layoutgraph::ListAllocator<Edge*>(&storage)};
//   edges.push_back(e);  // a block of the storage
//
// An arena's storage cuts its chunks from the arena's chunk memory
// (arena_chunks.h); a storage of its own takes them from the heap.
// A list without a storage (made by default, or copied from any list) uses
// the heap, so a copy may outlive the arena. A move keeps the allocator: a
// list moved out of a record belongs to the arena as the record does.
// Blocks are rounded to a power of two from 16 bytes; lists above
// kMaxPooledBytes go to the heap. One task at a time, as the arena.
//
// The storage counts the blocks it has handed out and not got back: a list
// that outlives its arena (moved out of a record into something that stays
// longer) would give its block back to freed memory, so destroying a
// storage with blocks still out stops the program with a message instead.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "vela/lib/geo/route.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"

namespace vela::layoutgraph {

class ArenaChunks;

class ListStorage final : public geo::RouteMemory {
 public:
  static constexpr size_t kMaxPooledBytes = 4096;

  ListStorage() = default;
  // Chunks cut from `chunks` (which outlives the storage) instead of the
  // heap.
  explicit ListStorage(ArenaChunks* chunks) : chunk_memory_(chunks) {}
  ListStorage(const ListStorage&) = delete;
  ListStorage& operator=(const ListStorage&) = delete;
  ~ListStorage();

  void* Allocate(size_t bytes) override {
    ++blocks_out_;
    if (bytes > kMaxPooledBytes) return ::operator new(bytes);
    size_t c = ClassOf(bytes);
    if (Block* b = free_[c]) {
      free_[c] = b->next;
      return b;
    }
    size_t block = size_t{1} << (c + kMinShift);
    if (static_cast<size_t>(end_ - next_) < block) return Carve(c);
    void* carved = next_;
    next_ += block;
    return carved;
  }
  void Release(void* p, size_t bytes) noexcept override {
    --blocks_out_;
    if (bytes > kMaxPooledBytes) {
      ::operator delete(p);
      return;
    }
    PushFree(p, ClassOf(bytes));
  }

  // Bytes of chunks taken (from the heap or the arena's chunk memory),
  // for tests.
  size_t ChunkBytes() const { return chunk_bytes_; }
  // Blocks handed out and not given back.
  size_t BlocksOut() const { return blocks_out_; }

 private:
  struct Block {
    Block* next;
  };
  static constexpr size_t kMinShift = 4;  // 16 bytes
  static constexpr size_t kClasses = 9;   // 16 .. 4096 bytes
  static constexpr size_t kChunkBytes = 32 * 1024;
  static size_t ClassOf(size_t bytes) {
    if (bytes <= (size_t{1} << kMinShift)) return 0;
    return static_cast<size_t>(std::bit_width(bytes - 1)) - kMinShift;
  }
  void PushFree(void* p, size_t c) noexcept {
    Block* b = static_cast<Block*>(p);
    b->next = free_[c];
    free_[c] = b;
  }
  // A block of class c from a new chunk.
  void* Carve(size_t c);

  std::array<Block*, kClasses> free_{};
  ArenaChunks* chunk_memory_ = nullptr;  // null: chunks from the heap
  std::vector<void*> chunks_;            // heap chunks
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  size_t chunk_bytes_ = 0;
  size_t blocks_out_ = 0;
};

// A record's lists (a node's incident edges, its near set) take their
// blocks through this; routes take the same storage as their RouteMemory.
template <typename T>
using ListAllocator = geo::MemoryOrHeapAllocator<T, ListStorage>;

// A node's incident edges.
using EdgeList = std::vector<Edge*, ListAllocator<Edge*>>;

// The same entries in the same order, whatever memory holds them.
inline bool operator==(const EdgeList& a, const std::vector<Edge*>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace vela::layoutgraph
