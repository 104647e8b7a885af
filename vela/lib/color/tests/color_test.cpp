/*
 * Exercises the colour library through its public functions, from parsing single colours to
 * writing gradients as SVG. Most tests walk a table of inputs and wanted answers, and name the
 * current row with SCOPED_TRACE so that a failure can be traced to its text. Two tests instead
 * compare the library with an independent regular expression, one over a complete set of short
 * texts and one over seeded random texts. The gradient tests follow the path from text to Gradient
 * to SVG element, including the id that ties an element to its text. The tests share no mutable
 * state, so their order does not matter.
 */
#include "vela/lib/color/color.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace vela::color {
namespace {

// For refused texts `want` is left as {}, and it is still compared, so a failed parse has to hand
// back the default colour and not a half-read one.
struct RgbaCase {
  std::string_view text;
  bool ok;
  RGBA8 want;
};

// Channels are rounded and clamped: alpha 0.5 is 127.5 and becomes 128, 25% is 63.75 and becomes
// 64, while 300 is cut to 255, -5 to 0, and `none` counts as 0. In hwb(90 60% 60%) the two shares
// add up to 120%, so the result is the grey 60/120 = 0.5, or 128. Bare numbers for saturation and
// lightness pass in the space-separated hsl form but not in the comma form.
TEST(ColorParse, SyntaxesOfCSSColor4) {
  for (const RgbaCase& c :
       std::initializer_list<RgbaCase>{{"red", true, {255, 0, 0, 255}},
                                       {"  ReBeccaPurple ", true, {0x66, 0x33, 0x99, 255}},
                                       {"transparent", true, {0, 0, 0, 0}},
                                       {"#abc", true, {0xaa, 0xbb, 0xcc, 255}},
                                       {"#abcd", true, {0xaa, 0xbb, 0xcc, 0xdd}},
                                       {"#0D32B2", true, {0x0d, 0x32, 0xb2, 255}},
                                       {"#ff000080", true, {255, 0, 0, 128}},
                                       {"rgb(0, 128, 255)", true, {0, 128, 255, 255}},
                                       {"rgba(0,0,0,0.5)", true, {0, 0, 0, 128}},
                                       {"rgb(100% 50% 0% / 25%)", true, {255, 128, 0, 64}},
                                       {"rgb(300 -5 none)", true, {255, 0, 0, 255}},
                                       {"hsl(120, 100%, 25%)", true, {0, 128, 0, 255}},
                                       {"hsl(0.5turn 100 50)", true, {0, 255, 255, 255}},
                                       {"hsla(240deg 100% 50% / .5)", true, {0, 0, 255, 128}},
                                       {"hwb(0 0% 0%)", true, {255, 0, 0, 255}},
                                       {"hwb(90 60% 60%)", true, {128, 128, 128, 255}},
                                       {"lab(100 0 0)", true, {255, 255, 255, 255}},
                                       {"lch(0% 0 0)", true, {0, 0, 0, 255}},
                                       {"oklab(1 0 0)", true, {255, 255, 255, 255}},
                                       {"oklch(62.8% 0.2577 29.23)", true, {255, 0, 0, 255}},
                                       {"color(srgb 1 0 0.5)", true, {255, 0, 128, 255}},
                                       {"color(display-p3 0 0 0 / 0.5)", true, {0, 0, 0, 128}},
                                       {"color(xyz 0.9505 1 1.089)", true, {255, 255, 255, 255}},
                                       {"", false, {}},
                                       {"N1", false, {}},
                                       {"#ab", false, {}},
                                       {"#abcde", false, {}},
                                       {"#444444444444444444444444444444", false, {}},
                                       {"#ggg", false, {}},
                                       {"rgb(1, 2)", false, {}},
                                       {"rgb(1, 2%, 3)", false, {}},
                                       {"rgb(1 2 3 4)", false, {}},
                                       {"rgb(1, 2, 3 / 1)", false, {}},
                                       {"hsl(120, 100, 25)", false, {}},
                                       {"rgb(1 2 3", false, {}},
                                       {"nosuch", false, {}},
                                       {"color(nosuch 1 1 1)", false, {}},
                                       {"rgb(1px 2 3)", false, {}},
                                       {"currentcolor", false, {}}}) {
    SCOPED_TRACE(c.text);
    auto [got, ok] = ParseRGBA(c.text);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(got, c.want);
  }
}

TEST(ColorParse, LongTextsAreRefused) {
  // The padding sits where CSS allows white space, so length is the only reason to refuse this
  // text. It is 4 + kMaxColorTextBytes + 6 bytes long, ten over the limit.
  std::string long_text = "rgb(" + std::string(kMaxColorTextBytes, ' ') + "1 2 3)";
  EXPECT_FALSE(ParseRGBA(long_text).second);
}

// The grey row matters most: with equal channels the saturation is 0 and the hue is undefined, yet
// the way back must still give 0.5 three times.
TEST(ColorParse, HslRoundTrip) {
  for (const FloatColor& c : std::initializer_list<FloatColor>{
           {1, 0, 0, 1}, {0.2, 0.4, 0.6, 1}, {0.5, 0.5, 0.5, 1}, {0.9, 0.1, 0.7, 1}}) {
    HSL hsl = RGBToHSL(c.r, c.g, c.b);
    FloatColor back = HSLToRGB(hsl.h, hsl.s, hsl.l);
    // The tolerance only leaves room for floating-point rounding. One 8-bit step is about 0.004,
    // so a conversion that went through bytes would fail here.
    EXPECT_NEAR(back.r, c.r, 1e-12);
    EXPECT_NEAR(back.g, c.g, 1e-12);
    EXPECT_NEAR(back.b, c.b, 1e-12);
  }
}

TEST(ColorNames, ListHasEveryKeyword) {
  // The 150 entries are the 148 named colours of CSS Color 4 plus `transparent` and
  // `currentcolor`. Being listed does not mean having a fixed value: ParseRGBA refuses
  // `currentcolor`.
  EXPECT_EQ(NamedColorList().size(), 150u);
  EXPECT_TRUE(IsNamedColor("lightgoldenrodyellow"));
  EXPECT_TRUE(IsNamedColor("darkslategrey"));
  // IsNamedColor expects lower case; IsNamedColorAnyCase is the lookup that folds case.
  EXPECT_FALSE(IsNamedColor("Red"));
}

TEST(ColorNames, EveryNameIsFoundInAnyCaseAndNothingElse) {
  size_t longest = 0;
  for (const std::string& name : NamedColorList()) {
    SCOPED_TRACE(name);
    longest = std::max(longest, name.size());
    std::string upper = name;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, and plain char may be signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(IsNamedColor(name));
    EXPECT_FALSE(IsNamedColor(upper));
    EXPECT_TRUE(IsNamedColorAnyCase(upper));
    // This and the next check hold because no keyword equals another one without its first letter
    // or with an "e" added. A new keyword that broke this would fail here even if the lookup were
    // right.
    EXPECT_FALSE(IsNamedColor(name.substr(1)));
    EXPECT_FALSE(IsNamedColor(name + "e"));
    EXPECT_FALSE(IsNamedColorAnyCase(name + " "));
  }
  // The constant has to equal the longest length exactly, not just bound it. That is 20 at
  // present, from "lightgoldenrodyellow".
  EXPECT_EQ(longest, kLongestColorName);
  // Near misses: proper prefixes of "red", one letter too many, a text one byte over the longest
  // name, and stray characters before or after a real name.
  for (std::string_view text :
       {"", "r", "re", "redd", "lightgoldenrodyellowx", "grey ", "#red", "red\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IsNamedColorAnyCase(text));
  }
}

TEST(ColorInterpolate, AlphaWeightsTheColour) {
  // Mixing is weighted by alpha. Halfway, alpha is 0.5, or 0x80, and the fully transparent black
  // adds nothing to the colour, so it stays white; mixing the channels without weights would give
  // a grey.
  EXPECT_EQ(InterpolateHex({0, 0, 0, 0}, {255, 255, 255, 255}, 0.5), "#ffffff80");
  // With both ends opaque the weights are equal, so each channel is 127.5, rounded to 0x80, and
  // the alpha digits are left out of the result.
  EXPECT_EQ(InterpolateHex({0, 0, 0, 255}, {255, 255, 255, 255}, 0.5), "#808080");
  EXPECT_EQ(InterpolateHex({0x12, 0x34, 0x56, 255}, {255, 255, 255, 255}, 0), "#123456");
}

TEST(ColorCodes, ThemeCodesMatchTheirPattern) {
  // Every text of up to three characters over the letters and digits that
  // codes use, checked against the pattern the codes are defined by.
  const RE2 pattern("^(N[1-7]|B[1-6]|AA[245]|AB[45])$");
  // The lower-case "n" and the space are there to catch case folding and trimming. With 15
  // characters the loop below builds 1 + 15 + 225 + 3375 = 3616 texts, of which 18 match the
  // pattern.
  const std::string alphabet = "NBAn0123456789 ";
  std::vector<std::string> texts = {""};
  for (size_t length = 0; length < 3; ++length) {
    // New texts are gathered apart from `texts`, because inserting while the range-for walks it
    // would invalidate its iterators.
    std::vector<std::string> longer;
    for (const std::string& text : texts) {
      // Only texts from the previous round are extended; extending shorter ones again would add
      // duplicates.
      if (text.size() != length) continue;
      for (char c : alphabet) longer.push_back(text + c);
    }
    texts.insert(texts.end(), longer.begin(), longer.end());
  }
  for (const std::string& text : texts) {
    EXPECT_EQ(IsThemeColor(text), RE2::FullMatch(text, pattern)) << '"' << text << '"';
  }
}

TEST(ColorCodes, ThemeCodesAreExact) {
  for (std::string_view yes : {"N7", "AB5", "B1", "AA4"}) EXPECT_TRUE(IsThemeColor(yes)) << yes;
  // "AA3" lies between the valid AA2 and AA4, so a plain range check on the digit would wrongly
  // accept it.
  for (std::string_view no : {"N8", "AA3", "b2", " N1", "N1 ", ""}) {
    EXPECT_FALSE(IsThemeColor(no)) << no;
  }
}

// Codes move to the next lower number within their letters, and B1 and AB5 stay as they are. For
// colours, #ff0000 has lightness 50% and #cc0000 has 40%, so a tenth of the full scale is taken
// off. The result is written as opaque hex even if the input had alpha, and black cannot go lower.
TEST(ColorDarken, CodesStepDownAndColoursLoseLightness) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{{"AB5", "AB5"},
                                                   {"B1", "B1"},
                                                   {"B2", "B1"},
                                                   {"N7", "N6"},
                                                   {"AA5", "AA4"},
                                                   {"#ff0000", "#cc0000"},
                                                   {"rgba(255,0,0,0.5)", "#cc0000"},
                                                   {"black", "#000000"}}) {
    SCOPED_TRACE(c.in);
    base::Result<std::string> got = Darken(c.in);
    // ASSERT rather than EXPECT, since the next line dereferences the result and needs a value
    // there.
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
  }
  base::Result<std::string> bad = Darken("no-such");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "invalid CSS color \"no-such\"");
}

