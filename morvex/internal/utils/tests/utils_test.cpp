/*
 * Pins the exact results of the small helpers, mostly with tables that pair an input with its
 * wanted output and include the edges: zero, negative, empty and oversized arguments. Random
 * identifiers and the host's address have no fixed value, so those tests check form and character
 * set instead. The log level test sets real environment variables and unsets them when done.
 */
#include "morvex/internal/utils/utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace morvex::utils {
namespace {

// Two digits come from each byte, so an odd length gains one: 5 needs 3 bytes and gives 6 digits.
// Length 0 falls back to 16.
TEST(RandId, LengthRoundsUpToWholeBytes) {
  struct Case {
    int length;
    size_t want;
  };
  for (const Case& c : std::initializer_list<Case>{{0, 16}, {16, 16}, {5, 6}, {4, 4}, {1, 2}}) {
    SCOPED_TRACE(c.length);
    std::string id = RandId(c.length);
    EXPECT_EQ(id.size(), c.want);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Two draws of 8 random bytes; an accidental match has odds of one in 2^64.
  EXPECT_NE(RandId(16), RandId(16));
}

TEST(Hash, IsThePrefixOfTheMd5Digest) {
  // printf '' | md5sum
  const std::string empty_md5 = "d41d8cd98f00b204e9800998ecf8427e";
  EXPECT_EQ(Hash("", 0), empty_md5.substr(0, 6));
  EXPECT_EQ(Hash("", 32), empty_md5);
  // A length above 32 is lowered to 32 and is not padded.
  EXPECT_EQ(Hash("", 40), empty_md5);
  // printf 'A,B' | md5sum
  EXPECT_EQ(Hash("A,B", 4), "6c30");
}

TEST(TruncateStr, CutsBytesAndMarksTheCut) {
  struct Case {
    std::string_view text;
    int limit;
    std::string_view want;
  };
  // Limit 8 leaves 5 bytes of text plus three dots, 8 in all. Limit 4 is too small for the mark,
  // so the text is cut plainly.
  for (const Case& c : std::initializer_list<Case>{{"0123456789", 10, "0123456789"},
                                                   {"0123456789", 8, "01234..."},
                                                   {"0123456789", 4, "0123"},
                                                   {"0123456789", 0, ""},
                                                   {"0123456789", -3, ""},
                                                   {"", 5, ""}}) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(TruncateStr(c.text, c.limit), c.want);
  }
}

TEST(EnvLogLevel, ReadsADecimalLevelOrGivesZero) {
  struct Case {
    const char* value;
    int64_t want;
  };
  // "4x" gives 0, not 4, because the whole value must be a number.
  for (const Case& c : std::initializer_list<Case>{
           {"3", 3}, {"abc", 0}, {"", 0}, {"-2", -2}, {"4x", 0}, {nullptr, 0}}) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    if (c.value == nullptr) {
      ::unsetenv("MORVEX_TEST_LEVEL");
    } else {
      ::setenv("MORVEX_TEST_LEVEL", c.value, 1);
    }
    EXPECT_EQ(EnvLogLevel("MORVEX_TEST_LEVEL"), c.want);
  }
  ::unsetenv("MORVEX_TEST_LEVEL");
  ::setenv("SM_LOG", "4", 1);
  // An empty name selects SM_LOG.
  EXPECT_EQ(EnvLogLevel(""), 4);
  ::unsetenv("SM_LOG");
}

TEST(Sp, DedentsTheTemplateBeforeFormatting) {
  std::string text = Sp(R"(
    first %d
      second
    third %s
)",
                        1, "x");
  EXPECT_EQ(text, "first 1\n  second\nthird x");
  // The empty middle line does not count towards the shared indentation; otherwise it would bring
  // it down to 0 and nothing would be removed.
  EXPECT_EQ(Sp("  a\n\n  b"), "a\n\nb");
}

TEST(SlicesWithout, DropsTheFirstOccurrenceOnly) {
  std::vector<std::string> list{"A", "B", "A"};
  EXPECT_EQ(SlicesWithout(list, std::string("A")), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(SlicesWithout(std::vector<std::string>{"A"}, std::string("C")),
            (std::vector<std::string>{"A"}));
  // The overload for optional lists hands an absent list back as absent, not as an empty one.
  EXPECT_FALSE(SlicesWithout(std::optional<std::vector<std::string>>(), std::string("A")));
  int a = 1, b = 2;
  std::vector<int*> pointers{&a, &b, &a};
  // Pointers are compared as pointers, not by the integers they point to.
  EXPECT_EQ(SlicesWithout(pointers, &a), (std::vector<int*>{&b, &a}));
}

TEST(SlicesFilter, KeepsWhatTheTestAccepts) {
  std::vector<int> list{5, 6, 7, 8};
  // 5 is odd but stays because its position is 0; 7 fails both conditions.
  EXPECT_EQ(
      SlicesFilter(list, [](int value, int position) { return value % 2 == 0 || position == 0; }),
      (std::vector<int>{5, 6, 8}));
}

// Holds only in builds where MORVEX_BUILD_VERSION is undefined or empty.
TEST(GetVersion, IsDevelWithoutARecordedVersion) { EXPECT_EQ(GetVersion(), "(devel)"); }

TEST(GetGlobalUnicastIp, GivesAnIpv4AddressOrTheNotFoundError) {
  // The outcome depends on the machine running the test, so both answers are accepted and each is
  // checked for its form.
  base::Result<std::string> ip = GetGlobalUnicastIp();
  if (ip.ok()) {
    EXPECT_EQ(ip->find_first_not_of("0123456789."), std::string::npos);
    EXPECT_NE(ip->substr(0, 4), "127.");
  } else {
    EXPECT_TRUE(base::Is(ip.error(), ErrNoGlobalUnicastIp));
  }
}

}  // namespace
}  // namespace morvex::utils
