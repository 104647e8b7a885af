/*
 * Checks that Split cuts a text at each separator, keeps empty pieces and returns views rather
 * than copies.
 */
#include "base/text/split.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace base {
namespace {

TEST(Split, KeepsEmptyPiecesLikeGo) {
  struct Case {
    std::string_view in;
    std::vector<std::string_view> want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", {""}},
           {"a", {"a"}},
           {"1:2:3", {"1", "2", "3"}},
           {":", {"", ""}},
           {":a:", {"", "a", ""}},
           {"a::b", {"a", "", "b"}},
       }) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(Split(c.in, ':'), c.want);
  }
}

TEST(Split, PiecesPointIntoTheText) {
  std::string text = "ab\ncd";
  std::vector<std::string_view> lines = Split(text, '\n');
  ASSERT_EQ(lines.size(), 2u);
  // "cd" starts at offset 3, after 'a', 'b' and the newline; comparing addresses instead of
  // contents shows that nothing was copied.
  EXPECT_EQ(lines[1].data(), text.data() + 3);
}

}  // namespace
}  // namespace base
