/*
 * Pins down the pencil shading of a fill transition: the number, corners and timing of the
 * diagonal bands, the graphite fade, and the choice of paper and ink. Further cases cover the
 * plain colours used in place of the shading and the SVG text of the finished paint. The tests
 * build their shapes with Shaded and vary size, colours or progress. Many comparisons of
 * floating-point values are exact, so a reordered calculation can fail a test.
 */
#include "vela/v2azoraduva/velasketch/pencil_fill.h"

#include <gtest/gtest.h>

#include "vela/lib/color/color.h"
#include "vela/v2azoraduva/velasketch/sketch_internal.h"

namespace vela::velasketch {
namespace {

// The id matters to the SVG test, whose pattern id is derived from it. Progress is passed through
// unchecked, so cases can go past 1.
v2irizoz::Shape Shaded(int64_t width, int64_t height, std::string from, std::string to,
                       double progress) {
  v2irizoz::Shape s;
  s.id = "a";
  s.type = "rectangle";
  s.width = width;
  s.height = height;
  s.fill = from;
  s.stroke = "B1";
  s.sketch_fill_transition =
      v2irizoz::SketchFillTransition{.from = from, .to = to, .progress = progress};
  return s;
}

TEST(PencilFill, BandCountFollowsTheHalfPerimeter) {
  struct Case {
    int64_t width, height;
    double progress;
    size_t bands;
  };
  // With 64 bands, band i starts at progress 0.7 * i / 63 and takes 0.2 to finish. At 0.25, band
  // 22 has started (about 0.244) and band 23 waits until about 0.256, so 23 exist; by 0.9 all 64
  // do.
  for (const Case& c : std::initializer_list<Case>{
           {10, 6, 0.95, 2},     // W + H = 16: two bands of step 8
           {3, 1, 0.2, 1},       // W + H = 4: one band, complete at 0.2
           {600, 400, 0.9, 64},  // W + H = 1000: capped at 64 (125 without)
           {600, 400, 0.25, 23},
       }) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.progress);
    std::optional<PencilFill> fill =
        SamplePencilFill(Shaded(c.width, c.height, "#fff", "#000", c.progress));
    ASSERT_TRUE(fill.has_value());
    EXPECT_EQ(fill->bands.size(), c.bands);
    EXPECT_EQ(fill->paper, "#fff");
    EXPECT_EQ(fill->ink, "#000");
  }
}

TEST(PencilFill, BandCornersOfASmallSquare) {
  // W = H = 8 at 0.5: two bands of step 8; band 1 starts only at 0.7.
  std::optional<PencilFill> fill = SamplePencilFill(Shaded(8, 8, "#fff", "#000", 0.5));
  ASSERT_TRUE(fill.has_value());
  ASSERT_EQ(fill->bands.size(), 1u);
  const double h = 0.19 * 8;  // no smoothing before 0.72
  // Band 0 is centred on c = 4 and runs along x = c - y, from y = -8, one step above the square,
  // to y = min(4, 8) + 8 = 12. That puts its centre line at x = 12 and x = -8, widened by h = 1.52
  // to both sides.
  PencilBand want = {{{4 + 8 - h, -8}, {4 + 8 + h, -8}, {4 - 12 + h, 12}, {4 - 12 - h, 12}}};
  EXPECT_EQ(fill->bands[0], want);
  EXPECT_EQ(fill->graphite_opacity, 0.18);
}

TEST(PencilFill, OddBandsRunUpwardsAndPartialBandsStopShort) {
  // 64 bands at 0.25: band 22 has just started (about 3% of its length).
  std::optional<PencilFill> fill = SamplePencilFill(Shaded(600, 400, "#fff", "#000", 0.25));
  ASSERT_TRUE(fill.has_value());
  ASSERT_EQ(fill->bands.size(), 23u);
  const double step = 1000.0 / 64;
  const PencilBand& last = fill->bands[22];
  // Even band: corners 0 and 1 on the top line, 2 and 3 where drawing stands.
  const double c = 22.5 * step;
  // Here c is 351.5625 and the step 15.625, so the full band runs from -15.625 to 367.1875; at q
  // of about 0.028 it has come down only to about -4.99.
  const double top = std::max(0.0, c - 600) - step, bottom = std::min(c, 400.0) + step;
  const double q = (0.25 - 0.7 * 22 / 63) / 0.2;
  EXPECT_NEAR(q, 0.0278, 0.001);
  EXPECT_EQ(last[0].y, top);
  EXPECT_DOUBLE_EQ(last[2].y, top + (bottom - top) * q);
  // Odd band 1 is complete and runs from the bottom: its first corner is on
  // the top line (y2 = top), its second on the bottom one.
  const PencilBand& odd = fill->bands[1];
  const double c1 = 1.5 * step;
  EXPECT_EQ(odd[0].y, std::max(0.0, c1 - 600) - step);
  EXPECT_EQ(odd[1].y, std::min(c1, 400.0) + step);
  // The half width is added here, while an even band's first corner has it subtracted: running
  // upwards swaps the sides.
  EXPECT_EQ(odd[0].x, c1 - odd[0].y + (0.19 * step));
}

