/*
 * Checks that Raise throws with its message unchanged and that code catching std::logic_error
 * receives it.
 */
#include "vela/lib/panic/panic.h"

#include <gtest/gtest.h>

namespace vela::panic {
namespace {

TEST(Panic, RaiseThrowsInvariantViolationWithTheMessage) {
  try {
    Raise("invalid SVG id \"a b\"");
    // Without this, a Raise that returned would pass.
    FAIL() << "Raise returned";
  } catch (const InvariantViolation& violation) {
    EXPECT_STREQ(violation.what(), "invalid SVG id \"a b\"");
  }
}

TEST(Panic, InvariantViolationIsALogicError) { EXPECT_THROW(Raise("x"), std::logic_error); }

}  // namespace
}  // namespace vela::panic
