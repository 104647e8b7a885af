/*
 * Checks through Sprintf that EnglishPrinter puts commas between groups of three integer digits
 * and leaves floats, booleans, characters and strings as they are.
 */
#include "base/format/english.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(EnglishPrinter, GroupsDigitsOfIntegers) {
  EXPECT_EQ(EnglishPrinter.Sprintf("%d tx, %v, %s, %d", 1234567, -1000, "abc", uint64_t{12}),
            "1,234,567 tx, -1,000, abc, 12");
  // This value has no positive int64 counterpart, so negating it would overflow.
  EXPECT_EQ(EnglishPrinter.Sprintf("%d", int64_t{-9223372036854775807 - 1}),
            "-9,223,372,036,854,775,808");
}

TEST(EnglishPrinter, LeavesOtherValuesAlone) {
  EXPECT_EQ(EnglishPrinter.Sprintf("%v|%v|%v|%v|%v", 999, 1000, true, 'c', 1234.5),
            "999|1,000|true|c|1234.5");
  EXPECT_EQ(EnglishPrinter.Sprintf("%v", uint64_t{18446744073709551615u}),
            "18,446,744,073,709,551,615");
}

}  // namespace
}  // namespace base