// For greys the change from dark to normal is pinned only to somewhere between 0x80 and 0xa0, so
// moving the threshold within that gap goes unnoticed here.
TEST(ColorLuminance, Categories) {
  EXPECT_EQ(*LuminanceCategory("#ffffff"), "bright");
  EXPECT_EQ(*LuminanceCategory("#808080"), "dark");
  EXPECT_EQ(*LuminanceCategory("#000"), "darker");
  EXPECT_EQ(*LuminanceCategory("#a0a0a0"), "normal");
  // A reference to a gradient has no single colour to measure and is answered with "normal". A
  // theme code is an error instead.
  EXPECT_EQ(*LuminanceCategory("url('#grad-0123456789abcdef0123456789abcdef01234567')"), "normal");
  EXPECT_FALSE(LuminanceCategory("N1").ok());
}

// ValidColor is narrower than ParseRGBA: "#abcd" and "rgb(0,0,0)" parse as colours but are not
// valid here. A gradient is valid only if its stops are, which is why `nosuch` spoils one.
TEST(ColorValid, AcceptedForms) {
  struct Case {
    std::string_view text;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{{"Red", true},
                                                   {"#AbC", true},
                                                   {"#abcdef", true},
                                                   {"#abcd", false},
                                                   {"N1", false},
                                                   {"rgb(0,0,0)", false},
                                                   {"linear-gradient(red, nosuch)", false},
                                                   {"linear-gradient(red, blue)", true},
                                                   {"transparent", true}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ValidColor(c.text), c.want);
  }
}

