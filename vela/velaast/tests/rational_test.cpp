/*
 * Checks that number texts become exact fractions in lowest terms, mostly by comparing printed
 * forms or Rationals, so that rounding cannot hide a difference. Fixed tables cover accepted and
 * rejected spellings. A seeded random test then writes the same value as a decimal and as a
 * fraction, which sets the parser's two paths against each other.
 */
#include "vela/velaast/rational.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vela::velaast {
namespace {

TEST(Rational, ParsesNumberFormsExactly) {
  struct Case {
    std::string_view in, want;
  };
  // Results are reduced, and a denominator of 1 is not printed: "-2.5" is -25/10 and prints as
  // -5/2, "0x10/0b10" is 16/2 and prints as 8.
  for (const Case& c : std::initializer_list<Case>{{"1", "1"},
                                                   {"-2.5", "-5/2"},
                                                   {"+.5", "1/2"},
                                                   {"1e3", "1000"},
                                                   {"1E-2", "1/100"},
                                                   {"0.1", "1/10"},
                                                   {"3/10", "3/10"},
                                                   {"6/4", "3/2"},
                                                   {"0x10", "16"},
                                                   {"0b101", "5"},
                                                   {"0o17", "15"},
                                                   {"0x10/0b10", "8"},
                                                   {"007", "7"},
                                                   {"-1/3", "-1/3"}}) {
    SCOPED_TRACE(c.in);
    std::optional<Rational> r = Rational::Parse(c.in);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->String(), c.want);
  }
}

TEST(Rational, RejectsOtherTexts) {
  // Some of these are refused for more than spelling: "1/0" has no value, "1/-2" puts a sign after
  // the slash, and "1e100000" is well formed but its exponent is too large.
  for (std::string_view in : {"", "-", "1px", "1.2.3", "1/0", "0x", "0xg", "1e", "e3", ".", "1/-2",
                              "1e100000", "1 2", "0b2", "1_000"}) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(Rational::Parse(in).has_value());
  }
  EXPECT_FALSE(Rational::Parse(std::string(kMaxNumberDigits + 1, '1')).has_value());
}

// Decimal numbers of up to 18 digits take a 64-bit path; each one must
// equal the same value written as a fraction of two integers, which is read
// through the general path.
TEST(Rational, SmallDecimalsMatchTheirFractions) {
  // A fixed seed, with remainders in place of library distributions, gives the same texts on every
  // run and platform.
  std::mt19937 random(20261217);
  for (int i = 0; i < 2000; ++i) {
    // Up to 11 whole and 9 fraction digits make 20 at most, so some texts exceed the 18 digits of
    // the 64-bit path.
    size_t whole = random() % 12;
    size_t fraction = random() % 10;
    // At least one digit is needed, since a lone exponent is not a number.
    if (whole + fraction == 0) whole = 1;
    std::string digits;
    for (size_t d = 0; d < whole + fraction; ++d) digits += static_cast<char>('0' + random() % 10);
    // The cast comes before the subtraction so that the result can be negative; the range is -25
    // to 25.
    int exponent = static_cast<int>(random() % 51) - 25;
    std::string text = digits.substr(0, whole);
    if (fraction > 0) text += "." + digits.substr(whole);
    text += "e" + std::to_string(exponent);
    // digits * 10^(exponent - fraction) as a fraction of integers.
    int shift = exponent - static_cast<int>(fraction);
    std::string ten = "1" + std::string(static_cast<size_t>(shift < 0 ? -shift : shift), '0');
    // For digits "125" with one whole digit and exponent 1, the text is "1.25e1", shift is 1 - 2 =
    // -1 and the fraction "125/10". With shift 2 it would be "12500/1", where the "/1" keeps the
    // text a fraction.
    std::string want = shift >= 0 ? digits + ten.substr(1) + "/1" : digits + "/" + ten;
    SCOPED_TRACE(text + " vs " + want);
    std::optional<Rational> got = Rational::Parse(text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *Rational::Parse(want));
  }
}

TEST(Rational, ComparesAndConverts) {
  EXPECT_EQ(*Rational::Parse("0.30"), *Rational::Parse("3/10"));
  // 1/3 is below 34/100 because 1 * 100 < 34 * 3.
  EXPECT_LT(*Rational::Parse("1/3"), *Rational::Parse("0.34"));
  EXPECT_DOUBLE_EQ(Rational::Parse("1/4")->ToDouble(), 0.25);
  EXPECT_TRUE(Rational(7).IsInteger());
  Rational in_place(5);
  // This overload writes into an existing Rational, replacing the 5, and reports success by its
  // return value.
  EXPECT_TRUE(Rational::Parse("-3/4", in_place));
  EXPECT_EQ(in_place.String(), "-3/4");
  EXPECT_FALSE(Rational::Parse("3/x", in_place));
  Rational copy = *Rational::Parse("2/3");
  Rational moved = std::move(copy);
  EXPECT_EQ(moved.String(), "2/3");
}

}  // namespace
}  // namespace vela::velaast
