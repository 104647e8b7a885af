#include "base/memory/small_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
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

// An element that owns a heap block and counts the live ones, so that an
// element destroyed twice, never destroyed or moved without its block shows
// in the counts, the values or the sanitizer build. Copies can be set to
// throw after a number of them.
struct Counted {
  static constexpr uint32_t kAlive = 0x5eed1e55;
  static inline int live = 0;
  static inline int destroyed_twice = 0;
  static inline int copies_before_throw = -1;  // -1: never throws
  std::unique_ptr<std::string> text;
  uint32_t alive = kAlive;

  Counted() : text(std::make_unique<std::string>()) { ++live; }
  explicit Counted(std::string s) : text(std::make_unique<std::string>(std::move(s))) { ++live; }
  Counted(const Counted& other) {
    if (copies_before_throw == 0) throw std::runtime_error("copy fails");
    if (copies_before_throw > 0) --copies_before_throw;
    text = std::make_unique<std::string>(*other.text);
    ++live;
  }
  Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++live; }
  Counted& operator=(const Counted&) = delete;
  Counted& operator=(Counted&&) = delete;
  ~Counted() {
    if (alive != kAlive) ++destroyed_twice;
    alive = 0;
    --live;
  }
  std::string Value() const { return text == nullptr ? "<moved>" : *text; }
  bool operator==(const Counted& other) const { return Value() == other.Value(); }
};
static_assert(!std::is_trivially_copyable_v<Counted>);

template <size_t N>
using CountedList = SmallList<Counted, N>;

template <typename List>
std::vector<std::string> Texts(const List& list) {
  std::vector<std::string> out;
  for (const Counted& c : list) out.push_back(c.Value());
  return out;
}

// Whether the list's elements lie in the list's own bytes.
template <typename List>
bool InPlace(const List& list) {
  const auto* self = reinterpret_cast<const char*>(&list);
  const auto* at = reinterpret_cast<const char*>(list.data());
  return at >= self && at < self + sizeof(List);
}

// Seeded edits of lists of owning elements against vectors edited alike:
// pushes (of copies, of moved values and of the list's own elements, which
// growing must not lose), emplaces, reserves, resizes, assigns (of a range
// of its own too), clears, copies, copy and move assignments and moves, in
// place and past the room. Every element made is destroyed once, and a
// list with no more room than its own holds its elements in itself.
template <size_t N>
void OwningElementsAgreeWithAVector(uint32_t seed) {
  SCOPED_TRACE(::testing::Message() << "room " << N << " seed " << seed);
  std::mt19937 rng(seed);
  {
    CountedList<N> list;
    std::vector<std::string> want;
    std::vector<CountedList<N>> kept;  // copies taken along the way
    std::vector<std::vector<std::string>> kept_want;
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE(::testing::Message() << "step " << step);
      std::string s = "v" + std::to_string(step);
      const Counted* first_in_place = list.capacity() == N && !list.empty() ? &list[0] : nullptr;
      switch (rng() % 13) {
        case 0:
        case 1:
          if (rng() % 2 == 0) {
            Counted c(s);
            list.push_back(c);
          } else {
            list.push_back(Counted(s));
          }
          want.push_back(s);
          break;
        case 2:
          EXPECT_EQ(list.emplace_back(s).Value(), s);
          want.push_back(s);
          break;
        case 3:
          if (!list.empty()) {
            size_t i = rng() % list.size();
            want.push_back(want[i]);
            // One of its own, while it may grow.
            if (rng() % 2 == 0) {
              list.push_back(list[i]);
            } else {
              EXPECT_EQ(list.emplace_back(list[i]).Value(), want[i]);
            }
          }
          break;
        case 4:
          list.reserve(rng() % (3 * N + 4));
          break;
        case 5: {
          size_t count = rng() % (2 * N + 3);
          list.resize(count);
          want.resize(count);
          break;
        }
        case 6:
          kept.push_back(list);
          kept_want.push_back(want);
          break;
        case 7:
          if (!kept.empty()) {
            size_t i = rng() % kept.size();
            if (rng() % 2 == 0) {
              list = kept[i];
            } else {
              CountedList<N> moved(std::move(kept[i]));
              EXPECT_TRUE(kept[i].empty());  // NOLINT: moved-from lists are empty
              list = std::move(moved);
              kept[i] = list;
            }
            want = kept_want[i];
          }
          break;
        case 8:
          if (rng() % 4 == 0) {
            list.clear();
            want.clear();
          } else if (rng() % 4 == 0) {
            list = CountedList<N>();
            want.clear();
          }
          break;
        case 9: {
          CountedList<N> other(std::move(list));
          EXPECT_TRUE(list.empty());  // NOLINT: moved-from lists are empty
          list = std::move(other);
          break;
        }
        case 10: {
          std::vector<Counted> items;
          std::vector<std::string> texts;
          for (size_t i = rng() % (2 * N + 2); i > 0; --i) {
            items.emplace_back(s + "." + std::to_string(i));
            texts.push_back(items.back().Value());
          }
          list.assign(items.begin(), items.end());
          want = texts;
          EXPECT_TRUE(list == items);
          break;
        }
        case 11:
          if (!list.empty()) {
            // Its own elements from the second on.
            list.assign(list.begin() + 1, list.end());
            want.erase(want.begin());
          }
          break;
        default:
          list = {Counted(s), Counted(s + "'")};
          want = {s, s + "'"};
          break;
      }
      ASSERT_EQ(list.size(), want.size());
      ASSERT_EQ(list.empty(), want.empty());
      ASSERT_GE(list.capacity(), list.size());
      ASSERT_EQ(Texts(list), want);
      ASSERT_EQ(list.capacity() == N, InPlace(list));
      if (first_in_place != nullptr && list.capacity() == N && !list.empty()) {
        EXPECT_EQ(&list[0], first_in_place);  // the room never moves
      }
      if (!want.empty()) {
        ASSERT_EQ(list.front().Value(), want.front());
        ASSERT_EQ(list.back().Value(), want.back());
        ASSERT_EQ(list.data(), &list[0]);
      }
      ASSERT_EQ(Counted::destroyed_twice, 0);
    }
    for (size_t i = 0; i < kept.size(); ++i) {
      ASSERT_EQ(Texts(kept[i]), kept_want[i]);
      EXPECT_TRUE(kept[i] == CountedList<N>(kept[i]));
    }
  }
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(Counted::destroyed_twice, 0);
}

