#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"

namespace vela::velaodarabuild {
namespace common_test {  // this file's helpers; a unity batch keeps them apart

// Ids joined in line and, past the inline room, on the heap read the same
// as the concatenated texts.
TEST(JoinedID, ReadsAsItsPartsJoined) {
  const std::string long_prefix(200, 'p');  // past the inline room
  struct Case {
    std::string_view prefix, part;
    int64_t index;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"s:markdown", ":primitive:", 3, "s:markdown:primitive:3"},
           {"appendix:row:", "", 12, "appendix:row:12"},
           {"", "", 0, "0"},
           {"n", ":", -7, "n:-7"},
           {"m", ":", std::numeric_limits<int64_t>::min(), "m:-9223372036854775808"},
           {long_prefix, ":fill-pattern:", 41, long_prefix + ":fill-pattern:41"},
       }) {
    SCOPED_TRACE(c.want);
    const JoinedID id(c.prefix, c.part, c.index);
    EXPECT_EQ(id.View(), c.want);
    const JoinedID suffixed(id, ":icon");
    EXPECT_EQ(std::string_view(suffixed), c.want + ":icon");
  }
  EXPECT_EQ(JoinedID("", "").View(), "");
  EXPECT_EQ(JoinedID(std::string(103, 'a'), "b").View(), std::string(103, 'a') + "b");
  EXPECT_EQ(JoinedID(std::string(104, 'a'), "b").View(), std::string(104, 'a') + "b");
}

}  // namespace common_test
}  // namespace vela::velaodarabuild
