/*
 * Checks decoding, encoding, validation and repair of UTF-8 from three sides: tables of
 * hand-written byte sequences, a round trip through EncodeRune and DecodeRune for the values from
 * 0 to one past kMaxRune, and 50000 random sequences compared with utf8proc. The width is checked
 * along with the rune because ToValidUtf8 steps forward by it even after an invalid sequence.
 */
#include "base/text/utf8.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <initializer_list>
#include <random>
#include <string>

namespace base {
namespace {

TEST(Utf8, DecodeRuneReadsOneCharacterOrOneBadByte) {
  struct Case {
    std::string_view in;
    DecodedRune want;
  };
  // A non-empty invalid entry has width 1 whatever length its first byte announces, so the bytes
  // after it are decoded afresh. The NUL entry passes its length, as a bare literal would give an
  // empty view.
  for (const Case& c : std::initializer_list<Case>{
           {"", {kRuneError, 0, false}},
           {"a", {U'a', 1, true}},
           {std::string_view("\0x", 2), {0, 1, true}},
           {"\xC3\xA9!", {0xE9, 2, true}},
           {"\xE2\x86\x92", {0x2192, 3, true}},
           {"\xEF\xBF\xBD", {kRuneError, 3, true}},  // an encoded U+FFFD is valid
           {"\xF0\x9F\x98\x80", {0x1F600, 4, true}},
           {"\xF4\x8F\xBF\xBF", {0x10FFFF, 4, true}},
           {"\x80", {kRuneError, 1, false}},              // stray continuation byte
           {"\xC0\x80", {kRuneError, 1, false}},          // overlong NUL
           {"\xE0\x80\xAF", {kRuneError, 1, false}},      // overlong '/'
           {"\xED\xA0\x80", {kRuneError, 1, false}},      // surrogate half
           {"\xF4\x90\x80\x80", {kRuneError, 1, false}},  // above U+10FFFF
           {"\xE2\x86", {kRuneError, 1, false}},          // cut off
           {"\xE2(\x92", {kRuneError, 1, false}},         // bad continuation
           {"\xFF", {kRuneError, 1, false}},
       }) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(DecodeRune(c.in), c.want);
  }
}

TEST(Utf8, EveryScalarValueRoundTripsAndOthersBecomeReplacement) {
  for (char32_t rune = 0; rune <= kMaxRune + 1; ++rune) {
    std::string encoded = EncodeRune(rune);
    DecodedRune decoded = DecodeRune(encoded);
    char32_t want = ValidRune(rune) ? rune : kRuneError;
    // A surrogate half is expected to be valid here too, because what was encoded in its place is
    // a well-formed U+FFFD. ASSERT stops at the first bad value, where EXPECT could report over a
    // million failures.
    ASSERT_TRUE(decoded.valid) << std::hex << static_cast<uint32_t>(rune);
    ASSERT_EQ(decoded.rune, want) << std::hex << static_cast<uint32_t>(rune);
    ASSERT_EQ(decoded.width, encoded.size()) << std::hex << static_cast<uint32_t>(rune);
  }
  EXPECT_EQ(EncodeRune(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(EncodeRune(0x110000), "\xEF\xBF\xBD");
}

TEST(Utf8, ValidUtf8ChecksTheWholeText) {
  struct Case {
    std::string_view in;
    bool want;
  };
  // \xED\xBF\xBF has the form of a three-byte character but stands for 0xDFFF, the last surrogate
  // half, so the value makes it invalid.
  for (const Case& c : std::initializer_list<Case>{{"", true},
                                                   {"plain ascii", true},
                                                   {"h\xC3\xA9llo \xF0\x9F\x98\x80", true},
                                                   {"ends cut \xC3", false},
                                                   {"\xED\xBF\xBF", false},
                                                   {"a\xFF"
                                                    "b",
                                                    false}}) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(ValidUtf8(c.in), c.want);
  }
}

TEST(Utf8, ToValidUtf8ReplacesEachBadByte) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // The surrogate gives three replacements: \xED fails with width 1, and then each \xBF is a stray
  // continuation byte.
  for (const Case& c : std::initializer_list<Case>{
           {"", ""},
           {"h\xC3\xA9llo", "h\xC3\xA9llo"},
           {"ab\xC3", "ab\xEF\xBF\xBD"},                              // cut inside a character
           {"\xED\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
           {"a\xFF\xFE"
            "b",
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b"}}) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    std::string got = ToValidUtf8(c.in);
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(ValidUtf8(got));
  }
}

// utf8proc's decoder is an independent reference for which byte sequences
// are well-formed.
TEST(Utf8, DecodeRuneAgreesWithUtf8procOnRandomBytes) {
  std::mt19937 random(20240611);
  // Lead bytes are drawn from the interesting ranges more often than from
  // plain ASCII.
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<int> continuation(0x80, 0xBF);
  for (int i = 0; i < 50000; ++i) {
    // Setting the top bit keeps the first byte out of ASCII, so DecodeRune has to take its
    // out-of-line path.
    unsigned char bytes[4] = {static_cast<unsigned char>(any_byte(random) | 0x80)};
    // Three draws in four come from the continuation range, since uniformly random bytes would
    // seldom form a whole three- or four-byte character.
    for (int k = 1; k < 4; ++k) {
      bytes[k] =
          static_cast<unsigned char>(random() % 4 == 0 ? any_byte(random) : continuation(random));
    }
    std::string_view text(reinterpret_cast<const char*>(bytes), 4);
    DecodedRune got = DecodeRune(text);
    utf8proc_int32_t want = -1;
    utf8proc_ssize_t width =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes), 4, &want);
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    // utf8proc_iterate returns a negative error code for a malformed sequence, so the sign of
    // `width` says which outcome DecodeRune must match.
    if (width > 0) {
      ASSERT_TRUE(got.valid);
      ASSERT_EQ(got.rune, static_cast<char32_t>(want));
      ASSERT_EQ(got.width, static_cast<size_t>(width));
    } else {
      ASSERT_FALSE(got.valid);
      ASSERT_EQ(got.width, 1u);
    }
  }
}

}  // namespace
}  // namespace base
