#include "base/memory/copy_on_write.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace base {
namespace copy_on_write_test {

using Text = CopyOnWrite<std::string>;

// Random copies, moves, assignments and writes among a few values, each
// checked against a plain string doing the same: a write through one copy
// is never seen through another.
TEST(CopyOnWrite, CopiesNeverSeeEachOthersWrites) {
  std::mt19937 random(7);
  std::array<Text, 4> values;
  std::array<std::string, 4> want;
  for (int step = 0; step < 5000; ++step) {
    SCOPED_TRACE(step);
    size_t a = random() % values.size();
    size_t b = random() % values.size();
    switch (random() % 6) {
      case 0:
        values[a] = values[b];
        want[a] = want[b];
        break;
      case 1: {
        Text moved = values[b];
        values[a] = std::move(moved);
        want[a] = want[b];
        break;
      }
      case 2:
        values[a] = Text(values[b]);
        want[a] = want[b];
        break;
      case 3: {
        // Long enough to live outside the string's own buffer.
        std::string tail = " and more text number " + std::to_string(random() % 100);
        values[a].Mutable() += tail;
        want[a] += tail;
        break;
      }
      case 4:
        values[a] = Text();
        want[a].clear();
        break;
      case 5:
        values[a] = values[a];  // self-assignment keeps the value
        break;
    }
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(*values[i], want[i]) << "value " << i;
  }
}

TEST(CopyOnWrite, CopiesShareUntilOneIsWritten) {
  Text a;
  EXPECT_EQ(*a, "");
  Text empty_copy = a;
  EXPECT_FALSE(a.SharesWith(empty_copy));  // nothing written: no block to share
  EXPECT_FALSE(a.Holds());
  EXPECT_FALSE(empty_copy.Holds());
  EXPECT_TRUE(Text("").Holds());  // a value given, even the default
  a.Mutable() = "first";
  EXPECT_TRUE(a.Holds());
  Text b = a;
  Text c = b;
  EXPECT_TRUE(a.SharesWith(b));
  EXPECT_TRUE(b.SharesWith(c));
  const std::string* before = &*a;
  EXPECT_EQ(&*b, before);  // reading never copies
  b.Mutable() = "second";
  EXPECT_FALSE(a.SharesWith(b));
  EXPECT_TRUE(a.SharesWith(c));
  EXPECT_EQ(*a, "first");
  EXPECT_EQ(*b, "second");
  EXPECT_EQ(*c, "first");
  // The only holder writes in place.
  std::string* own = &b.Mutable();
  EXPECT_EQ(&b.Mutable(), own);
  Text moved = std::move(b);
  EXPECT_EQ(*moved, "second");
  EXPECT_EQ(&*moved, own);  // a move takes the block along
}

// A borrowed copy reads its owner's very value and counts nothing: dropping
// it, or writing it (which copies first), leaves the owner the block's only
// holder, writing in place. A copy of a borrowed copy, or one assigned over
// it, counts the block and keeps it after the owner goes.
TEST(CopyOnWrite, BorrowedCopiesCountNothing) {
  EXPECT_FALSE(Text::Borrow(Text()).Borrowed());  // nothing to borrow
  auto owner = std::make_unique<Text>();
  owner->Mutable() = "owned value, long enough for the heap";
  const std::string* value = &**owner;
  {
    Text borrowed = Text::Borrow(*owner);
    EXPECT_TRUE(borrowed.Borrowed());
    EXPECT_TRUE(borrowed.SharesWith(*owner));
    EXPECT_EQ(&*borrowed, value);
    EXPECT_EQ(&owner->Mutable(), value);  // the owner still its only counted holder
    Text moved = std::move(borrowed);
    EXPECT_TRUE(moved.Borrowed());
    EXPECT_EQ(&*moved, value);
    EXPECT_EQ(&owner->Mutable(), value);
    moved.Mutable() += " and changed";
    EXPECT_FALSE(moved.Borrowed());
    EXPECT_FALSE(moved.SharesWith(*owner));
    EXPECT_EQ(**owner, "owned value, long enough for the heap");
  }
  EXPECT_EQ(&owner->Mutable(), value);  // still the only holder
  Text borrowed = Text::Borrow(*owner);
  Text counted = borrowed;
  EXPECT_FALSE(counted.Borrowed());
  Text assigned = Text::Borrow(*owner);
  assigned = *owner;  // the same block, counted now
  EXPECT_FALSE(assigned.Borrowed());
  Text self = Text::Borrow(*owner);
  const Text& same = self;
  self = same;  // assigned its own block, which it counts now
  EXPECT_FALSE(self.Borrowed());
  EXPECT_NE(&owner->Mutable(), value);  // three counted copies share it
  borrowed = Text();
  owner.reset();
  EXPECT_EQ(&*counted, value);
  EXPECT_EQ(*counted, "owned value, long enough for the heap");
  EXPECT_TRUE(assigned.SharesWith(counted));
  EXPECT_TRUE(self.SharesWith(counted));
}

// Copies of one block read, written and dropped on four threads at once
// (run under ThreadSanitizer): each thread sees only its own writes.
TEST(CopyOnWrite, CopiesOnSeveralThreads) {
  Text shared;
  shared.Mutable() = "shared value, long enough for the heap";
  std::vector<std::thread> threads;
  std::array<bool, 4> ok{};
  for (size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([&shared, &ok, t, copy = shared] {
      bool fine = true;
      for (int i = 0; i < 500; ++i) {
        Text mine = copy;
        fine = fine && *mine == "shared value, long enough for the heap";
        mine.Mutable() += std::to_string(t);
        fine = fine && mine->back() == static_cast<char>('0' + t);
        Text again = mine;
        again.Mutable().clear();
        fine = fine && !mine->empty() && again->empty();
      }
      ok[t] = fine && *copy == *shared;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < ok.size(); ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
  EXPECT_EQ(*shared, "shared value, long enough for the heap");
}

}  // namespace copy_on_write_test
}  // namespace base
