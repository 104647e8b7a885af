/*
 * Checks three compact list types and OptionalText, a string that may be absent. The lists are
 * driven through random operations next to a std::vector, which serves as the model. The other
 * tests follow where bytes live: while a ListMemoryScope is open, new buffers come from its memory
 * resource, but copies own heap memory and outlive that resource. Borrowed texts are the
 * exception, as they point at the bytes of another text.
 */
#include "vela/velaast/list.h"

#include <gtest/gtest.h>

#include <memory>
#include <memory_resource>
#include <random>
#include <string>
#include <vector>

namespace vela::velaast {
namespace {

// Random operations on a compact list and a vector side by side: every
// operation leaves the same elements in both.
template <typename List>
class CompactListTest : public testing::Test {};
using ListTypes =
    testing::Types<CompactList<std::string>, ThinList<std::string>, SmallList<std::string>>;
TYPED_TEST_SUITE(CompactListTest, ListTypes);

TYPED_TEST(CompactListTest, BehavesLikeAVectorUnderRandomOperations) {
  using List = TypeParam;
  std::mt19937 random(27);
  List list;
  std::vector<std::string> want;
  for (int step = 0; step < 4000; ++step) {
    // Up to 22 extra letters make some strings fit inside std::string itself and others allocate,
    // so both kinds get moved around.
    std::string item = "item" + std::to_string(step) + std::string(step % 23, 'x');
    // Runs from 0 to the size inclusive. The end is a valid place to insert but not to erase,
    // hence the check in case 3.
    size_t at = want.empty() ? 0 : random() % (want.size() + 1);
    switch (random() % 9) {
      case 0:
      case 1:
        list.push_back(item);
        want.push_back(item);
        break;
      case 2:
        list.insert(list.begin() + static_cast<ptrdiff_t>(at), item);
        want.insert(want.begin() + static_cast<ptrdiff_t>(at), item);
        break;
      case 3:
        if (at < want.size()) {
          list.erase(list.begin() + static_cast<ptrdiff_t>(at));
          want.erase(want.begin() + static_cast<ptrdiff_t>(at));
        }
        break;
      case 4: {
        // Erases up to three elements, cut off at the end. The range may be empty, which must
        // change nothing.
        size_t to = std::min(want.size(), at + random() % 4);
        list.erase(list.begin() + static_cast<ptrdiff_t>(at),
                   list.begin() + static_cast<ptrdiff_t>(to));
        want.erase(want.begin() + static_cast<ptrdiff_t>(at),
                   want.begin() + static_cast<ptrdiff_t>(to));
        break;
      }
      case 5:
        if (!want.empty()) {
          // An element of the list itself, appended while the list grows.
          list.push_back(list.front());
          // std::vector promises that this works even when it reallocates, so the lists must read
          // the element before they give up the old buffer.
          want.push_back(want.front());
        }
        break;
      case 6: {
        // From 0 to two more than the size, so the list may shrink, stay or grow; added elements
        // are empty strings.
        size_t n = random() % (want.size() + 3);
        list.resize(n);
        want.resize(n);
        break;
      }
      case 7: {
        std::vector<std::string> more = {item, item + "y"};
        list.insert(list.begin() + static_cast<ptrdiff_t>(at), more.begin(), more.end());
        want.insert(want.begin() + static_cast<ptrdiff_t>(at), more.begin(), more.end());
        break;
      }
      case 8:
        if (!want.empty()) {
          list.pop_back();
          want.pop_back();
        }
        break;
    }
    // Comparing after each step makes a failure name the first operation that went wrong.
    ASSERT_EQ(std::vector<std::string>(list.begin(), list.end()), want) << "step " << step;
  }
  // Taken before the move, so that the comparison below shows the move lost nothing.
  List copy = list;
  List moved = std::move(list);
  EXPECT_TRUE(list.empty());  // NOLINT: a moved-from list is empty
  EXPECT_EQ(copy, moved);
  EXPECT_EQ(sizeof(CompactList<std::string>), 16u);
  EXPECT_EQ(sizeof(ThinList<std::string>), 8u);
  EXPECT_EQ(sizeof(SmallList<std::string>), sizeof(std::string) + 8);
}

TEST(CompactList, ListsAndTextsMadeInAParseScopeUseItsMemoryAndCopiesDoNot) {
  alignas(16) unsigned char scratch[4096];
  // The null resource behind the buffer throws when asked for memory, so running out of the 4096
  // bytes fails the test instead of quietly moving to the heap.
  std::pmr::monotonic_buffer_resource scoped(scratch, sizeof(scratch),
                                             std::pmr::null_memory_resource());
  CompactList<OptionalText> copy;
  OptionalText text_copy;
  {
    // These are built before the scope opens but get their first buffers inside it. What counts is
    // the scope at the time of allocation, not at construction.
    CompactList<OptionalText> list;
    ThinList<OptionalText> thin;
    OptionalText text;
    {
      ListMemoryScope scope(&scoped);
      thin.push_back("thin");
      list.push_back("first");
      list.emplace_back(std::string(100, 'b'));
      text = "scoped text";
      // A copy made inside the scope still owns heap memory.
      copy = list;
    }
    auto inside = [&](const void* at) {
      // Tells whether an address lies in the scratch buffer, from its first byte up to but not
      // including its end.
      auto* bytes = static_cast<const unsigned char*>(at);
      return bytes >= scratch && bytes < scratch + sizeof(scratch);
    };
    EXPECT_TRUE(inside(list.data()));
    EXPECT_TRUE(inside(thin.data()));
    ThinList<OptionalText> thin_copy = thin;
    EXPECT_FALSE(inside(thin_copy.data()));
    EXPECT_EQ(*thin_copy[0], "thin");
    EXPECT_TRUE(inside((*list[1]).data()));
    EXPECT_TRUE(inside((*text).data()));
    EXPECT_FALSE(inside(copy.data()));
    // The copied elements must own their bytes too: a heap list whose texts still pointed into the
    // scratch buffer would break once that is overwritten.
    EXPECT_FALSE(inside((*copy[0]).data()));
    text_copy = text;
    EXPECT_FALSE(inside((*text_copy).data()));
    // Growing outside the scope moves the list to the heap.
    list.push_back("third");
    EXPECT_FALSE(inside(list.data()));
  }
  // The scoped memory is gone (overwritten here): the copies stand alone.
  std::fill(std::begin(scratch), std::end(scratch), 0xEE);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(*copy[0], "first");
  EXPECT_EQ(*copy[1], std::string(100, 'b'));
  EXPECT_EQ(*text_copy, "scoped text");
}

TEST(OptionalText, ReadsLikeAnOptionalString) {
  OptionalText absent;
  OptionalText empty = std::string();
  OptionalText word = "word";
  EXPECT_FALSE(absent.has_value());
  EXPECT_FALSE(absent);
  EXPECT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(*word, "word");
  // Absent and empty are different values, although both hold no characters.
  EXPECT_NE(absent, empty);
  EXPECT_EQ(word, OptionalText(std::string_view("word")));
  OptionalText copy = word;
  word = "other";
  EXPECT_EQ(*copy, "word");
  word = std::nullopt;
  EXPECT_FALSE(word.has_value());
  std::string joined;
  joined += *copy;
  EXPECT_EQ(joined, "word");
  // Presence takes no extra room: the whole object is 8 bytes, so fields of this type stay small.
  EXPECT_EQ(sizeof(OptionalText), 8u);
}

// Texts past the short form's size are kept after a size word, in a parse's
// memory as on the heap; borrowed texts share the bytes of their owner.
TEST(OptionalText, LongAndBorrowedTextsReadBack) {
  std::string long_text(20000, 'L');
  // One odd letter far into the text exposes a copy that is shifted; in a run of equal letters it
  // would go unnoticed.
  long_text[12345] = 'x';
  OptionalText heap = long_text;
  EXPECT_EQ(*heap, long_text);
  OptionalText copy = heap;
  // Replacing the original's text shows that the copy keeps long bytes of its own.
  heap = "short";
  EXPECT_EQ(*copy, long_text);
  // Declared before the texts that use it, so it is destroyed after them. With no buffer given, it
  // gets memory from the default resource and can hold the 20000 bytes.
  std::pmr::monotonic_buffer_resource scoped;
  OptionalText in_parse;
  OptionalText shared;
  {
    ListMemoryScope scope(&scoped);
    in_parse = long_text;
    shared.BorrowFrom(in_parse);
  }
  EXPECT_EQ(*in_parse, long_text);
  // Equal addresses prove that borrowing copied nothing, so in_parse must keep its bytes for as
  // long as shared is read.
  EXPECT_EQ((*shared).data(), (*in_parse).data());
  OptionalText empty_borrow;
  // The lender is a temporary, gone after this statement. An empty text still reads back as
  // present and empty.
  empty_borrow.BorrowFrom(OptionalText(""));
  EXPECT_TRUE(empty_borrow.has_value());
  EXPECT_EQ(*empty_borrow, "");
}

}  // namespace
}  // namespace vela::velaast
