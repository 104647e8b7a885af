/*
 * Checks that Register and Is go by address and length alone, with static arrays so that no later
 * array can take over an address still held in the process-wide table.
 */
#include "vela/internal/bundledfont/bundled_font.h"

#include <gtest/gtest.h>

#include <vector>

namespace vela::bundledfont {
namespace {

TEST(BundledFont, KnowsTheVeryArrayButNotCopiesOrSlices) {
  static const std::vector<uint8_t> font(100, 7);
  Register(font);
  std::vector<uint8_t> copy = font;
  EXPECT_TRUE(Is(font));
  EXPECT_FALSE(Is(copy));
  // The first byte matches, but 50 is not the registered length 100.
  EXPECT_FALSE(Is(std::span<const uint8_t>(font).first(50)));
  EXPECT_FALSE(Is(std::span<const uint8_t>(font).subspan(1)));
  EXPECT_FALSE(Is(std::span<const uint8_t>()));
}

TEST(BundledFont, EmptyArraysAreNeverRegistered) {
  static const std::vector<uint8_t> empty;
  Register(empty);
  EXPECT_FALSE(Is(empty));
}

}  // namespace
}  // namespace vela::bundledfont