TEST(ColorValid, NamesAndHexCodes) {
  struct Case {
    std::string_view text;
    bool want;
  };
  // Hex codes need exactly 3 or 6 digits, and nothing is trimmed, not even a final newline. One
  // literal is split in two because a hex escape would otherwise swallow the digits that follow
  // it.
  for (const Case& c : std::initializer_list<Case>{
           {"#000", true},
           {"#fff", true},
           {"#FfF", true},
           {"#09afAF", true},
           {"#123456", true},
           {"#", false},
           {"#0", false},
           {"#00", false},
           {"#00000", false},
           {"#0000000", false},
           {"#12345678", false},
           {"#ggg", false},
           {"#12345g", false},
           {"##123", false},
           {"#12 ", false},
           {" #123", false},
           {"#123\n", false},
           {"123456", false},
           {"\xef\xbc\x83"
            "123",
            false},
           {"RED", true},
           {"rEbEcCaPuRpLe", true},
           {"LightGoldenrodYellow", true},
           {"CurrentColor", true},
           {"TRANSPARENT", true},
           {"red ", false},
           {" red", false},
           {"reds", false},
           {"", false},
           {"none", false},
           {"B1", false},
           {"url('#grad-0123456789abcdef0123456789abcdef01234567')", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ValidColor(c.text), c.want);
  }
}

// Names compared after lower-casing every byte, and the hex form as a
// regular expression: the rule the checks above spell out.
bool ReferenceValidColor(std::string_view text) {
  // Static, so the pattern is compiled once and not for each of the thousands of calls from the
  // random test.
  static const re2::RE2 hex("^#(([0-9a-fA-F]{2}){3}|([0-9a-fA-F]){3})$");
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A plain scan of the list, so that this answer does not depend on the library's own name
  // lookup.
  bool named =
      std::find(NamedColorList().begin(), NamedColorList().end(), lower) != NamedColorList().end();
  return named || re2::RE2::FullMatch(text, hex);
}

TEST(ColorValid, AgreesWithThePatternOnRandomTexts) {
  // The fixed seed and the use of `%` in place of the standard distributions, whose output differs
  // between libraries, make the same texts come up on each run, so a failure can be repeated.
  std::mt19937 random(20261230);
  const std::vector<std::string>& names = NamedColorList();
  using std::string_view_literals::operator""sv;
  // The `sv` suffix keeps the bytes after the embedded NUL; building the view from a plain literal
  // would stop there.
  constexpr std::string_view kBytes = "#0123456789abcdefABCDEFgGxX -.\n\0\xc3\xa9\xff"sv;
  // Counts the valid texts, to show that the comparison is not one-sided. About 20000 / 3 texts
  // start as names and half of those stay unchanged apart from case, so roughly 3333 are valid
  // from that branch alone.
  size_t accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    switch (random() % 3) {
      case 0: {  // hex-like: "#" (mostly) and 0 to 9 characters
        if (random() % 8 != 0) text = "#";
        size_t length = random() % 10;
        for (size_t k = 0; k < length; ++k) text += kBytes[random() % kBytes.size()];
        break;
      }
      case 1: {  // a name in random case, sometimes one byte changed, added or dropped
        text = names[random() % names.size()];
        for (char& c : text) {
          if (random() % 2 == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // The position may equal the length. An insertion then appends, while the erase and
        // replace cases leave the text as it is.
        size_t at = random() % (text.size() + 1);
        switch (random() % 6) {
          case 0:
            text.insert(at, 1, kBytes[random() % kBytes.size()]);
            break;
          case 1:
            if (at < text.size()) text.erase(at, 1);
            break;
          case 2:
            if (at < text.size()) text[at] = kBytes[random() % kBytes.size()];
            break;
          default:
            break;
        }
        break;
      }
      default: {  // any bytes
        size_t length = random() % 24;
        for (size_t k = 0; k < length; ++k) text += static_cast<char>(random() % 256);
        break;
      }
    }
    // The reference knows only names and hex codes, whereas ValidColor also accepts gradients, so
    // such a text would be a false mismatch.
    if (IsGradient(text)) continue;
    bool want = ReferenceValidColor(text);
    accepted += want ? 1 : 0;
    // Stops at the first mismatch instead of reporting thousands, and PrintToString makes control
    // and non-ASCII bytes readable.
    ASSERT_EQ(ValidColor(text), want) << "text " << testing::PrintToString(text);
  }
  // Both kinds of answer are well represented.
  EXPECT_GT(accepted, 3000u);
  EXPECT_LT(accepted, 17000u);
}

// A paint fails only if some stretch of it is fully transparent, not a single point. From
// transparent to red, only the very start is invisible, so it passes; with a second transparent
// stop at 50%, the first half is invisible. A last transparent stop at 80% also fails, since its
// colour runs on to the end. A gradient that cannot be read counts as visible.
TEST(ColorVisible, TransparentStretches) {
  struct Case {
    std::string_view paint;
    bool want;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"", false},
                                   {"NONE", false},
                                   {"transparent", false},
                                   {"#0000", false},
                                   {"red", true},
                                   {"N1", true},
                                   {"linear-gradient(transparent, red)", true},
                                   {"linear-gradient(red, transparent)", true},
                                   {"linear-gradient(transparent, transparent 50%, red)", false},
                                   {"linear-gradient(red, red 50%, transparent 80%)", false},
                                   {"linear-gradient(red, nosuch)", true}}) {
    SCOPED_TRACE(c.paint);
    EXPECT_EQ(PaintVisibleThroughout(c.paint), c.want);
  }
}

