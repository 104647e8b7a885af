// The arena of a compilation: blocks that double in size, the pool of large
// blocks kept between compilations, and the syntax nodes kept alive for the
// IR.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/memory/large_block.h"
#include "vela/velair/velair.h"

namespace vela::velair {

namespace arena_detail {

// Largest-size arena blocks left by finished compilations, kept for the
// next ones: a compilation then writes into pages already mapped instead of
// faulting in fresh ones, zeroed by the system, and giving them back. Only
// memory is kept here, never anything of a compilation.
//
// The first kPooledArenaBytes stay as they are. Blocks beyond them, up to
// kLazyPooledArenaBytes (a large diagram's compilation takes a few hundred
// MB), are kept marked free for the system (MADV_FREE): it takes their pages
// back whenever it needs memory, and until then the next large compilation
// reuses them as they are.
constexpr size_t kPooledArenaBytes = size_t{32} << 20;
constexpr size_t kLazyPooledArenaBytes = size_t{512} << 20;

}  // namespace arena_detail

struct ArenaBlockPool {
  std::mutex mu;
  std::vector<Arena::Block> blocks;
};

namespace arena_detail {

ArenaBlockPool& BlockPool() {
  static auto* pool = new ArenaBlockPool();  // never destroyed: used until exit
  return *pool;
}

}  // namespace arena_detail

Arena::Block Arena::AllocateBlock(size_t size) {
  static_assert(kLargestBlockBytes == base::kLargeBlockBytes);
  if (size != kLargestBlockBytes) return Block(new std::byte[size], BlockFree{size});
  // Whole pages, so that the pool can mark them free (MADV_FREE).
  return Block(base::TakeLargeBlock().release(), BlockFree{size});
}

void Arena::BlockFree::operator()(std::byte* block) const {
  if (size == kLargestBlockBytes) {
    base::ReturnLargeBlock(block);
  } else {
    delete[] block;
  }
}

// What the arena frees without visiting.
static_assert(std::is_trivially_destructible_v<Map>);
static_assert(std::is_trivially_destructible_v<Scalar>);
static_assert(std::is_trivially_destructible_v<Field>);
static_assert(std::is_trivially_destructible_v<Edge>);
static_assert(std::is_trivially_destructible_v<Array>);
static_assert(std::is_trivially_destructible_v<RefContext>);
static_assert(std::is_trivially_destructible_v<FieldReference>);
static_assert(std::is_trivially_destructible_v<EdgeReference>);
static_assert(std::is_trivially_destructible_v<VariableExpansionBudget>);
// A map's record holds what most maps use; what few need lies apart
// (MapIndexes, the pending spreads), so that copies and walks of the many
// small maps read and write less.
static_assert(sizeof(Map) <= 144);

Arena::~Arena() {
  for (const Destructor& d : destructors_) d.destroy(d.at);
  // The holds go first: the trees kept whole are then destroyed as usual,
  // their nodes not waiting on holds.
  for (velaast::internal::NodeArena* owner : held_) velaast::internal::ReleaseArenaHold(owner);
  kept_nodes_.clear();
  if (largest_blocks_ == 0) return;
  ArenaBlockPool& pool = arena_detail::BlockPool();
  std::lock_guard<std::mutex> lock(pool.mu);
  for (size_t i = blocks_.size() - largest_blocks_; i < blocks_.size(); ++i) {
    size_t pooled = pool.blocks.size() * kLargestBlockBytes;
    if (pooled >= arena_detail::kLazyPooledArenaBytes) break;
    // A list block given back lies poisoned for AddressSanitizer, and the
    // next arena writes anywhere in the block.
    ASAN_UNPOISON_MEMORY_REGION(blocks_[i].get(), kLargestBlockBytes);
    if (pooled >= arena_detail::kPooledArenaBytes)
      madvise(blocks_[i].get(), kLargestBlockBytes, MADV_FREE);
    pool.blocks.push_back(std::move(blocks_[i]));
  }
}

void Arena::KeepAlive(std::shared_ptr<const Arena> other) {
  if (other == nullptr || other.get() == this) return;
  for (const auto& kept : kept_) {
    if (kept == other) return;
  }
  kept_.push_back(std::move(other));
}

void Arena::Hold(velaast::internal::NodeArena* owner) {
  last_held_ = owner;
  if (held_.size() <= kHeldScanned) {
    for (velaast::internal::NodeArena* held : held_) {
      if (held == owner) return;
    }
    if (held_.size() == kHeldScanned) held_set_.insert(held_.begin(), held_.end());
  }
  if (held_.size() >= kHeldScanned && !held_set_.insert(owner).second) return;
  velaast::internal::HoldArena(owner);
  held_.push_back(owner);
}

void Arena::KeepCounted(velaast::Node* node) {
  if (kept_nodes_.empty() || kept_nodes_.back().get() != node) {
    kept_nodes_.push_back(velaast::ShareNode(node));
  }
}

void Arena::KeepTree(const velaast::NodePtr& root) {
  if (root == nullptr) return;
  Keep(root);
  if (velaast::internal::ArenaOf(root.get()) != nullptr) kept_nodes_.push_back(root);
}

SyntaxPath Arena::KeepPath(std::span<const velaast::NodePtr> nodes) {
  SyntaxPath out;
  if (nodes.empty()) return out;
  auto* data = AllocateArray<SyntaxRef<velaast::Node>>(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) new (data + i) SyntaxRef<velaast::Node>(Keep(nodes[i]));
  out.data_ = data;
  out.size_ = static_cast<uint32_t>(nodes.size());
  return out;
}

SyntaxPath Arena::KeptPath(std::span<const SyntaxRef<velaast::Node>> refs) {
  SyntaxPath out;
  if (refs.empty()) return out;
  auto* data = AllocateArray<SyntaxRef<velaast::Node>>(refs.size());
  std::uninitialized_copy(refs.begin(), refs.end(), data);
  out.data_ = data;
  out.size_ = static_cast<uint32_t>(refs.size());
  return out;
}

bool Arena::Holds(const void* at) const {
  auto p = reinterpret_cast<uintptr_t>(at);
  // The newest first: a list outgrown is mostly one made lately.
  for (size_t i = blocks_.size(); i-- > 0;) {
    if (p - reinterpret_cast<uintptr_t>(blocks_[i].get()) < blocks_[i].get_deleter().size) {
      return true;
    }
  }
  return false;
}

size_t Arena::PlacedBytes() const {
  size_t bytes = 0;
  for (const Block& b : blocks_) bytes += b.get_deleter().size;
  return bytes - left_;
}

void Arena::RecycleList(void* block, size_t bytes) {
  assert(bytes % 8 == 0 && reinterpret_cast<uintptr_t>(block) % 8 == 0);
  if (bytes > kLargestRecycledListBytes || !Holds(block)) return;
  void*& head = recycled_lists_[bytes / 8];
#ifndef NDEBUG
  std::memset(block, static_cast<int>(kRecycledListFill), bytes);
#endif
  *static_cast<void**>(block) = head;
  head = block;
  ASAN_POISON_MEMORY_REGION(block, bytes);
}

void* Arena::TakeRecycledList(size_t bytes) {
  void*& head = recycled_lists_[bytes / 8];
  void* block = head;
  ASAN_UNPOISON_MEMORY_REGION(block, bytes);
  head = *static_cast<void**>(block);
  // The next block of the size is read when it is taken, and then
  // written: blocks given back together in one phase of a compilation are
  // taken in another, long after, and each would be a wait on memory.
  if (head != nullptr) __builtin_prefetch(head, 1);
#ifndef NDEBUG
  const auto* rest = static_cast<const std::byte*>(block) + sizeof(void*);
  assert(std::all_of(rest, rest + (bytes - sizeof(void*)),
                     [](std::byte b) { return b == kRecycledListFill; }) &&
         "a list block was written after it was given back");
#endif
  return block;
}

void Arena::NewBlock(size_t size) {
  size_t want = std::max(block_bytes_, size);
  Block block;
  if (want == kLargestBlockBytes) {
    ArenaBlockPool& pool = arena_detail::BlockPool();
    std::lock_guard<std::mutex> lock(pool.mu);
    if (!pool.blocks.empty()) {
      block = std::move(pool.blocks.back());
      pool.blocks.pop_back();
    }
  }
  if (block == nullptr) block = AllocateBlock(want);
  if (reinterpret_cast<uintptr_t>(block.get()) + want > kListAddressLimit) [[unlikely]] {
    std::fprintf(stderr, "vela IR arena: a block at %p lies past the addresses lists can keep\n",
                 static_cast<void*>(block.get()));
    std::abort();
  }
  largest_blocks_ = want == kLargestBlockBytes ? largest_blocks_ + 1 : 0;
  blocks_.push_back(std::move(block));
  next_ = blocks_.back().get();
  left_ = want;
  block_bytes_ = block_bytes_ * 2 > kLargestHeapBlockBytes ? kLargestBlockBytes : block_bytes_ * 2;
}

}  // namespace vela::velair
