/*
 * Checks the id helpers: a table of inputs filtered by SanitizeBindingId, then the lengths and
 * digest text that Hash and RandId return.
 */
#include "morvex/pkg/machine/ids.h"

#include <gtest/gtest.h>

namespace morvex::machine {
namespace {

TEST(SanitizeBindingId, DropsEverythingButTheAllowedCharacters) {
  struct Case {
    std::string_view in, want;
  };
  // Letters outside ASCII are dropped whole, so only the w of the fourth input stays.
  for (const Case& c : std::initializer_list<Case>{{"my handlers!", "myhandlers"},
                                                   {"new:abc-1_2.3", "newabc-1_2.3"},
                                                   {"../x/y", "..xy"},
                                                   {"żółw", "w"},
                                                   {"", ""}}) {
    EXPECT_EQ(SanitizeBindingId(c.in), c.want) << c.in;
  }
}

TEST(Hash, ShortHashOfTheEmptyTextIsTheMd5Prefix) {
  // printf '' | md5sum: d41d8cd98f00b204e9800998ecf8427e
  EXPECT_EQ(Hash("", 0), "d41d8c");
  // 32 keeps the full hex digest, while 0 above gives six characters.
  EXPECT_EQ(Hash("", 32), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(RandId(kMachineIdLength).size(), 16u);
}

}  // namespace
}  // namespace morvex::machine