TEST(PencilFill, GraphiteFadesOnlyAfterSeventyTwoPercent) {
  for (double p : {0.01, 0.3, 0.5, 0.72}) {
    std::optional<PencilFill> fill = SamplePencilFill(Shaded(40, 40, "#fff", "#000", p));
    ASSERT_TRUE(fill.has_value());
    EXPECT_EQ(fill->graphite_opacity, 0.18) << p;
  }
  // Each value must lie strictly below the one before, starting from the flat 0.18, and stay above
  // zero even at 0.999.
  double previous = 0.18;
  for (double p : {0.8, 0.86, 0.95, 0.999}) {
    std::optional<PencilFill> fill = SamplePencilFill(Shaded(40, 40, "#fff", "#000", p));
    ASSERT_TRUE(fill.has_value());
    EXPECT_LT(fill->graphite_opacity, previous) << p;
    EXPECT_GT(fill->graphite_opacity, 0) << p;
    previous = fill->graphite_opacity;
  }
  // Halfway through the fade: t = 0.5, s = 0.5.
  EXPECT_DOUBLE_EQ(SamplePencilFill(Shaded(40, 40, "#fff", "#000", 0.86))->graphite_opacity, 0.09);
}

TEST(PencilFill, EndsAndReverseShading) {
  struct Case {
    std::string to;
    double progress;
    std::string paper, ink;
    bool bands;
  };
  // Progress past 1 counts as finished. A clear target is recognised in capitals too, yet returned
  // as spelled, and its progress p is read as 1 - p: at 1 no bands are left and the paper is
  // clear, while at 0 the paper is still the old colour.
  for (const Case& c : std::initializer_list<Case>{
           {"#000", 0, "#fff", "#000", false},
           {"#000", 1, "#000", "#000", false},
           {"#000", 1.5, "#000", "#000", false},
           // Towards a clear fill the shading runs backwards: the ink is the
           // old colour, at the mirrored progress.
           {"transparent", 0.25, "transparent", "#fff", true},
           {"TRANSPARENT", 1, "TRANSPARENT", "#fff", false},
           {"None", 0, "#fff", "#fff", false},
       }) {
    SCOPED_TRACE(c.to + " " + std::to_string(c.progress));
    std::optional<PencilFill> fill = SamplePencilFill(Shaded(40, 40, "#fff", c.to, c.progress));
    ASSERT_TRUE(fill.has_value());
    EXPECT_EQ(fill->paper, c.paper);
    EXPECT_EQ(fill->ink, c.ink);
    EXPECT_EQ(!fill->bands.empty(), c.bands);
  }
  // Reverse at 0.25 draws what forward shading draws at 0.75.
  EXPECT_EQ(SamplePencilFill(Shaded(40, 40, "#fff", "transparent", 0.25))->bands,
            SamplePencilFill(Shaded(40, 40, "transparent", "#fff", 0.75))->bands);
}

TEST(PencilFill, NoneWithoutTransitionOrArea) {
  // Size and colours are valid, so just the missing transition can explain the empty result.
  v2irizoz::Shape plain = Shaded(40, 40, "#fff", "#000", 0.5);
  plain.sketch_fill_transition.reset();
  EXPECT_FALSE(SamplePencilFill(plain).has_value());
  EXPECT_FALSE(SamplePencilFill(Shaded(0, 40, "#fff", "#000", 0.5)).has_value());
  EXPECT_FALSE(SamplePencilFill(Shaded(40, -1, "#fff", "#000", 0.5)).has_value());
}

