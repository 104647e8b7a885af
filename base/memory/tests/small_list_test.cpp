#include "base/memory/small_list.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace base {
namespace small_list_test {

using List = SmallList<int64_t, 3>;

std::vector<int64_t> Values(const List& list) { return {list.begin(), list.end()}; }

// Random operations against a vector doing the same, across the step from
// in place to the heap and back through copies and moves.
TEST(SmallList, AgreesWithAVector) {
  std::mt19937 random(7);
  List list;
  std::vector<int64_t> want;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    int64_t value = static_cast<int64_t>(random() % 100) - 50;
    switch (random() % 9) {
      case 0:
      case 1:
      case 2:
        list.push_back(value);
        want.push_back(value);
        break;
      case 3:
        if (!list.empty()) list.push_back(list.front());  // an element of its own
        if (!want.empty()) want.push_back(want.front());
        break;
      case 4: {
        size_t count = random() % 8;
        list.resize(count);
        want.resize(count);
        break;
      }
      case 5: {
        List copy = list;
        list = List();
        EXPECT_TRUE(list.empty());
        list = copy;
        break;
      }
      case 6: {
        List moved = std::move(list);
        list = std::move(moved);
        EXPECT_TRUE(moved.empty());  // NOLINT: moved-from lists are empty
        break;
      }
      case 7:
        if (random() % 4 == 0) {
          list.clear();
          want.clear();
        }
        break;
      default: {
        std::vector<int64_t> items(random() % 6, value);
        list.assign(items.begin(), items.end());
        want = items;
        break;
      }
    }
    ASSERT_EQ(Values(list), want);
    ASSERT_EQ(list.size(), want.size());
    ASSERT_GE(list.capacity(), list.size());
    EXPECT_TRUE(list == want);
    if (!want.empty()) {
      EXPECT_EQ(list.front(), want.front());
      EXPECT_EQ(list.back(), want.back());
      EXPECT_EQ(list[want.size() / 2], want[want.size() / 2]);
    }
  }
}

TEST(SmallList, StaysInPlaceUpToItsInlineCount) {
  List list = {1, 2, 3};
  const char* self = reinterpret_cast<const char*>(&list);
  auto inside = [&](const List& l) {
    const char* at = reinterpret_cast<const char*>(l.data());
    return at >= self && at < self + sizeof(List);
  };
  EXPECT_TRUE(inside(list));
  EXPECT_EQ(list.capacity(), 3u);
  list.push_back(4);
  EXPECT_FALSE(inside(list));
  EXPECT_EQ(list, (std::vector<int64_t>{1, 2, 3, 4}));
  // A move takes the heap block; a copy of a short list is in place.
  const int64_t* block = list.data();
  List moved = std::move(list);
  EXPECT_EQ(moved.data(), block);
  List small = {5};
  List copy = small;
  EXPECT_EQ(copy, small);
  EXPECT_NE(copy.data(), small.data());
  EXPECT_FALSE(copy == moved);
}

// The heap pointer takes the bytes of the values in place: a list is its
// two counts and the larger of its values and a pointer.
static_assert(sizeof(SmallList<int64_t, 3>) == 32);
static_assert(sizeof(SmallList<void*, 2>) == 24);
static_assert(sizeof(SmallList<int32_t, 1>) == 16);

// A list whose one value is narrower than the pointer that replaces it,
// through growing, copies, moves and shrinking back in place.
TEST(SmallList, NarrowValuesShareTheirBytesWithThePointer) {
  using Narrow = SmallList<int32_t, 1>;
  std::mt19937 random(11);
  Narrow list;
  std::vector<int32_t> want;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    auto value = static_cast<int32_t>(random() % 1000) - 500;
    switch (random() % 6) {
      case 0:
      case 1:
        list.push_back(value);
        want.push_back(value);
        break;
      case 2:
        if (!list.empty()) list.push_back(list.back());
        if (!want.empty()) want.push_back(want.back());
        break;
      case 3: {
        Narrow moved = std::move(list);
        EXPECT_TRUE(list.empty());  // NOLINT: moved-from lists are empty
        list = moved;               // a copy
        break;
      }
      case 4: {
        // Back to one value: a new list holds it in place.
        Narrow fresh;
        if (!want.empty()) {
          want.resize(1);
          fresh.push_back(want[0]);
        }
        list = std::move(fresh);
        EXPECT_EQ(list.capacity(), 1u);
        break;
      }
      default: {
        size_t count = random() % 5;
        list.resize(count);
        want.resize(count);
        break;
      }
    }
    ASSERT_EQ(std::vector<int32_t>(list.begin(), list.end()), want);
    ASSERT_GE(list.capacity(), list.size());
  }
}

}  // namespace small_list_test
}  // namespace base