TEST(SmallList, OwningElementsAgreeWithAVector) {
  for (uint32_t seed : {1u, 56u, 2027u}) {
    OwningElementsAgreeWithAVector<1>(seed);
    OwningElementsAgreeWithAVector<3>(seed);
  }
}

// A copy that throws part way leaves nothing behind: no element made
// lives on, no block leaks (the sanitizer build), and the list copied into
// keeps what it held. Each operation fails at each of its copies in turn.
TEST(SmallList, AThrowingCopyLeavesNothingBehind) {
  using List = CountedList<2>;
  struct Case {
    const char* name;
    size_t source_size;
    void (*copy)(const List& source, List& target);
  };
  const Case cases[] = {
      {"construct in place", 2, [](const List& source, List&) { List copy(source); }},
      {"construct on the heap", 5, [](const List& source, List&) { List copy(source); }},
      {"assign in place", 2, [](const List& source, List& target) { target = source; }},
      {"assign on the heap", 5, [](const List& source, List& target) { target = source; }},
      {"assign a range", 5,
       [](const List& source, List& target) { target.assign(source.begin(), source.end()); }},
      {"push_back while growing", 2,
       [](const List& source, List& target) {
         target.push_back(source[0]);
         target.push_back(source[1]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List source;
    for (size_t i = 0; i < c.source_size; ++i) source.emplace_back("s" + std::to_string(i));
    for (int fail_at = 0; fail_at < static_cast<int>(c.source_size); ++fail_at) {
      SCOPED_TRACE(fail_at);
      List target = {Counted("t0"), Counted("t1"), Counted("t2")};  // on the heap
      std::vector<std::string> had = Texts(target);
      int live = Counted::live;
      Counted::copies_before_throw = fail_at;
      bool threw = false;
      try {
        c.copy(source, target);
      } catch (const std::runtime_error&) {
        threw = true;
      }
      Counted::copies_before_throw = -1;
      if (std::string(c.name) == "push_back while growing") {
        // The copies that were made stay; the one that failed adds nothing.
        ASSERT_TRUE(threw || fail_at >= 2);
        EXPECT_EQ(Counted::live, live + fail_at);
        EXPECT_EQ(target.size(), had.size() + static_cast<size_t>(fail_at));
        EXPECT_EQ(Texts(target)[0], had[0]);
      } else {
        ASSERT_TRUE(threw);
        EXPECT_EQ(Counted::live, live);
        EXPECT_EQ(Texts(target), had);
      }
      EXPECT_EQ(Texts(source).size(), c.source_size);
    }
  }
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(Counted::destroyed_twice, 0);
}

// Owning elements take the room of their own bytes: a list within its room
// is no larger than its two counts and the elements.
static_assert(sizeof(SmallList<Counted, 3>) == 8 + 3 * sizeof(Counted));
static_assert(sizeof(SmallList<std::string, 1>) == 8 + sizeof(std::string));

}  // namespace small_list_test
}  // namespace base
