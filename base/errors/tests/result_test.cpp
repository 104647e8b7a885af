/*
 * Checks that TRY hands errors up and moves values out, and how value_or and MUST treat a failed
 * result.
 */
#include "base/errors/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace base {
namespace {

const Error ErrOdd = Error::New("odd");

Result<int> Half(int value) {
  if (value % 2 != 0) return ErrOdd;
  return value / 2;
}

// Quarter(8) goes from 8 to 4 to 2; Quarter(6) gets 3 from the first Half and fails in the second.
Result<int> Quarter(int value) {
  int half = TRY(Half(value));
  return TRY(Half(half));
}

Result<void> CheckEven(int value) {
  TRY(Half(value));
  return Ok();
}

Result<std::unique_ptr<std::string>> MakeText() { return std::make_unique<std::string>("x"); }

Result<size_t> MoveOnly() {
  // A unique_ptr cannot be copied, so this compiles only because TRY moves the value out.
  std::unique_ptr<std::string> text = TRY(MakeText());
  return text->size();
}

TEST(Result, TryPassesTheFirstErrorUp) {
  EXPECT_EQ(*Quarter(8), 2);
  Result<int> failed = Quarter(6);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(Is(failed.error(), ErrOdd));
  EXPECT_TRUE(CheckEven(4).ok());
  EXPECT_TRUE(Is(CheckEven(3).error(), ErrOdd));
  EXPECT_EQ(*MoveOnly(), 1u);
}

TEST(Result, ValueOrAndMust) {
  EXPECT_EQ(Half(3).value_or(-1), -1);
  EXPECT_EQ(MUST(Half(10)), 5);
  EXPECT_DEATH(MUST(Half(3)), "odd");
}

}  // namespace
}  // namespace base