TEST(ColorGradient, Parse) {
  base::Result<Gradient> radial = ParseGradient("  radial-gradient(circle, red, blue)  ");
  ASSERT_TRUE(radial.ok());
  EXPECT_EQ(radial->type, "radial");
  EXPECT_EQ(radial->direction, "circle");
  EXPECT_EQ(radial->color_stops.size(), 2u);
  // The id is made from the text without its outer spaces, so padding does not give the same
  // gradient a second id.
  EXPECT_EQ(radial->id, UniqueGradientID("radial-gradient(circle, red, blue)"));
  // Five characters of "grad-" and the 40 hex digits of a SHA-1.
  EXPECT_EQ(radial->id.size(), 45u);

  base::Result<Gradient> stops = ParseGradient("linear-gradient(rgb(0,0,0) 25%, blue)");
  ASSERT_TRUE(stops.ok());
  // Stops keep the colour and position as written, with an empty position where none was given.
  // The commas inside rgb() do not split the stop.
  EXPECT_EQ(stops->color_stops, (std::vector<ColorStop>{{"rgb(0,0,0)", "25%"}, {"blue", ""}}));

  struct Case {
    std::string_view text, error;
  };
  // The last parenthesis closes the gradient, so "red))" leaves "red)" as stop 0. With rgb( left
  // open, the later commas are still inside it, and the whole rest becomes one stop. All text
  // after the colour is taken as a single position, hence "10% 20%" in the last message.
  for (const Case& c : std::initializer_list<Case>{
           {"radial-gradient(circle)", "no color stops in gradient"},
           {"linear-gradient(45deg)", "no color stops in gradient"},
           {"linear-gradient()", "no parameters in gradient"},
           {"conic-gradient(red, blue)", "invalid gradient syntax"},
           {"linear-gradient(red))", "unbalanced color function in stop 0 \"red)\""},
           {"linear-gradient(rgb(0,0,0, blue)",
            "unbalanced color function in stop 0 \"rgb(0,0,0, blue\""},
           {"linear-gradient(red,,blue)", "invalid color stop 1 \"\""},
           {"linear-gradient(red 10% 20%, blue)",
            "color stop 0 position \"10% 20%\": must be a finite number or percentage"}}) {
    SCOPED_TRACE(c.text);
    base::Result<Gradient> got = ParseGradient(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.error);
  }
}

