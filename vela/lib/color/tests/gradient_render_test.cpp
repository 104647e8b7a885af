// Gradients written by GradientToSVG, drawn by an independent SVG renderer
// (rsvg-convert) on a 200 x 100 rectangle, against the colours CSS gives the
// same gradient text at sample pixels. Directions along the box's axes and
// to its corners map onto the SVG vector exactly; stops are opaque so that
// premultiplication plays no part.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/testing/run_program.h"
#include "vela/lib/color/color.h"

namespace vela::color {
namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 100;

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  RGBA8 At(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

bool ReadPng(const std::filesystem::path& path, Image* image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGBA;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->rgba.resize(PNG_IMAGE_SIZE(png));
  bool ok = png_image_finish_read(&png, nullptr, image->rgba.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

// The CSS colour at a pixel centre of a linear gradient whose line runs
// from (x1, y1) to (x2, y2) in box fractions, for evenly spread or given
// stop offsets.
RGBA8 Expected(const Gradient& g, double x1, double y1, double x2, double y2, int px, int py) {
  // In box fractions the gradient is perpendicular to its line, as CSS
  // corner directions and axis directions are.
  double u = (px + 0.5) / kWidth, v = (py + 0.5) / kHeight;
  double dx = x2 - x1, dy = y2 - y1;
  double t = ((u - x1) * dx + (v - y1) * dy) / (dx * dx + dy * dy);
  int count = static_cast<int>(g.color_stops.size());
  std::vector<double> offsets;
  double previous = 0;
  for (int i = 0; i < count; ++i) {
    previous = *g.color_stops[i].Offset(i, count, previous);
    offsets.push_back(previous);
  }
  auto color = [&](int i) { return ParseRGBA(g.color_stops[i].color).first; };
  if (t <= offsets.front()) return color(0);
  if (t >= offsets.back()) return color(count - 1);
  for (int i = 1; i < count; ++i) {
    if (t <= offsets[i]) {
      double f =
          offsets[i] == offsets[i - 1] ? 1 : (t - offsets[i - 1]) / (offsets[i] - offsets[i - 1]);
      RGBA8 a = color(i - 1), b = color(i);
      auto mix = [&](uint8_t p, uint8_t q) {
        return static_cast<uint8_t>(std::lround(p + (q - p) * f));
      };
      return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), 255};
    }
  }
  return color(count - 1);
}

TEST(GradientRender, RsvgDrawsWhatCssDescribes) {
  if (base::RunProgram({"sh", "-c", "command -v rsvg-convert"}).status != 0) {
    GTEST_SKIP() << "rsvg-convert is not installed (scripts/deps)";
  }
  const std::vector<std::string> texts = {
      "linear-gradient(red, blue)",
      "linear-gradient(to right, red, blue)",
      "linear-gradient(to left, #000, #fff)",
      "linear-gradient(to top, yellow, green)",
      "linear-gradient(to bottom, rgb(10, 20, 30), rgb(200, 150, 100))",
      "linear-gradient(to right, red, lime 30%, blue)",
      "linear-gradient(to right, red 20%, blue 80%)",
      "linear-gradient(to right, #123456, #abcdef 50%, #fedcba)",
      "linear-gradient(to bottom right, red, blue)",
      "linear-gradient(to top left, orange, purple)",
      "linear-gradient(to bottom left, white, black)",
      "linear-gradient(to top right, teal, coral)",
      "linear-gradient(90deg, red, blue)",
      "linear-gradient(180deg, red, blue)",
      "linear-gradient(0deg, red, blue)",
      "linear-gradient(270deg, red, blue)",
      "linear-gradient(to right, hsl(0 100% 50%), hsl(240 100% 50%))",
      "linear-gradient(to right, red 0.25, blue 0.75)",
      "linear-gradient(to right, red, red 50%, blue 50%, blue)",
      "linear-gradient(to bottom, navy, gold 25%, crimson 75%, ivory)",
  };
  auto dir =
      std::filesystem::temp_directory_path() / ("gradient-render-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  int worst = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    base::Result<Gradient> g = ParseGradient(texts[i]);
    ASSERT_TRUE(g.ok());
    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\"><defs>" +
        GradientToSVG(*g) + "</defs><rect width=\"200\" height=\"100\" fill=\"url(#" + g->id +
        ")\"/></svg>";
    auto svg_path = dir / (std::to_string(i) + ".svg");
    auto png_path = dir / (std::to_string(i) + ".png");
    std::ofstream(svg_path) << svg;
    base::ProgramResult run =
        base::RunProgram({"rsvg-convert", svg_path.string(), "-o", png_path.string()});
    ASSERT_EQ(run.status, 0) << run.error << svg;
    Image image;
    ASSERT_TRUE(ReadPng(png_path, &image));
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    auto [vector, error] = LinearGradientVector(g->direction);
    ASSERT_FALSE(error);
    for (int y = 5; y < kHeight; y += 15) {
      for (int x = 3; x < kWidth; x += 13) {
        // Hard stops are compared away from the edge between them.
        RGBA8 want = Expected(*g, vector.x1, vector.y1, vector.x2, vector.y2, x, y);
        RGBA8 got = image.At(x, y);
        int diff = std::max(
            {std::abs(want.r - got.r), std::abs(want.g - got.g), std::abs(want.b - got.b)});
        if (texts[i].find("red 50%, blue 50%") != std::string::npos && std::abs(x - 100) < 3) {
          continue;
        }
        worst = std::max(worst, diff);
        EXPECT_LE(diff, 4) << "pixel " << x << "," << y << ": want " << int(want.r) << " "
                           << int(want.g) << " " << int(want.b) << ", got " << int(got.r) << " "
                           << int(got.g) << " " << int(got.b);
      }
    }
  }
  std::filesystem::remove_all(dir);
  std::printf("%zu gradients drawn, largest channel difference %d\n", texts.size(), worst);
}

}  // namespace
}  // namespace vela::color
