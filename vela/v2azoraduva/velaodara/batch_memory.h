#pragma once
// The memory a scene is built in: a NodeBatch's blocks, which the nodes,
// runs and lists made on its thread are carved from (NodeBatch,
// BatchAllocator and the counts in scene_detail), and the out-of-line
// holder for fields that most nodes leave at their default (OutOfLine).
// Reached through scene.h, which its users include.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace vela::velaodara {

namespace scene_detail {
struct BlocksCount;
}  // namespace scene_detail

// While a NodeBatch lives, NewNode on its thread carves nodes out of blocks
// the batch shares with them (one allocation per block instead of one per
// node), and so do child lists made with BatchNodes(); a block's memory
// goes back once the batch and everything carved from it are gone. Nodes
// and lists made under a batch may be kept, shared, changed and freed on any
// thread like any other. A batch is for one thread's burst of building;
// batches nest, and each ends on its own thread, innermost first (anything
// else aborts). A batch that has taken kBatchSmallBytes of blocks goes on in
// large blocks (base/memory), whose pages later batches use again.
class NodeBatch {
 public:
  NodeBatch();
  ~NodeBatch();
  NodeBatch(const NodeBatch&) = delete;
  NodeBatch& operator=(const NodeBatch&) = delete;

  struct Blocks;

 private:
  Blocks* blocks_;  // one counted reference
  Blocks* outer_;   // the enclosing batch's, restored at the end
  // What this thread counted apart before (the enclosing batch's blocks
  // and references), likewise.
  scene_detail::BlocksCount* outer_counted_;
  int64_t outer_references_;
};

inline constexpr size_t kBatchSmallBlockBytes = 64 * 1024;
inline constexpr size_t kBatchSmallBytes = 1024 * 1024;

namespace scene_detail {

// The count of a batch's blocks, which hold the rest.
struct BlocksCount {
  std::atomic<uint64_t> references{1};
};
void FreeBlocks(BlocksCount* blocks) noexcept;
// Any thread: the batch's own thread carves without a lock while the batch
// is its innermost one, every other carver under the blocks' lock. Sizes
// are rounded up to 8 bytes and the memory is aligned to `align`, a power
// of two from 8 to alignof(std::max_align_t): nodes, runs, ids and lists
// need 8, so they lie back to back.
void* CarveBlocks(BlocksCount* blocks, size_t bytes, size_t align = 8);
// This thread's innermost batch, or null: read by every node made, so in
// line.
extern constinit thread_local BlocksCount* current_batch;
inline BlocksCount* CurrentBlocks() noexcept { return current_batch; }

// The references this thread has taken (less those it has dropped) on the
// blocks it counts apart, `counted_blocks`: its innermost batch's while that
// batch lasts, or a tree's while CountedBlocks frees it. Counted here,
// without a locked instruction, instead of in the blocks' shared count,
// which holds a bias in their stead (more than the thread can ever drop, so
// other threads dropping what this one took cannot bring it to zero) until
// the batch or the freeing ends and settles both. A building thread takes
// and drops a few references for every node, run and list it makes, a
// freeing one two or three for every node it frees.
extern constinit thread_local BlocksCount* counted_blocks;
extern constinit thread_local int64_t counted_references;
// The batch's bias, and the smaller one of each freeing: one batch and up to
// 2^13 threads freeing at once fit in the count.
inline constexpr uint64_t kBatchReferenceBias = uint64_t{1} << 62;
inline constexpr uint64_t kFreeingReferenceBias = uint64_t{1} << 48;

inline void RetainBlocks(BlocksCount* blocks) noexcept {
  if (blocks == nullptr) return;
  if (blocks == counted_blocks) {
    ++counted_references;
    return;
  }
  blocks->references.fetch_add(1, std::memory_order_relaxed);
}
inline void ReleaseBlocks(BlocksCount* blocks) noexcept {
  if (blocks == nullptr) return;
  // The bias holds the blocks while this thread counts them apart.
  if (blocks == counted_blocks) {
    --counted_references;
    return;
  }
  // The last holder frees: acquire orders every other holder's use first.
  if (blocks->references.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeBlocks(blocks);
}

// While it lives, this thread counts its references to `blocks` apart (see
// counted_references), unless it does already or `blocks` is null; at its
// end the count is settled once, and the blocks go if nothing holds them
// any more. For freeing a tree carved from them: its nodes' releases cost
// no locked instruction. Nests like a batch, and nothing made meanwhile
// carves differently.
struct CountedBlocks {
  explicit CountedBlocks(BlocksCount* blocks) noexcept;
  ~CountedBlocks();
  CountedBlocks(const CountedBlocks&) = delete;
  CountedBlocks& operator=(const CountedBlocks&) = delete;

  BlocksCount* blocks;  // null when this thread counted them already
  BlocksCount* outer;
  int64_t outer_references;
};

}  // namespace scene_detail

// Memory from a batch's blocks (freeing is a no-op: the blocks go whole), or
// the heap when made without blocks. Copies of a container take the heap;
// moves and swaps carry the blocks along.
template <typename T>
class BatchAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  BatchAllocator() noexcept = default;
  explicit BatchAllocator(scene_detail::BlocksCount* blocks) noexcept : blocks_(blocks) {
    scene_detail::RetainBlocks(blocks_);
  }
  BatchAllocator(const BatchAllocator& other) noexcept : BatchAllocator(other.blocks_) {}
  template <typename U>
  BatchAllocator(const BatchAllocator<U>& other) noexcept : BatchAllocator(other.Source()) {}
  BatchAllocator& operator=(const BatchAllocator& other) noexcept {
    scene_detail::RetainBlocks(other.blocks_);
    scene_detail::ReleaseBlocks(blocks_);
    blocks_ = other.blocks_;
    return *this;
  }
  ~BatchAllocator() { scene_detail::ReleaseBlocks(blocks_); }