TEST(ColorGradient, SplitAndCanonicalPositions) {
  // A trailing comma adds no empty piece, though an empty piece between two commas is kept. Pieces
  // are not trimmed.
  EXPECT_EQ(SplitParams("red, blue,"), (std::vector<std::string>{"red", " blue"}));
  EXPECT_EQ(SplitParams("red,,blue"), (std::vector<std::string>{"red", "", "blue"}));
  EXPECT_EQ(SplitParams("rgb(1,2,3),x"), (std::vector<std::string>{"rgb(1,2,3)", "x"}));
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"50.0%", "50%"}, {"1e2%", "100%"}, {"0.50", "0.5"}, {"2000000", "2e+06"}}) {
    EXPECT_EQ(*CanonicalGradientStopPosition(c.in), c.want);
  }
  // "NaN" and "inf" are numbers to many float parsers, and 1e400 is too large for a double; these
  // must be refused along with texts that have no number or a leading space.
  for (std::string_view bad : {"", "%", "NaN", "inf", "1e400", " 5", "x%"}) {
    EXPECT_FALSE(CanonicalGradientStopPosition(bad).ok()) << bad;
  }
}

// The arguments are the stop's index, the number of stops and the previous stop's offset. Results
// are held between 0 and 1 and never fall before the previous stop, so -20% after 0.3 gives 0.3.
// Without a position the stops are spread evenly: index 1 of 3 gives 1 / (3 - 1) = 0.5.
TEST(ColorGradient, StopOffsets) {
  EXPECT_EQ(*(ColorStop{"red", "150%"}.Offset(0, 2, 0)), 1);
  EXPECT_EQ(*(ColorStop{"red", "-20%"}.Offset(1, 3, 0.3)), 0.3);
  EXPECT_EQ(*(ColorStop{"red", "-20%"}.Offset(1, 3, 0)), 0);
  EXPECT_EQ(*(ColorStop{"red", ""}.Offset(0, 1, 0)), 0);
  EXPECT_EQ(*(ColorStop{"red", ""}.Offset(1, 3, 0)), 0.5);
  EXPECT_EQ(*(ColorStop{"red", "0.25"}.Offset(1, 3, 0)), 0.25);
}

