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
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].get()[0], std::byte(i));
    EXPECT_EQ(blocks[i].get()[kLargeBlockBytes - 1], std::byte(i));
  }
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(LargeBlock, ReturnedBlockServesTheNextTaker) {
  std::byte* first = TakeLargeBlock().get();  // returned at the end of the statement
  LargeBlockPtr again = TakeLargeBlock();
  EXPECT_EQ(again.get(), first);
}
#endif

TEST(LargeBlock, ThreadsTakeAndReturnAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 50; ++round) {
        LargeBlockPtr block = TakeLargeBlock();
        auto mark = static_cast<std::byte>(t * 50 + round);
        block.get()[12345] = mark;
        std::this_thread::yield();
        if (block.get()[12345] != mark) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace base