TEST(PencilFill, TexturePaint) {
  auto [black, black_ok] = color::ParseRGBA("#000000");
  auto [white, white_ok] = color::ParseRGBA("#ffffff");
  ASSERT_TRUE(black_ok && white_ok);
  struct Case {
    std::string from, to;
    double progress;
    std::string want;
  };
  // The argument "fill" does not come back while a transition exists. Hex colours are blended
  // between the ends; theme codes switch from one to the other at exactly 0.5.
  for (const Case& c : std::initializer_list<Case>{
           {"#000000", "#ffffff", 0, "#000000"},
           {"#000000", "#ffffff", 1, "#ffffff"},
           {"#000000", "#ffffff", 0.25, color::InterpolateHex(black, white, 0.25)},
           {"N1", "B2", 0.49, "N1"},  // codes do not read as colours
           {"N1", "B2", 0.5, "B2"},
       }) {
    SCOPED_TRACE(c.from + " " + c.to + " " + std::to_string(c.progress));
    EXPECT_EQ(TexturePaint("fill", Shaded(40, 40, c.from, c.to, c.progress)), c.want);
  }
  v2irizoz::Shape plain = Shaded(40, 40, "#fff", "#000", 0.5);
  plain.sketch_fill_transition.reset();
  EXPECT_EQ(TexturePaint("B5", plain), "B5");
}

TEST(PencilFill, MarkdownBackground) {
  struct Case {
    bool sketch;
    std::string position;
    double progress;
    std::string want;
  };
  // The empty result needs the sketch style, a transition strictly between its ends, and a label
  // that is inside or has no position. Without the sketch style the shape's fill N1 is kept even
  // at 0.5. The remaining cases follow the switch at one half: N1 at 0.25, B2 at 0.5.
  for (const Case& c : std::initializer_list<Case>{
           {false, "", 0.5, "N1"},
           {true, "", 0.5, ""},
           {true, "INSIDE_MIDDLE_CENTER", 0.5, ""},
           {true, "OUTSIDE_TOP_CENTER", 0.5, "B2"},
           {true, "BORDER_TOP_CENTER", 0.25, "N1"},
           {true, "", 0, "N1"},
           {true, "", 1, "B2"},
       }) {
    SCOPED_TRACE(c.position + " " + std::to_string(c.progress));
    v2irizoz::Shape s = Shaded(40, 40, "N1", "B2", c.progress);
    s.label_position = c.position;
    EXPECT_EQ(MarkdownBackground(c.sketch, s), c.want);
  }
  v2irizoz::Shape plain = Shaded(40, 40, "N1", "B2", 0.5);
  plain.sketch_fill_transition.reset();
  EXPECT_EQ(MarkdownBackground(true, plain), "N1");
}

TEST(PencilFill, SvgPaintWritesOnePatternPerShadedShape) {
  v2irizoz::Shape s = Shaded(8, 8, "#fff", "#000", 0.5);
  // (3, 4) shows up as the pattern's x and y alone; the strokes stay in the shape's own frame.
  internal::PencilPaint paint = internal::PencilSVGPaint("vela-1", 3, 4, s);
  // The id of "a" is its base-32 text "ME".
  EXPECT_EQ(paint.fill, "url(#pencil-vela-1-ME)");
  EXPECT_EQ(paint.stroke, "B1");
  // The stroke path is written once and used twice: first in ink, then as graphite at 0.18. Its
  // numbers are the corners of the small square's band, such as 12 - 1.52 = 10.48.
  EXPECT_EQ(paint.definitions,
            "<defs><path id=\"pencil-vela-1-ME-strokes\" "
            "d=\"M10.48 -8L13.52 -8L-6.48 12L-9.52 12Z\" />"
            "<pattern id=\"pencil-vela-1-ME\" patternUnits=\"userSpaceOnUse\" x=\"3\" y=\"4\" "
            "width=\"8\" height=\"8\" viewBox=\"0 0 8 8\">"
            "<rect width=\"8\" height=\"8\" fill=\"#fff\" />"
            "<use fill=\"#000\" href=\"#pencil-vela-1-ME-strokes\" "
            "xlink:href=\"#pencil-vela-1-ME-strokes\" />"
            "<use class=\" fill-N1\" href=\"#pencil-vela-1-ME-strokes\" "
            "xlink:href=\"#pencil-vela-1-ME-strokes\" opacity=\"0.18\" />"
            "</pattern></defs>");
  // Without bands: the paper; without a transition: the plain paints,
  // swapped for tables and classes.
  internal::PencilPaint done =
      internal::PencilSVGPaint("vela-1", 0, 0, Shaded(8, 8, "#fff", "transparent", 1));
  // Shading towards clear at 1 is mirrored to 0, so no band exists and no pattern is written.
  EXPECT_EQ(done.definitions, "");
  EXPECT_EQ(done.fill, "transparent");
  v2irizoz::Shape table = Shaded(8, 8, "#fff", "#000", 0.5);
  table.type = "sql_table";
  table.sketch_fill_transition.reset();
  internal::PencilPaint swapped = internal::PencilSVGPaint("vela-1", 0, 0, table);
  EXPECT_EQ(swapped.fill, "B1");
  EXPECT_EQ(swapped.stroke, "#fff");
}

}  // namespace
}  // namespace vela::velasketch
