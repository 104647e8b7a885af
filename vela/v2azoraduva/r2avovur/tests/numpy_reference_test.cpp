// Differential test against a numpy reference (tests/raster_reference.py)
// of the gradient, box-blur, blend and luminance formulas, on seeded random
// input: every byte must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/testing/run_program.h"
#include "vela/v2azoraduva/r2avovur/effects.h"
#include "vela/v2azoraduva/r2avovur/filters.h"
#include "vela/v2azoraduva/r2avovur/render.h"

namespace vela::r2avovur {
namespace {

using namespace velaodara;

// Writes each byte as a decimal number followed by a space, so {1, 2} gives "1 2 ". std::to_string
// promotes the byte to int, which prints digits where streaming a uint8_t would print a character.
// No newline is added; the callers end each line themselves.
std::string NpBytes(const std::vector<uint8_t>& v) {
  std::string out;
  for (uint8_t b : v) out += std::to_string(b) + " ";
  return out;
}

// Reads integers until extraction fails, so an empty line gives an empty vector and a stray word
// cuts the list short. Either shows up later as a mismatch, because whole vectors are compared.
std::vector<int> NpParse(const std::string& line) {
  std::vector<int> out;
  std::istringstream in(line);
  int v;
  while (in >> v) out.push_back(v);
  return out;
}

// Makes premultiplied RGBA pixels: no colour channel exceeds its pixel's alpha.
std::vector<uint8_t> NpRandomLayer(std::mt19937& rng, size_t pixels) {
  std::vector<uint8_t> v(4 * pixels);
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 5);
  for (size_t i = 0; i < pixels; i++) {
    int kind = pick(rng);
    // Of the six kinds, 0 is transparent, 1 and 2 are opaque and the other three draw a random
    // alpha, so both extremes turn up often.
    int a = kind == 0 ? 0 : kind < 3 ? 255 : byte(rng);
    // The modulus keeps the channel within 0..a: with a = 100, a draw of 230 becomes 230 % 101 =
    // 28. Transparent pixels get zero colour without using up a draw.
    for (int k = 0; k < 3; k++) v[4 * i + k] = static_cast<uint8_t>(a ? byte(rng) % (a + 1) : 0);
    v[4 * i + 3] = static_cast<uint8_t>(a);
  }
  return v;
}

// Each round appends four cases to input and their results to ours in the same order: blend,
// luminance, box, gradient. The script runs once after the loop, and its output lines are matched
// to ours by position, so a new case must be added to both and to kKinds.
TEST(NumpyReference, GradientBoxBlurBlendAndLuminanceAgreeByteForByte) {
  const char* root = std::getenv("LARIMO_SOURCE_DIR");
  std::filesystem::path script = std::filesystem::path(root ? root : ".") /
                                 "vela/v2azoraduva/r2avovur/tests/raster_reference.py";
  ASSERT_TRUE(std::filesystem::exists(script)) << script;
  // The seed is fixed, so a failing case number names the same data on each run. Adding or
  // removing a draw changes the cases after it.
  std::mt19937 rng(1217);
  std::string input;
  std::vector<std::vector<uint8_t>> ours;
  const base::Context ctx = base::Background();

  for (int round = 0; round < 24; round++) {
    // Blend: every mode, opacities at 1 and below.
    int w = 1 + static_cast<int>(rng() % 90), h = 1 + static_cast<int>(rng() % 4);
    // Twenty-four rounds take the mode through 0 to 5 four times.
    uint8_t mode = static_cast<uint8_t>(round % 6);
    double opacity = round % 3 == 0 ? 1 : std::uniform_real_distribution<double>(0, 1)(rng);
    RgbaBitmap layer = NewRgbaBitmap({{0, 0}, {w, h}}), target = layer;
    layer.pix = NpRandomLayer(rng, static_cast<size_t>(w * h));
    target.pix = NpRandomLayer(rng, static_cast<size_t>(w * h));
    if (round % 2) layer.pix[3] = target.pix[3] = 255;  // opaque prefixes
    char head[160];                                     // room for every field at its widest
    // Seventeen significant digits carry a double through text unchanged, so the reference
    // computes with the very same opacity.
    std::snprintf(head, sizeof head, "blend %d %.17g\n", mode, opacity);
    // Both layers must be written out before CompositeLayer runs, since it overwrites target with
    // the result.
    input += head + NpBytes(layer.pix) + "\n" + NpBytes(target.pix) + "\n";
    ASSERT_TRUE(CompositeLayer(ctx, ViewOf(target), ViewOf(layer), mode, opacity).ok());
    ours.push_back(target.pix);

    // Luminance mask.
    RgbaBitmap masked = NewRgbaBitmap({{0, 0}, {w, h}}), mask = masked;
    masked.pix = NpRandomLayer(rng, static_cast<size_t>(w * h));
    mask.pix = NpRandomLayer(rng, static_cast<size_t>(w * h));
    // Written first for the same reason: masked is changed in place.
    input += "luma\n" + NpBytes(masked.pix) + "\n" + NpBytes(mask.pix) + "\n";
    ASSERT_TRUE(MultiplyLayerByRGBALuminance(ctx, ViewOf(masked), ViewOf(mask)).ok());
    ours.push_back(masked.pix);

    // One box pass along either axis.
    int r = 1 + static_cast<int>(rng() % 9);
    int axis = round % 2;
    RgbaBitmap src = NewRgbaBitmap({{0, 0}, {w, h + 3}});
    src.pix = NpRandomLayer(rng, static_cast<size_t>(w * (h + 3)));
    // The output grows by r at both ends of the blurred axis, where the box still touches source
    // pixels. With axis 1, h = 4 and r = 2 the rows run from -2 to 9: 11 rows for 7 source rows.
    PixelRect out_rect =
        axis ? PixelRect{{0, -r}, {w, h + 3 + r}} : PixelRect{{-r, 0}, {w + r, h + 3}};
    RgbaBitmap blurred = NewRgbaBitmap(out_rect);
    input += "box " + std::to_string(axis) + " " + std::to_string(r) + " " + std::to_string(w) +
             " " + std::to_string(h + 3) + "\n" + NpBytes(src.pix) + "\n";
    ASSERT_TRUE(
        BoxBlurRGBA(ctx, blurred, src, axis ? BlurAxis::kVertical : BlurAxis::kHorizontal, r).ok());
    ours.push_back(blurred.pix);

    // A user-space linear gradient over the whole frame with opaque stops.
    int gw = 20 + static_cast<int>(rng() % 40), gh = 10 + static_cast<int>(rng() % 30);
    std::uniform_real_distribution<double> coord(-20, 60);
    // The ends may fall outside the frame on any side, so pixels before, between and beyond them
    // are compared.
    double x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
    if (round % 4 == 1) y2 = y1;  // horizontal axis
    if (round % 4 == 2) x2 = x1;  // vertical axis
    int spread = round % 3;
    std::vector<GradientStop> stops;
    int k = 2 + static_cast<int>(rng() % 4);
    std::vector<double> offsets;
    for (int j = 0; j < k; j++)
      offsets.push_back(std::uniform_real_distribution<double>(0, 1)(rng));
    // Ascending offsets reach both sides, so neither has to repair the order of the stops.
    std::sort(offsets.begin(), offsets.end());
    // The line is left open here: the loop below appends the k stops to it, and the newline comes
    // after them.
    std::snprintf(head, sizeof head, "grad %d %.17g %.17g %.17g %.17g %d %d %d", spread, x1, y1, x2,
                  y2, gw, gh, k);
    input += head;
    for (double off : offsets) {
      // Braced initialisers are evaluated left to right, so the three draws go to r, g and b in a
      // fixed order.
      Color c{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
              255};
      stops.push_back({off, c});
      char stop[80];
      std::snprintf(stop, sizeof stop, " %.17g %d %d %d 255", off, c.r, c.g, c.b);
      input += stop;
    }
    input += "\n";
    auto doc = NewDocument(
        {0, 0, double(gw), double(gh)},
        NewNode(Rect{.box = {0, 0, double(gw), double(gh)},
                     .fill = LinearGradient{.start = {x1, y1},
                                            .end = {x2, y2},
                                            .stops = stops,
                                            .units = PaintUnits::kUnitsUserSpaceOnUse,
                                            .spread = static_cast<SpreadMethod>(spread)}}));
    FrameOptions o = VisualizerOptions(*doc);
    // Without a background the frame's bytes come from the rectangle's paint alone.
    o.background.reset();
    base::Result<Frame> frame = Render(ctx, *doc, o);
    ASSERT_TRUE(frame.ok()) << frame.error().Message();
    ours.push_back(frame->pixels.pix);
  }

  base::ProgramResult run =
      base::RunProgram({"/usr/bin/python3", script.string()}, {.input = input});
  ASSERT_EQ(run.status, 0) << "python3 with numpy failed " << run.error;
  const std::string& text = run.out;
  std::istringstream lines(text);
  std::string line;
  static const char* kKinds[] = {"blend", "luminance", "box pass", "gradient"};
  for (size_t i = 0; i < ours.size(); i++) {
    ASSERT_TRUE(std::getline(lines, line)) << "missing reference line " << i;
    std::vector<int> want = NpParse(line);
    // Widened to int to match the parsed line and to print as numbers on failure.
    std::vector<int> got(ours[i].begin(), ours[i].end());
    // Result 6, for example, is reported as "box pass case 1": 6 % 4 = 2 and 6 / 4 = 1.
    ASSERT_EQ(got, want) << kKinds[i % 4] << " case " << i / 4;
  }
}

}  // namespace
}  // namespace vela::r2avovur
