/*
 * Looks up keywords, both spellings of grey, and near misses that must give no value, then checks
 * the size of the whole table.
 */
#include "base/text/css_colors.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace base {
namespace {

TEST(CssColors, KeywordsAndOnlyKeywordsHaveValues) {
  struct Case {
    std::string_view name;
    std::optional<uint32_t> want;
  };
  // "reds" makes sure that a keyword followed by more text does not match.
  for (const Case& c : std::initializer_list<Case>{
           {"aliceblue", 0xf0f8ff},
           {"rebeccapurple", 0x663399},
           {"grey", 0x808080},
           {"gray", 0x808080},
           {"yellowgreen", 0x9acd32},
           {"Red", std::nullopt},  // callers lower the case first
           {"transparent", std::nullopt},
           {"currentcolor", std::nullopt},
           {"", std::nullopt},
           {"reds", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CssColorRgb(c.name), c.want);
  }
  EXPECT_EQ(CssColorNames().size(), 148u);
}

}  // namespace
}  // namespace base