// Vectors are x1, y1, x2, y2 as fractions of the box, with y growing downwards, so "to top right"
// starts at the bottom left, {0, 1}. A vector comes back even with an error: the top-to-bottom
// default, or, for "to up left", the one given by the word that was understood.
TEST(ColorGradient, Vectors) {
  struct Case {
    std::string_view direction;
    GradientVector want;
    bool error;
  };
  for (const Case& c : std::initializer_list<Case>{{"to top right", {0, 1, 1, 0}, false},
                                                   {"to ", {0.5, 0.5, 0.5, 0.5}, false},
                                                   {"to right", {0, 0.5, 1, 0.5}, false},
                                                   {"", {0, 0, 0, 1}, false},
                                                   {"sideways", {0, 0, 0, 1}, true},
                                                   {"xdeg", {0, 0, 0, 1}, true},
                                                   {"to up left", {1, 0.5, 0, 0.5}, true}}) {
    SCOPED_TRACE(c.direction);
    auto [v, error] = LinearGradientVector(c.direction);
    EXPECT_EQ(v, c.want);
    EXPECT_EQ(static_cast<bool>(error), c.error);
  }
  auto [down, error] = LinearGradientVector("0deg");
  EXPECT_NEAR(down.y2, 1, 1e-12);
  EXPECT_NEAR(down.x2, 0.5, 1e-12);
}

TEST(ColorGradient, SvgElements) {
  // A position that was given is written in its canonical form, "50%", while a computed one has
  // two decimals, as in "0.00%". The differing formats in the wanted text are therefore intended.
  Gradient g = *ParseGradient("linear-gradient(to right, red, rgba(0,0,0,0.5) 50%, blue)");
  EXPECT_EQ(GradientToSVG(g), "<linearGradient id=\"" + g.id +
                                  "\" x1=\"0%\" y1=\"50%\" x2=\"100%\" y2=\"50%\">\n"
                                  "<stop offset=\"0.00%\" stop-color=\"red\" />\n"
                                  "<stop offset=\"50%\" stop-color=\"rgba(0,0,0,0.5)\" />\n"
                                  "<stop offset=\"100.00%\" stop-color=\"blue\" />\n"
                                  "</linearGradient>");
  Gradient angled = *ParseGradient("linear-gradient(45deg, red, blue)");
  // Only the vector is checked here. Its end is 50% + 50% x 0.7071, the sine and cosine of 45
  // degrees, which is 85.36%.
  EXPECT_NE(GradientToSVG(angled).find(R"(x1="50.00%" y1="50.00%" x2="85.36%" y2="85.36%")"),
            std::string::npos);
  Gradient plain = *ParseGradient("linear-gradient(red, blue)");
  EXPECT_NE(GradientToSVG(plain).find(R"(x1="0%" y1="0%" x2="0%" y2="100%")"), std::string::npos);
  Gradient radial = *ParseGradient("radial-gradient(ellipse, red, blue)");
  EXPECT_EQ(GradientToSVG(radial), "<radialGradient id=\"" + radial.id +
                                       "\">\n<stop offset=\"0.00%\" stop-color=\"red\" />\n"
                                       "<stop offset=\"100.00%\" stop-color=\"blue\" />\n"
                                       "</radialGradient>");
  // ParseGradient does not check that a stop is a real colour, so GradientToSVG has to escape the
  // text; a raw quote would end the attribute early.
  Gradient quoted = *ParseGradient("linear-gradient(red, \"<x>'&\")");
  EXPECT_NE(GradientToSVG(quoted).find("stop-color=\"&#34;&lt;x&gt;&#39;&amp;&#34;\""),
            std::string::npos);
  // A default Gradient has no type, so there is no element to write and the result is empty.
  EXPECT_EQ(GradientToSVG(Gradient{}), "");
}

TEST(ColorGradient, IdIsTheSha1OfTheText) {
  // The digits are the well-known SHA-1 test value for "abc", so the check does not rely on the
  // library's own hashing.
  EXPECT_EQ(UniqueGradientID("abc"), "grad-a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace vela::color
