/*
 * Checks the readers of SVG style values: numbers, lengths, colors, number lists, dash arrays,
 * stop opacity and keywords. Several tests run a table of inputs through a small helper that
 * flattens a result into one string, either the printed value or the error message, so accepted
 * and refused inputs share a table. Error texts are compared in full, which makes a reworded
 * message a test failure. Numeric cases sit at the edges: just past a length cap, at overflow and
 * on a rounding half.
 */
#include "vela/v2azoraduva/velasvgimport/style_value.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace vela::velasvgimport {
namespace style_value_test {

// Seventeen significant digits tell any two doubles apart, so comparing the strings compares the
// values exactly. That is why .5e-3 prints as 0.00050000000000000001 while 5 prints as plain 5.
std::string Outcome(const base::Result<double>& r) {
  if (!r.ok()) return r.error().Message();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", *r);
  return buffer;
}

TEST(SvgStyleValues, TrimsOnlySvgSpace) {
  base::Context ctx = base::Background();
  // Form feed and carriage return count as SVG space; the next line shows that vertical tab does
  // not.
  EXPECT_EQ(*TrimSvgSpace(ctx, " \t\n\f\rred \r"), "red");
  EXPECT_EQ(*TrimSvgSpace(ctx, "\vred\v"), "\vred\v");
  // The literal is split before the 7 because a hex escape takes every hex digit after it, so
  // \xA07 would be read as one escape. The bytes are a no-break space (U+00A0) and an ideographic
  // space (U+3000).
  EXPECT_EQ(TrimUnicodeSpace("\v\xC2\xA0"
                             "7\xE3\x80\x80 "),
            "7");
  EXPECT_EQ(TrimUnicodeSpace("\xC2\xA0"), "");
  auto [cancelled, cancel] = base::WithCancel(base::Background());
  // Cancelling before the call shows that even a three-byte input with nothing to trim reports the
  // cancelled context.
  cancel();
  EXPECT_FALSE(TrimSvgSpace(cancelled, "red").ok());
}

TEST(SvgStyleValues, NumbersFollowTheGrammar) {
  struct Case {
    std::string in, want;
  };
  const std::string bad = "expected a finite unitless number or px length";
  // Underflow and overflow differ: 1e-400 becomes 0 and is accepted, but 1e400 gets the same
  // message as malformed text. The last case holds a single digit in 513 bytes, so the length
  // check counts the padding before it is trimmed.
  for (const Case& c : std::initializer_list<Case>{
           {"5", "5"},
           {"-5.", "-5"},
           {".5", "0.5"},
           {"+.5e-3", "0.00050000000000000001"},
           {"1E+09", "1000000000"},
           {" 7 ", "7"},
           {"\v7\xC2\xA0", "7"},
           {"1e-400", "0"},
           {"", "empty number"},
           {"  ", "empty number"},
           {".", bad},
           {"1e", bad},
           {"1e+", bad},
           {"0x10", bad},
           {"1_000", bad},
           {"inf", bad},
           {"NaN", bad},
           {"5px", bad},
           {"1.5.5", bad},
           {"1e400", bad},
           {std::string(256, ' ') + "1" + std::string(256, ' '), "number is too long"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Outcome(ParseSvgNumber(c.in)), c.want);
  }
}

TEST(SvgStyleValues, LengthsConvertAbsoluteUnits) {
  struct Case {
    std::string_view in;
    bool units;
    std::string want;
  };
  // At 96 units to the inch, 12pt is 12 * 96 / 72 = 16 and 2pc is 2 * 16 = 32. In 1e308in the
  // number itself is finite, but times 96 it passes the largest double, so the check must follow
  // the conversion.
  for (const Case& c : std::initializer_list<Case>{
           {"1in", true, "96"},
           {"12PT", true, "16"},
           {"2pc", true, "32"},
           {"10px", true, "10"},
           {"-3", true, "-3"},
           {"5 px", true, "units must immediately follow their number"},
           {"px", true, "empty number"},
           {"50%", true, "percentages are unsupported"},
           {"5em", true, "expected a finite unitless number or px length"},
           {"5px", false, "expected a finite unitless number or px length"},
           {"1e308in", true, "absolute length must be finite"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Outcome(ParseSvgLength(c.in, c.units)), c.want);
  }
  // These go through factors of 2.54 or 25.4, which binary cannot hold exactly, hence the
  // tolerance. A q is a quarter of a millimetre, so 4q is 96 / 25.4.
  EXPECT_NEAR(*ParseSvgLength("2.54cm", true), 96, 1e-12);
  EXPECT_NEAR(*ParseSvgLength("4q", true), 3.7795275590551181, 1e-12);
  EXPECT_NEAR(*ParseSvgLength("25.4mm", true), 96, 1e-12);
}

TEST(SvgStyleValues, MathJaxExLengthsAreEightUnits) {
  struct Case {
    std::string_view in, want;
  };
  // -0.5 * 8 gives -4 and 2 * 8 gives 16. A bare ex is refused with the ex message, unlike a bare
  // px above, which is an empty number.
  for (const Case& c : std::initializer_list<Case>{
           {"-0.5ex", "-4"},
           {"2EX", "16"},
           {"ex", "expected a finite ex length"},
           {"2 ex", "units must immediately follow their number"},
           {"2em", "expected a finite ex length"},
           {"abex", "expected a finite ex length"},
           {"1e308ex", "ex length must be finite"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Outcome(ParseMathJaxExLength(c.in)), c.want);
  }
}

TEST(SvgStyleValues, UnitIntervalsIncludeBothEnds) {
  EXPECT_EQ(Outcome(ParseUnitInterval("0")), "0");
  EXPECT_EQ(Outcome(ParseUnitInterval("1")), "1");
  EXPECT_EQ(Outcome(ParseUnitInterval("1.0000001")), "must be in [0,1]");
  EXPECT_EQ(Outcome(ParseUnitInterval("-0.1")), "must be in [0,1]");
  EXPECT_EQ(Outcome(ParseUnitInterval("50%")), "percentages are unsupported");
}

TEST(SvgStyleValues, SolidColorsRoundChannelsHalfUp) {
  struct Case {
    std::string_view in;
    velaodara::Color want;
  };
  // Alpha 0.5 is 127.5 of 255 and rounds up to 128; the green of the hsl case lands on the same
  // half. In #f008 each digit is doubled, so the alpha is 0x88, or 136.
  for (const Case& c : std::initializer_list<Case>{
           {"red", {255, 0, 0, 255}},
           {" #0D32B2 ", {13, 50, 178, 255}},
           {"transparent", {0, 0, 0, 0}},
           {"rgb(0 0 0 / 0.5)", {0, 0, 0, 128}},
           {"#f008", {255, 0, 0, 136}},
           {"hsl(120 100% 25%)", {0, 128, 0, 255}},
           {"color(srgb 1 0 0)", {255, 0, 0, 255}},
       }) {
    SCOPED_TRACE(c.in);
    base::Result<velaodara::Color> got = ParseSolidColor(c.in);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_EQ(ParseSolidColor("purplish").error().Message(), "unsupported solid color");
  EXPECT_EQ(ParseSolidColor(std::string(4097, ' ')).error().Message(), "solid color is too long");
}

// The brackets show where items begin and end, and keep an empty list ("") apart from a list with
// one empty item ("[]").
std::string Split(std::string_view text, int64_t max_items = -1) {
  base::Result<std::vector<std::string_view>> r =
      SplitSvgNumberList(base::Background(), text, max_items);
  if (!r.ok()) return r.error().Message();
  std::string out;
  for (std::string_view item : *r) out += "[" + std::string(item) + "]";
  return out;
}

TEST(SvgStyleValues, NumberListsSplitAtSpaceCommaAndSign) {
  EXPECT_EQ(Split("1,2 3-4"), "[1][2][3][-4]");
  // The first minus belongs to the exponent; the second cannot, so it starts a new number.
  EXPECT_EQ(Split("1e-2-3"), "[1e-2][-3]");
  EXPECT_EQ(Split(" 1 , 2 "), "[1][2]");
  EXPECT_EQ(Split(""), "");
  EXPECT_EQ(Split(" \t"), "");
  EXPECT_EQ(Split(",1"), "empty comma-separated number");
  EXPECT_EQ(Split("1, ,2"), "empty comma-separated number");
  EXPECT_EQ(Split("1,"), "trailing comma");
  EXPECT_EQ(Split("1 2 3 4", 4), "[1][2][3][4]");
  // Four items pass under a limit of 4 and the fifth fails. The error is matched by identity, not
  // by its text.
  base::Result<std::vector<std::string_view>> over =
      SplitSvgNumberList(base::Background(), "1 2 3 4 5", 4);
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(over.error().SameAs(ErrNumberListItemLimit));
}

// The cast drops fractions, so expectations written with this helper need whole dash lengths.
std::string Dashes(std::string_view text) {
  base::Result<std::vector<double>> r = ParseDashArray(base::Background(), text);
  if (!r.ok()) return r.error().Message();
  std::string out;
  for (double d : *r) out += std::to_string(static_cast<int>(d)) + ";";
  return out;
}

TEST(SvgStyleValues, DashArraysRepeatOddListsAndRefuseMixedZeros) {
  // All zeros give an empty list rather than an error. An odd list is doubled to make dashes and
  // gaps pair up, so 5,3,2 becomes six entries, while 1in 2 is even and stays at two.
  EXPECT_EQ(Dashes("0 0"), "");
  EXPECT_EQ(Dashes("5"), "5;5;");
  EXPECT_EQ(Dashes("5,3,2"), "5;3;2;5;3;2;");
  EXPECT_EQ(Dashes("1in 2"), "96;2;");
  EXPECT_EQ(Dashes("0 5"), "mixed zero-length dash entries are unsupported");
  EXPECT_EQ(Dashes("5 -1"), "dash lengths must not be negative");
  EXPECT_EQ(Dashes(""), "expected at least one dash length");
  EXPECT_EQ(Dashes("1e308 1e308"), "dash total must be finite");
  EXPECT_EQ(Dashes("5%"), "percentages are unsupported");
}

TEST(SvgStyleValues, StopOpacityRoundsHalvesAwayFromZero) {
  // 255 * 0.5 = 127.5 becomes 128 and 1 * 0.5 = 0.5 becomes 1; rounding halves to even would turn
  // the second into 0.
  std::vector<velaodara::GradientStop> stops{{0, {1, 2, 3, 255}}, {1, {4, 5, 6, 1}}};
  std::vector<velaodara::GradientStop> half = *StopsWithOpacity(base::Background(), stops, 0.5);
  EXPECT_EQ(half[0].color, (velaodara::Color{1, 2, 3, 128}));
  EXPECT_EQ(half[1].color, (velaodara::Color{4, 5, 6, 1}));
  EXPECT_EQ(stops[0].color.a, 255);
  std::vector<velaodara::GradientStop> none = *StopsWithOpacity(base::Background(), stops, 0);
  EXPECT_EQ(none[0].color.a, 0);
  EXPECT_EQ(none[1].color.a, 0);
}

TEST(SvgStyleValues, KeywordsAndFoldedSearch) {
  EXPECT_EQ(*StyleKeyword("ROUND"), "round");
  // An accented capital is lowered too, so keyword folding reaches beyond ASCII, unlike the search
  // tested below.
  EXPECT_EQ(*StyleKeyword("\xC3\x89vidence"), "\xC3\xA9vidence");
  EXPECT_EQ(StyleKeyword(std::string(65, 'a')).error().Message(), "keyword is too long");
  EXPECT_TRUE(*ContainsAsciiEqualFold(base::Background(), "red !IMPORTANT", "!important"));
  EXPECT_FALSE(*ContainsAsciiEqualFold(base::Background(), "red", "!important"));
  EXPECT_TRUE(*ContainsAsciiEqualFold(base::Background(), "", ""));
}

}  // namespace style_value_test
}  // namespace vela::velasvgimport