  T* allocate(size_t n) {
    if (blocks_ == nullptr) return std::allocator<T>().allocate(n);
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    constexpr size_t kAlign = alignof(T) < 8 ? 8 : alignof(T);
    return static_cast<T*>(scene_detail::CarveBlocks(blocks_, n * sizeof(T), kAlign));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (blocks_ == nullptr) std::allocator<T>().deallocate(p, n);
  }
  BatchAllocator select_on_container_copy_construction() const noexcept { return {}; }

  // The blocks carved from; null for the heap.
  scene_detail::BlocksCount* Source() const noexcept { return blocks_; }
  template <typename U>
  bool operator==(const BatchAllocator<U>& other) const noexcept {
    return blocks_ == other.Source();
  }

 private:
  scene_detail::BlocksCount* blocks_ = nullptr;
};

// A value kept out of line, for a field that most of its holders leave at
// its default: a holder is one pointer, and one never given a value, or
// moved from, reads as `Empty()` and holds no memory. A value: a copy
// copies the value, and each holder is written alone. Made on a thread with
// a NodeBatch, the value lies in the batch's blocks (which it keeps alive),
// else on the heap. Made for a few types only (scene.cpp).
template <typename T, const T& (*Empty)() noexcept>
class OutOfLine {
 public:
  OutOfLine() noexcept = default;
  // Implicit: holders are written with plain values.
  OutOfLine(T value) : cell_(NewCell(std::move(value))) {}  // NOLINT: implicit
  OutOfLine(const OutOfLine& other)
      : cell_(other.cell_ != nullptr ? CopyCell(*other.cell_) : nullptr) {}
  OutOfLine(OutOfLine&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
  OutOfLine& operator=(const OutOfLine& other) {
    if (this != &other) *this = OutOfLine(other);
    return *this;
  }
  OutOfLine& operator=(OutOfLine&& other) noexcept {
    if (this != &other) {
      Drop();
      cell_ = std::exchange(other.cell_, nullptr);
    }
    return *this;
  }
  ~OutOfLine() { Drop(); }

  const T& operator*() const noexcept { return cell_ != nullptr ? cell_->value : Empty(); }
  const T* operator->() const noexcept { return &**this; }
  // The value to write; a holder without one makes T's default first, in
  // place (which need not equal Empty()).
  T& Mutable() {
    if (cell_ == nullptr) cell_ = NewCell();
    return cell_->value;
  }
  void Set(T value) {
    if (cell_ == nullptr) {
      cell_ = NewCell(std::move(value));
    } else {
      cell_->value = std::move(value);
    }
  }
  // Whether a value is held (it may still equal Empty()).
  bool Holds() const noexcept { return cell_ != nullptr; }
  // Back to reading Empty(), holding nothing.
  void Reset() noexcept { Drop(); }

 private:
  // The count first, so that it shares a line with the value's first fields
  // (a run's that own memory), which freeing reads with it.
  struct Cell {
    scene_detail::BlocksCount* blocks;  // carved from, counted; null for the heap
    T value;
  };
  static Cell* NewCell();
  static Cell* NewCell(T&& value);
  static Cell* CopyCell(const Cell& other);
  void Drop() noexcept;

  Cell* cell_ = nullptr;
};

}  // namespace vela::velaodara
