#include "grille/screen/color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <set>

namespace grille::screen {
namespace {

// The plain search: every entry 16..255 in order, the first nearest kept.
int NearestBySearch(uint32_t hex) {
  int r = (hex >> 16) & 0xff, g = (hex >> 8) & 0xff, b = hex & 0xff;
  int best = 16;
  long best_distance = std::numeric_limits<long>::max();
  for (int index = 16; index < 256; ++index) {
    uint32_t p = PaletteHex(index);
    long dr = r - static_cast<int>((p >> 16) & 0xff);
    long dg = g - static_cast<int>((p >> 8) & 0xff);
    long db = b - static_cast<int>(p & 0xff);
    long distance = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    if (distance < best_distance) {
      best_distance = distance;
      best = index;
    }
  }
  return best;
}

testing::AssertionResult AgreesWithSearch(uint32_t hex) {
  int got = NearestPaletteIndex(hex), want = NearestBySearch(hex);
  if (got == want) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "colour 0x" << std::hex << hex << std::dec << ": " << got
                                     << ", the search gives " << want;
}

TEST(NearestPaletteIndex, AnswersAsTheSearchOfEveryEntry) {
  // Each channel at the cube's levels, the points halfway between two
  // levels (where ties fall) and their neighbours, in every combination.
  std::set<int> values;
  const int levels[] = {0, 95, 135, 175, 215, 255};
  for (int level : levels) {
    for (int d = -1; d <= 1; ++d) values.insert(std::clamp(level + d, 0, 255));
  }
  for (int i = 0; i + 1 < 6; ++i) {
    int half = (levels[i] + levels[i + 1]) / 2;
    for (int d = -1; d <= 2; ++d) values.insert(half + d);
  }
  for (int r : values) {
    for (int g : values) {
      for (int b : values) ASSERT_TRUE(AgreesWithSearch((r << 16) | (g << 8) | b));
    }
  }
  // Greys and near greys, where the ramp competes with the cube.
  for (int v = 0; v < 256; ++v) {
    for (int dr = -3; dr <= 3; ++dr) {
      for (int db = -3; db <= 3; ++db) {
        int r = std::clamp(v + dr, 0, 255), b = std::clamp(v + db, 0, 255);
        ASSERT_TRUE(AgreesWithSearch((r << 16) | (v << 8) | b));
      }
    }
  }
  // Palette entries themselves, and seeded random colours.
  for (int index = 0; index < 256; ++index) ASSERT_TRUE(AgreesWithSearch(PaletteHex(index)));
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  for (int i = 0; i < 200000; ++i) ASSERT_TRUE(AgreesWithSearch(random() & 0xffffff));
}

}  // namespace
}  // namespace grille::screen
