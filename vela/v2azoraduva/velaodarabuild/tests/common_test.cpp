#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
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
  EXPECT_EQ(JoinedID("a", "", "c").View(), "ac");
  EXPECT_EQ(JoinedID(std::string(100, 'a'), "b", "cdef").View(), std::string(100, 'a') + "bcdef");
}

// A shape's subject reads as its label whatever its id: written in line for
// plain ids, and as the quoted label for ids that need escapes.
TEST(ShapeSubject, ReadsAsTheShapeLabel) {
  for (const std::string& id : std::initializer_list<std::string>{
           "shape123", "", "a b", "say \"hi\"", "back\\slash", "tab\there", "caf\xc3\xa9", "\xff",
           "~", std::string(1, '\x7f'), std::string(120, 'x')}) {
    SCOPED_TRACE(id);
    v2irizoz::Shape shape;
    shape.id = id;
    EXPECT_EQ(ShapeSubject(shape).View(), ShapeLabel(shape));
  }
}

// A reference's missing runes are its own: a copy copies them, and a copy
// of a reference without any has none.
TEST(MissingRunes, CopiesAreApart) {
  MissingRunes none = std::nullopt;
  EXPECT_FALSE(none);
  MissingRunes copy_of_none = none;
  EXPECT_FALSE(copy_of_none);
  MissingRunes some;
  some.emplace().insert(U'x');
  MissingRunes copy = some;
  copy->insert(U'y');
  EXPECT_EQ(*some, (std::set<char32_t>{U'x'}));
  EXPECT_EQ(*copy, (std::set<char32_t>{U'x', U'y'}));
  copy = none;
  EXPECT_FALSE(copy);
  MissingRunes moved = std::move(some);
  EXPECT_EQ(*moved, (std::set<char32_t>{U'x'}));
}

}  // namespace common_test
}  // namespace vela::velaodarabuild
