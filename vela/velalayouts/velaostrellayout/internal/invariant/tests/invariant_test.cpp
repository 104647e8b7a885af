/*
 * Checks the exact message texts and that wrapped errors still match the sentinel, since callers
 * may rely on either.
 */
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"

#include <gtest/gtest.h>

#include "vela/lib/panic/panic.h"

namespace vela::invariant {
namespace {

TEST(Invariant, NewWrapsTheSentinel) {
  base::Error err = New("cycle in transaction ancestry");
  EXPECT_EQ(err.Message(), "layout invariant violated: cycle in transaction ancestry");
  EXPECT_TRUE(base::Is(err, ErrInvariantViolated));
}

TEST(Invariant, ErrorfFormatsBeforeWrapping) {
  // The numbers are filled in first and the finished text is then passed to New as a value, which
  // is why the prefix appears once.
  base::Error err = Errorf("optimality certificate failed: primal cost %d, dual value %d", 3, 4);
  EXPECT_EQ(err.Message(),
            "layout invariant violated: optimality certificate failed: primal cost 3, dual "
            "value 4");
  EXPECT_TRUE(base::Is(err, ErrInvariantViolated));
  // A percent sign inside a value is never read as a directive.
  EXPECT_EQ(Errorf("%s", "100%d").Message(), "layout invariant violated: 100%d");
}

TEST(Invariant, RaiseThrowsTheProgrammingError) {
  try {
    Raise("table column port index out of range");
    FAIL() << "no throw";
  } catch (const panic::InvariantViolation& e) {
    // The exception is built from the message alone, so this compares text where the other tests
    // match the sentinel.
    EXPECT_STREQ(e.what(), "layout invariant violated: table column port index out of range");
  }
}

}  // namespace
}  // namespace vela::invariant
