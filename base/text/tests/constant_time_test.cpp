/*
 * Runs the comparison over equal, differing and unequally long texts, with either side empty and
 * with a difference placed after a NUL byte.
 */
#include "base/text/constant_time.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace base {
namespace {

TEST(ConstantTimeEqual, MatchesOnlyIdenticalTexts) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  // "abab" against "ab" matches at every byte as `b` is repeated, so only the length check tells
  // them apart.
  for (const Case& c : std::initializer_list<Case>{
           {"", "", true},
           {"key", "key", true},
           {"key", "kez", false},
           {"key", "Key", false},
           {"key", "keys", false},
           {"keys", "key", false},
           {"", "k", false},
           {"k", "", false},
           {"abab", "ab", false},
           {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
       }) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(ConstantTimeEqual(c.a, c.b), c.want);
  }
}

}  // namespace
}  // namespace base
