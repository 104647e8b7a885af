/*
 * Checks the block cache through its public calls: alignment and extent of a block, reuse order,
 * the two idle limits, and use from several threads. The cache is process-wide, so blocks one test
 * drops may be idle when the next one starts; tests that count idle blocks first drain the cache
 * and hold what they took. The tests of reuse and limits are left out where __SANITIZE_ADDRESS__
 * is defined, as nothing waits in a cache there.
 */
#include "base/memory/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace base {
namespace {

TEST(LargeBlock, IsAlignedAndWritableThroughout) {
  LargeBlockPtr block = TakeLargeBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % kLargeBlockAlignment, 0u);
  // Touches the whole 4 MiB: a mapping trimmed too short would fault here.
  std::memset(block.get(), 0xA5, kLargeBlockBytes);
  EXPECT_EQ(block.get()[0], std::byte{0xA5});
  EXPECT_EQ(block.get()[kLargeBlockBytes - 1], std::byte{0xA5});
}

TEST(LargeBlock, BlocksTakenTogetherDoNotOverlap) {
  std::vector<LargeBlockPtr> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(TakeLargeBlock());
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Each block's last byte names it; a neighbour writing over it would show.
    blocks[i].get()[kLargeBlockBytes - 1] = std::byte(i);
    blocks[i].get()[0] = std::byte(i);
  }
  // Read only after all blocks are written, so that a later block's write into an earlier one is
  // caught.
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].get()[0], std::byte(i));
    EXPECT_EQ(blocks[i].get()[kLargeBlockBytes - 1], std::byte(i));
  }
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(LargeBlock, ReturnedBlockServesTheNextTaker) {
  // The pointer is dangling from here on and is only compared, never read through.
  std::byte* first = TakeLargeBlock().get();  // returned at the end of the statement
  LargeBlockPtr again = TakeLargeBlock();
  EXPECT_EQ(again.get(), first);
}

// Takes every idle block, so that the cache starts empty.
std::vector<LargeBlockPtr> TakeIdleBlocks() {
  IdleLargeBlocks idle = IdleLargeBlockCounts();
  std::vector<LargeBlockPtr> taken;
  // The caller must keep the result: dropping it puts the blocks back in the cache.
  for (size_t i = 0; i < idle.resident + idle.lazily_freed; ++i) taken.push_back(TakeLargeBlock());
  return taken;
}

TEST(LargeBlock, FirstIdleBlocksStayResidentAndAreTakenFirst) {
  std::vector<LargeBlockPtr> before = TakeIdleBlocks();
  ASSERT_EQ(IdleLargeBlockCounts().resident, 0u);
  ASSERT_EQ(IdleLargeBlockCounts().lazily_freed, 0u);
  std::vector<LargeBlockPtr> blocks;
  // 18 blocks: returned in order, the first 16 stay resident and the last two are marked free.
  for (size_t i = 0; i < kKeptIdleLargeBlocks + 2; ++i) blocks.push_back(TakeLargeBlock());
  std::vector<std::byte*> order;
  for (LargeBlockPtr& block : blocks) {
    order.push_back(block.get());
    block.get()[100] = std::byte{0x5A};
    block.reset();
  }
  EXPECT_EQ(IdleLargeBlockCounts().resident, kKeptIdleLargeBlocks);
  EXPECT_EQ(IdleLargeBlockCounts().lazily_freed, 2u);
  // The last block kept resident, with what was written to it, not either
  // of the two returned after it.
  LargeBlockPtr again = TakeLargeBlock();
  EXPECT_EQ(again.get(), order[kKeptIdleLargeBlocks - 1]);
  EXPECT_EQ(again.get()[100], std::byte{0x5A});
  EXPECT_EQ(IdleLargeBlockCounts().resident, kKeptIdleLargeBlocks - 1);
  EXPECT_EQ(IdleLargeBlockCounts().lazily_freed, 2u);
  // The resident ones gone, a taker gets those marked free.
  std::vector<LargeBlockPtr> rest;
  // Takes the 15 resident blocks left after `again`.
  for (size_t i = 0; i + 1 < kKeptIdleLargeBlocks; ++i) rest.push_back(TakeLargeBlock());
  LargeBlockPtr lazy = TakeLargeBlock();
  // Both lists are last in, first out, so the block returned last comes first.
  EXPECT_EQ(lazy.get(), order.back());
  EXPECT_EQ(IdleLargeBlockCounts().resident, 0u);
  EXPECT_EQ(IdleLargeBlockCounts().lazily_freed, 1u);
}

TEST(LargeBlock, IdleBlocksBeyondTheLimitAreUnmapped) {
  std::vector<LargeBlockPtr> before = TakeIdleBlocks();
  std::vector<LargeBlockPtr> blocks;
  // Of 67 blocks returned, 16 stay resident, 48 are marked free and 3 are unmapped.
  for (size_t i = 0; i < kMaxIdleLargeBlocks + 3; ++i) blocks.push_back(TakeLargeBlock());
  blocks.clear();
  EXPECT_EQ(IdleLargeBlockCounts().resident, kKeptIdleLargeBlocks);
  EXPECT_EQ(IdleLargeBlockCounts().lazily_freed, kMaxIdleLargeBlocks - kKeptIdleLargeBlocks);
}
#endif

TEST(LargeBlock, ThreadsTakeAndReturnAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 50; ++round) {
        LargeBlockPtr block = TakeLargeBlock();
        // Marks run from 0 to 199, so they fit a byte and no two threads share one.
        auto mark = static_cast<std::byte>(t * 50 + round);
        block.get()[12345] = mark;
        std::this_thread::yield();
        // Each thread counts in its own element, read only after the joins, so no lock is needed.
        if (block.get()[12345] != mark) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace base
