#pragma once
// Large blocks of memory for arenas that build one big structure at a time
// and drop it whole (a parse's syntax tree, an SVG document's elements).
// A returned block waits in a process-wide cache for the next arena, so
// that a program that parses or imports again and again writes into memory
// it already has instead of taking fresh pages from the system each time.
//
//   base::LargeBlockPtr block = base::TakeLargeBlock();  // kLargeBlockBytes
//   std::memcpy(block.get(), data, size);
//   block.reset();  // back to the cache
//
// Blocks are aligned to kLargeBlockAlignment and asked to be backed by
// transparent huge pages: on a virtual machine the first write to every
// 4 KiB page traps into the hypervisor (15 to 40 us apiece, for a fresh
// page as for one that MADV_FREE marked clean), which for a tree of 100 MB
// costs more than building it; a 2 MiB page traps once. The first
// kKeptIdleLargeBlocks idle blocks wait as they are, resident, for a
// program that builds and drops a large structure again and again (marking
// a block free costs a system call of about 100 us and its next writes a
// trap each); idle blocks beyond them are left to the system to take back
// when memory runs short (MADV_FREE), and at most kMaxIdleLargeBlocks wait
// in all; more are unmapped. A taker gets a resident block first. Any
// thread.
//
// Under AddressSanitizer the blocks come from operator new and go back at
// once, so that memory used after its arena is gone is still reported.
#include <cstddef>
#include <memory>

namespace base {

inline constexpr size_t kLargeBlockBytes = size_t{4} << 20;
// A transparent huge page on x86-64 and arm64 with 4 KiB base pages.
inline constexpr size_t kLargeBlockAlignment = size_t{2} << 20;
// Idle blocks kept resident: 64 MiB that the process holds on to between
// the structures it builds, whoever took the blocks.
inline constexpr size_t kKeptIdleLargeBlocks = 16;
// Idle blocks kept at most, the resident ones included: the other 192 MiB
// the system may reclaim.
inline constexpr size_t kMaxIdleLargeBlocks = 64;
static_assert(kKeptIdleLargeBlocks <= kMaxIdleLargeBlocks);

// False under AddressSanitizer, where blocks come from operator new and go
// back at once; an arena that cuts many objects from one block may then
// take them from the heap one by one instead, so that a read past one
// object is still reported.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kLargeBlocksCached = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kLargeBlocksCached = false;
#else
inline constexpr bool kLargeBlocksCached = true;
#endif
#else
inline constexpr bool kLargeBlocksCached = true;
#endif

// Gives a block back to the cache.
void ReturnLargeBlock(std::byte* block);

struct LargeBlockReturn {
  void operator()(std::byte* block) const { ReturnLargeBlock(block); }
};
using LargeBlockPtr = std::unique_ptr<std::byte, LargeBlockReturn>;

// A block of kLargeBlockBytes: an idle one (its contents left over), or a
// new one with its pages made. Throws std::bad_alloc when the system has no
// memory to give.
LargeBlockPtr TakeLargeBlock();

// The idle blocks waiting in the cache: those kept resident and those
// marked free for the system.
struct IdleLargeBlocks {
  size_t resident = 0;
  size_t lazily_freed = 0;
};
IdleLargeBlocks IdleLargeBlockCounts();

}  // namespace base
