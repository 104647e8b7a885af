/*
 * Checks how many columns single code points, grapheme clusters and whole strings take up, which
 * decides where later text lands on a row.
 */
#include "grille/screen/unicode.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

namespace grille::screen {
namespace {

// Pinned to the utf8proc tables this build uses.
TEST(Unicode, RuneWidthsFollowUtf8proc) {
  // Widths can change between Unicode versions, so this comes first and tells a changed table from
  // a fault in RuneWidth.
  EXPECT_STREQ(utf8proc_unicode_version(), "15.0.0");
  struct Case {
    char32_t rune;
    int want;
  };
  for (const Case& c : std::initializer_list<Case>{{U'a', 1},
                                                   {U'\n', 0},
                                                   {U'\t', 0},
                                                   {0x7f, 0},
                                                   {0x9b, 0},
                                                   {U'\u00e9', 1},
                                                   {U'\u0301', 0},
                                                   {U'\u2500', 1},
                                                   {U'\u4e2d', 2},
                                                   {U'\uff21', 2},
                                                   {U'\U0001F600', 2},
                                                   {U'\u200d', 0}}) {
    SCOPED_TRACE(static_cast<uint32_t>(c.rune));
    EXPECT_EQ(RuneWidth(c.rune), c.want);
  }
}

TEST(Unicode, GraphemeClustersAndTheirWidths) {
  struct Case {
    std::string_view text;
    std::vector<int> widths;
  };
  // A cluster has one width, not the sum of its parts: two emoji joined by U+200D take 2 columns,
  // not 4. "\r\n" is one cluster of width 0, and a byte that is not valid UTF-8 counts as 1.
  for (const Case& c : std::initializer_list<Case>{
           {"abc", {1, 1, 1}},
           {"e\u0301x", {1, 1}},
           {"\u4e2d\u6587", {2, 2}},
           {"\r\n", {0}},
           {"\U0001F469\u200d\U0001F4BB", {2}},
           {"\u2764\ufe0f", {2}},
           {"\xff"
            "a",
            {1, 1}},
       }) {
    SCOPED_TRACE(c.text);
    std::vector<int> widths;
    ForEachGrapheme(c.text, [&](const Grapheme& g) {
      widths.push_back(g.width);
      // Returning false lets the walk go on to the next cluster.
      return false;
    });
    EXPECT_EQ(widths, c.widths);
  }
  // 1 for "a", 2 for the wide character and 1 for "e" with its accent.
  EXPECT_EQ(StringWidth("a\u4e2de\u0301"), 4);
}

}  // namespace
}  // namespace grille::screen
