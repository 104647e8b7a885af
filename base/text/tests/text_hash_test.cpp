#include "base/text/text_hash.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace base {
namespace {

// Views, literals and strings find the same entry, and hash as the
// standard string hash does, so a table keeps one order whatever is asked.
TEST(TextHash, ViewsFindWhatStringsStored) {
  TextMap<int> table;
  table["alpha"] = 1;
  table[std::string("a\0b", 3)] = 2;
  table[""] = 3;
  std::string line = "alpha beta";
  struct Case {
    std::string_view key;
    int want;  // 0: absent
  };
  for (const Case& c : std::initializer_list<Case>{{std::string_view(line).substr(0, 5), 1},
                                                   {std::string_view("a\0b", 3), 2},
                                                   {std::string_view("a\0c", 3), 0},
                                                   {"", 3},
                                                   {"alph", 0},
                                                   {"ALPHA", 0}}) {
    SCOPED_TRACE(std::string(c.key));
    auto it = table.find(c.key);
    EXPECT_EQ(it == table.end() ? 0 : it->second, c.want);
    EXPECT_EQ(TextHash{}(c.key), std::hash<std::string>{}(std::string(c.key)));
  }
}

}  // namespace
}  // namespace base
