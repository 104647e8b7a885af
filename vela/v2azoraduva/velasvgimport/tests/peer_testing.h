#pragma once
// What the importer's peer tests share: the test data folder, running a peer
// program, and comparing our rendering of an import with a peer's rendering
// of the same file (pixels that differ beyond a tolerance must lie on edges).
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/testing/run_program.h"
#include "vela/v2azoraduva/r2avovur/render.h"
#include "vela/v2azoraduva/velasvgimport/import.h"

namespace vela::velasvgimport::peer_testing {

namespace vo = velaodara;
using r2avovur::Frame;

inline std::filesystem::path TestData() {
  const char* root = std::getenv("LARIMO_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / "vela/v2azoraduva/velasvgimport/tests/testdata";
}

// The peer's exit status, -1 if it did not start or a signal ended it; its
// output is dropped.
inline int RunCommand(const std::vector<std::string>& args) {
  return base::RunProgram(args, {.stderr_to = base::StderrTo::kNull}).status;
}

inline bool HaveTool(const char* name) { return RunCommand({name, "--version"}) == 0; }

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline Limits Generous() {
  return Limits{.max_bytes = 1 << 20,
                .max_decoded_raster_bytes = 0,
                .max_depth = 64,
                .max_elements = 10000,
                .max_attributes = 100000,
                .max_attribute_bytes = 1 << 22,
                .max_path_commands = 1000000,
                .max_transform_functions = 10000,
                .max_use_depth = 16,
                .max_resources = 1000};
}

// Premultiplied, so that the colour of a transparent pixel does not count.
inline std::array<int, 4> Premultiplied(const Frame& f, int x, int y) {
  const uint8_t* p = f.pixels.pix.data() + static_cast<size_t>(y) * f.pixels.stride + 4 * x;
  return {p[0] * p[3] / 255, p[1] * p[3] / 255, p[2] * p[3] / 255, p[3]};
}

inline int Diff(const std::array<int, 4>& a, const std::array<int, 4>& b) {
  int d = 0;
  for (int c = 0; c < 4; c++) d = std::max(d, std::abs(a[c] - b[c]));
  return d;
}

// Some pixel of the 3x3 neighbourhood differs by more than 5 levels.
inline bool EdgeIn(const Frame& f, int x, int y) {
  std::array<int, 4> center = Premultiplied(f, x, y);
  for (int dy = -1; dy <= 1; dy++) {
    for (int dx = -1; dx <= 1; dx++) {
      int nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= f.Width() || ny >= f.Height()) continue;
      if (Diff(center, Premultiplied(f, nx, ny)) > 5) return true;
    }
  }
  return false;
}

inline base::Result<Frame> RenderImport(const Result& imported) {
  auto wrapper = vo::NewNode();
  wrapper->SetTransform(imported.viewport_transform);
  wrapper->children.push_back(imported.root);
  auto doc = vo::NewDocument({0, 0, imported.width, imported.height}, wrapper);
  doc->assets = imported.assets;
  r2avovur::FrameOptions options = r2avovur::VisualizerOptions(*doc);
  options.scale = 1;
  options.background.reset();
  return r2avovur::Render(base::Background(), *doc, options);
}

// Pixels that differ by more than the tolerance, those of them off every
// edge of both frames, and the worst difference with its place.
struct FrameComparison {
  int differing = 0, interior = 0, worst = 0, worst_x = 0, worst_y = 0;
};

// The frames must have one size.
inline FrameComparison CompareFrames(const Frame& ours, const Frame& theirs, int tolerance) {
  FrameComparison c;
  for (int y = 0; y < ours.Height(); y++) {
    for (int x = 0; x < ours.Width(); x++) {
      int d = Diff(Premultiplied(ours, x, y), Premultiplied(theirs, x, y));
      if (d <= tolerance) continue;
      ++c.differing;
      if (d > c.worst) c.worst = d, c.worst_x = x, c.worst_y = y;
      if (!EdgeIn(ours, x, y) && !EdgeIn(theirs, x, y)) ++c.interior;
    }
  }
  return c;
}

}  // namespace vela::velasvgimport::peer_testing
