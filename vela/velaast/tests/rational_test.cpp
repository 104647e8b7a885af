#include "vela/velaast/rational.h"

#include <gtest/gtest.h>

namespace vela::velaast {
namespace {

TEST(Rational, ParsesNumberFormsExactly) {
  struct Case {
    std::string_view in, want;
  };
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
  for (std::string_view in : {"", "-", "1px", "1.2.3", "1/0", "0x", "0xg", "1e", "e3", ".", "1/-2",
                              "1e100000", "1 2", "0b2", "1_000"}) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(Rational::Parse(in).has_value());
  }
  EXPECT_FALSE(Rational::Parse(std::string(kMaxNumberDigits + 1, '1')).has_value());
}

TEST(Rational, ComparesAndConverts) {
  EXPECT_EQ(*Rational::Parse("0.30"), *Rational::Parse("3/10"));
  EXPECT_LT(*Rational::Parse("1/3"), *Rational::Parse("0.34"));
  EXPECT_DOUBLE_EQ(Rational::Parse("1/4")->ToDouble(), 0.25);
  EXPECT_TRUE(Rational(7).IsInteger());
  Rational copy = *Rational::Parse("2/3");
  Rational moved = std::move(copy);
  EXPECT_EQ(moved.String(), "2/3");
}

}  // namespace
}  // namespace vela::velaast
