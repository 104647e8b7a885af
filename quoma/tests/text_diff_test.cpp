/*
 * Checks DiffTexts and ApplyTextDiff as a pair: applying the operations found between two texts to
 * the first must give exactly the second. Fixed cases pin the operations themselves, while seeded
 * random edits, a zero time budget and a long page test the round trip.
 */
#include "quoma/text_diff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quoma {
namespace {

TEST(TextDiff, ChangedMiddleGivesOnlyItsOperations) {
  std::vector<TextDiffOp> ops = DiffTexts("abc", "axc");
  // Positions count in the old text: the deleted b is at 1, and x goes in at 2, just past it,
  // though x stands at 1 in the new text.
  std::vector<TextDiffOp> want{{.op = -1, .pos = 1, .len = 1}, {.op = 1, .pos = 2, .text = "x"}};
  EXPECT_EQ(ops, want);
  EXPECT_TRUE(DiffTexts("same", "same").empty());
  EXPECT_EQ(DiffTexts("", "new"), (std::vector<TextDiffOp>{{.op = 1, .pos = 0, .text = "new"}}));
  EXPECT_EQ(DiffTexts("old", ""), (std::vector<TextDiffOp>{{.op = -1, .pos = 0, .len = 3}}));
}

TEST(TextDiff, AstralCharactersCountTwoUnits) {
  std::vector<TextDiffOp> ops = DiffTexts("😀a😀", "😀b😀");
  // The first emoji takes units 0 and 1, so a is at 2 and the insert follows at 3. Counting UTF-8
  // bytes would give 4 and 5.
  std::vector<TextDiffOp> want{{.op = -1, .pos = 2, .len = 1}, {.op = 1, .pos = 3, .text = "b"}};
  EXPECT_EQ(ops, want);
}

std::string RandomText(std::mt19937& rng, size_t length) {
  static const char* const kPieces[] = {"a",  "b", "<p>", "</p>", "\n",
                                        "  ", "é", "😀",   "x\n",  "data"};
  std::string out;
  for (size_t i = 0; i < length; ++i) out += kPieces[rng() % std::size(kPieces)];
  return out;
}

std::string Mutate(std::mt19937& rng, std::string text) {
  int edits = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < edits; ++i) {
    // Cut at a piece boundary: find a position that is not inside a UTF-8 sequence.
    size_t at = text.empty() ? 0 : rng() % text.size();
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
      --at;
    // Removes 0 to 11 bytes, capped at the end of the text; 0 makes the edit a pure insertion.
    size_t cut = std::min(text.size() - at, static_cast<size_t>(rng() % 12));
    // Widens the cut past continuation bytes, so a multi-byte character goes whole and the text
    // stays valid UTF-8.
    while (at + cut < text.size() && (static_cast<unsigned char>(text[at + cut]) & 0xC0) == 0x80)
      ++cut;
    text = text.substr(0, at) + RandomText(rng, rng() % 4) + text.substr(at + cut);
  }
  return text;
}

TEST(TextDiff, RandomEditsRebuildExactly) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    std::string a = RandomText(rng, rng() % 400);
    std::string b = Mutate(rng, a);
    std::vector<TextDiffOp> ops = DiffTexts(a, b);
    base::Result<std::string> rebuilt = ApplyTextDiff(a, ops);
    ASSERT_TRUE(rebuilt.ok()) << "seed " << seed;
    ASSERT_EQ(*rebuilt, b) << "seed " << seed << "\nfrom: " << a << "\nto: " << b;
    // Unchanged text must be left out, not sent as an operation of 0.
    for (const TextDiffOp& op : ops) ASSERT_NE(op.op, 0);
  }
}

TEST(TextDiff, ExhaustedBudgetStillRebuildsExactly) {
  std::mt19937 rng(7);
  std::string a = RandomText(rng, 3000), b = RandomText(rng, 3000);
  // With no time to search, the diff may be coarser but must still be exact, so its size is not
  // checked.
  std::vector<TextDiffOp> ops = DiffTexts(a, b, std::chrono::nanoseconds(0));
  base::Result<std::string> rebuilt = ApplyTextDiff(a, ops);
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ(*rebuilt, b);
}

TEST(TextDiff, OneChangedLineOfALongPageIsASmallDiff) {
  std::string a, b;
  for (int i = 0; i < 2000; ++i) {
    std::string line = "<tr><td>row " + std::to_string(i) + "</td></tr>\n";
    a += line;
    b += i == 1234 ? "<tr><td>row changed</td></tr>\n" : line;
  }
  std::vector<TextDiffOp> ops = DiffTexts(a, b);
  EXPECT_LE(ops.size(), 4u);
  base::Result<std::string> rebuilt = ApplyTextDiff(a, ops);
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ(*rebuilt, b);
}

}  // namespace
}  // namespace quoma
