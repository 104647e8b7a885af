// Boards drawn through the scene builder and the raster renderer against the
// same boards drawn by the SVG renderer and rasterised by rsvg-convert: the
// two may differ by more than 5 levels only on edges, and on under 3% of
// the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/format/format.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "base/text/base64.h"
#include "vela/lib/imageasset/imageasset.h"
#include "vela/v2azoraduva/internal/patternassets/patternassets.h"
#include "vela/v2azoraduva/r2avovur/render.h"
#include "vela/v2azoraduva/r2avovur/tests/frame_testing.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"
#include "vela/v2azoraduva/velaodarabuild/build.h"
#include "vela/v2azoraduva/velaodarabuild/tests/peer_boards.h"
#include "vela/v2azoraduva/velasvg/render.h"

namespace vela::velaodarabuild {
namespace {

using r2avovur::frame_testing::OnEdge;
using r2avovur::frame_testing::PeerFontEnvironment;
using r2avovur::frame_testing::PixelBytes;
using r2avovur::frame_testing::PixelDiff;
using testing::Board;
using testing::Line;
using testing::PeerAssets;
using testing::PeerBoard;
using testing::PeerBoards;
using testing::Rectangle;

// The peer boards for the hand-drawn style. The SVG lays the streak tile in
// each overlay's own frame (translated to the shape's corner, or to its
// centre for ellipses), the scene in scene coordinates, so the streaks agree
// where that point sits on the 100-unit tile grid: every shape moves right
// and down onto it. The person's head is an open outline: the scene draws it
// as an open hand-drawn line, the SVG fills the roughened path, so the board
// of the person kinds is left out.
std::vector<PeerBoard> SketchPeerBoards() {
  std::vector<PeerBoard> boards;
  for (PeerBoard& peer : PeerBoards()) {
    if (peer.name == "kinds2") continue;
    if (peer.board.shapes) {
      for (v2irizoz::Shape& shape : *peer.board.shapes) {
        const bool ellipse = shape.type == "oval" || shape.type == "circle";
        const int64_t dx = ellipse ? shape.width / 2 : 0, dy = ellipse ? shape.height / 2 : 0;
        shape.pos.x = (shape.pos.x + dx + 99) / 100 * 100 - dx;
        shape.pos.y = (shape.pos.y + dy + 99) / 100 * 100 - dy;
      }
    }
    boards.push_back(std::move(peer));
  }
  return boards;
}

// How far apart the two outputs may draw an outline in the hand-drawn
// style, in pixels. The scene flattens curved outlines within a point budget
// and the SVG fills its own roughened curve, so the two edges of one fill may
// part by a few pixels; everything that sits within this distance of an
// outline, a stroke or text of either output counts as edge.
constexpr int kSketchOutlineTolerance = 3;

// Both renderings of one board, and for the hand-drawn style the same two
// without their streak overlays: those show only outlines, strokes, fills
// and text, the edges the outline tolerance applies to.
struct PeerFrames {
  r2avovur::Frame ours, theirs;
  std::optional<r2avovur::Frame> ours_plain, theirs_plain;
};

// Leaves out every streak overlay of the scene below `node` whose node ID
// starts with `prefix`.
void DropStreakOverlays(const NodePtr& node, std::string_view prefix = "") {
  velaodara::NodeList& children = node->children;
  children.erase(std::remove_if(children.begin(), children.end(),
                                [prefix](const NodePtr& child) {
                                  return child->id.starts_with(prefix) &&
                                         std::ranges::find(child->Classes(),
                                                           "sketch-streak-overlay") !=
                                             child->Classes().end();
                                }),
                 children.end());
  for (const NodePtr& child : node->children) DropStreakOverlays(child, prefix);
}

// Takes the fill off every path below `node` whose node ID starts with
// `prefix`.
void DropFills(const NodePtr& node, std::string_view prefix) {
  if (auto* path = std::get_if<velaodara::Path>(&node->primitive);
      path != nullptr && node->id.starts_with(prefix)) {
    path->fill = {};
  }
  for (const NodePtr& child : node->children) DropFills(child, prefix);
}

base::Result<r2avovur::Frame> RenderScene(const velaodara::Document& doc) {
  r2avovur::FrameOptions frame_options = r2avovur::VisualizerOptions(doc);
  frame_options.scale = 1;
  return r2avovur::Render(base::Background(), doc, frame_options);
}

base::Result<r2avovur::Frame> RenderSvg(const std::filesystem::path& dir, const std::string& name,
                                        const std::string& svg, const r2avovur::Frame& size,
                                        const base::ProgramOptions& rsvg_options) {
  std::string svg_path = (dir / (name + ".svg")).string();
  std::string png_path = (dir / (name + "_rsvg.png")).string();
  {
    std::ofstream out(svg_path);
    out << svg;
    out.close();
    // A short write (a full disk) would read as rsvg-convert's parse error.
    if (!out) return base::Errorf("writing %s failed: %s", svg_path, std::strerror(errno));
  }
  base::ProgramResult run =
      base::RunProgram({"rsvg-convert", "-w", std::to_string(size.Width()), "-h",
                        std::to_string(size.Height()), svg_path, "-o", png_path},
                       rsvg_options);
  if (run.status != 0) return base::Errorf("rsvg-convert %s: %s%s", name, run.err, run.error);
  return r2avovur::tools::ReadPng(png_path);
}

// Draws `peer` both ways. `change` may alter the scene before it is drawn
// (to show that the comparison sees a fault).
void RenderPeer(const std::filesystem::path& dir, const PeerBoard& peer, bool sketch,
                PeerFrames* out,
                const std::function<void(velaodara::Document&)>& change = nullptr) {
  Options options = sketch ? testing::SketchOptions() : Options{};
  options.appendix = true;
  if (peer.assets) options.assets = PeerAssets();
  if (peer.tooltips) {
    options.appendix = false;
    options.link_budget = {16, 4096};
  }
  base::Result<velaodara::Document> doc = Build(nullptr, &peer.board, options);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  if (change) change(*doc);
  base::ProgramOptions rsvg_options;
  rsvg_options.env = PeerFontEnvironment(dir / peer.name, *doc);
  base::Result<r2avovur::Frame> ours = RenderScene(*doc);
  ASSERT_TRUE(ours.ok()) << ours.error().Message();

  velasvg::RenderOpts svg_options;
  if (sketch) svg_options.sketch = true;
  base::Result<std::string> svg = velasvg::Render(&peer.board, &svg_options);
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  base::Result<r2avovur::Frame> theirs = RenderSvg(dir, peer.name, *svg, *ours, rsvg_options);
  ASSERT_TRUE(theirs.ok()) << theirs.error().Message();
  ASSERT_EQ(theirs->Width(), ours->Width());
  ASSERT_EQ(theirs->Height(), ours->Height());
  out->ours = std::move(*ours);
  out->theirs = std::move(*theirs);
  if (!sketch) return;

  // The SVG's streak patterns draw nothing once their tile path is empty.
  std::string plain_svg = *svg;
  const std::string tile = "d=\"" + std::string(patternassets::SketchStreakSource()) + "\"";
  for (size_t at = plain_svg.find(tile); at != std::string::npos; at = plain_svg.find(tile, at)) {
    plain_svg.replace(at, tile.size(), "d=\"\"");
  }
  DropStreakOverlays(doc->root);
  base::Result<r2avovur::Frame> ours_plain = RenderScene(*doc);
  ASSERT_TRUE(ours_plain.ok()) << ours_plain.error().Message();
  base::Result<r2avovur::Frame> theirs_plain =
      RenderSvg(dir, peer.name + "_plain", plain_svg, *ours_plain, rsvg_options);
  ASSERT_TRUE(theirs_plain.ok()) << theirs_plain.error().Message();
  out->ours_plain = std::move(*ours_plain);
  out->theirs_plain = std::move(*theirs_plain);
}

// Pixels on an edge of either streak-free rendering, widened by `radius`
// pixels in every direction; true entries, row by row.
std::vector<bool> OutlineBand(const r2avovur::Frame& ours, const r2avovur::Frame& theirs,
                              int radius) {
  const int width = ours.Width(), height = ours.Height();
  std::vector<bool> edge(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      edge[static_cast<size_t>(y) * width + x] = OnEdge(ours, x, y) || OnEdge(theirs, x, y);
    }
  }
  // Widened along the rows, then along the columns.
  std::vector<bool> rows(edge.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int nx = std::max(0, x - radius); nx <= std::min(width - 1, x + radius); ++nx) {
        if (edge[static_cast<size_t>(y) * width + nx]) {
          rows[static_cast<size_t>(y) * width + x] = true;
          break;
        }
      }
    }
  }
  std::vector<bool> band(edge.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int ny = std::max(0, y - radius); ny <= std::min(height - 1, y + radius); ++ny) {
        if (rows[static_cast<size_t>(ny) * width + x]) {
          band[static_cast<size_t>(y) * width + x] = true;
          break;
        }
      }
    }
  }
  return band;
}

constexpr int kLevels = 5;  // what two pixels may differ by anywhere

// The two frames may differ by more than kLevels only where an edge
// explains it, and on under 3% of the frame.
struct PeerDifference {
  int pixels = 0;
  int differing = 0;  // pixels more than kLevels apart
  int interior = 0;   // of those, the ones no edge explains
  // Hand-drawn style: streak pixels of one output with no streak within a
  // pixel in the other, away from outlines.
  int unmatched_streaks = 0;
  bool Accepted() const {
    return interior == 0 && unmatched_streaks == 0 && differing < pixels * 3 / 100;
  }
};

// How much a frame differs from its streak-free self at (x, y): the streak
// drawn there.
int StreakAt(const r2avovur::Frame& frame, const r2avovur::Frame& plain, int x, int y) {
  return PixelDiff(PixelBytes(frame, x, y), PixelBytes(plain, x, y));
}

// Whether a streak of more than `levels` lies within one pixel of (x, y).
bool StreakNear(const r2avovur::Frame& frame, const r2avovur::Frame& plain, int x, int y,
                int levels) {
  for (int ny = std::max(0, y - 1); ny <= std::min(frame.Height() - 1, y + 1); ++ny) {
    for (int nx = std::max(0, x - 1); nx <= std::min(frame.Width() - 1, x + 1); ++nx) {
      if (StreakAt(frame, plain, nx, ny) > levels) return true;
    }
  }
  return false;
}

// A differing pixel is explained when it lies on an edge of either frame
// (where two anti-aliasers part) or, in the hand-drawn style, within the
// outline tolerance of an outline of either streak-free frame. Streaks are
// thin, so every streak pixel is an edge; in the hand-drawn style they are
// compared on their own instead, with `compare_streaks`: a clear streak
// (more than 2 kLevels) of one output needs a streak (more than kLevels)
// within one pixel in the other. How dark the streak is may differ.
PeerDifference ComparePeerFrames(const PeerFrames& frames, bool compare_streaks = true) {
  const r2avovur::Frame &ours = frames.ours, &theirs = frames.theirs;
  std::vector<bool> band;
  if (frames.ours_plain) {
    band = OutlineBand(*frames.ours_plain, *frames.theirs_plain, kSketchOutlineTolerance);
  }
  PeerDifference out{.pixels = ours.Width() * ours.Height()};
  for (int y = 0; y < ours.Height(); ++y) {
    for (int x = 0; x < ours.Width(); ++x) {
      const bool in_band = !band.empty() && band[static_cast<size_t>(y) * ours.Width() + x];
      if (!band.empty() && compare_streaks && !in_band) {
        const r2avovur::Frame &ours_plain = *frames.ours_plain,
                              &theirs_plain = *frames.theirs_plain;
        if ((StreakAt(ours, ours_plain, x, y) > 2 * kLevels &&
             !StreakNear(theirs, theirs_plain, x, y, kLevels)) ||
            (StreakAt(theirs, theirs_plain, x, y) > 2 * kLevels &&
             !StreakNear(ours, ours_plain, x, y, kLevels))) {
          ++out.unmatched_streaks;
        }
      }
      if (PixelDiff(PixelBytes(ours, x, y), PixelBytes(theirs, x, y)) <= kLevels) continue;
      ++out.differing;
      if (OnEdge(ours, x, y) || OnEdge(theirs, x, y) || in_band) continue;
      ++out.interior;
    }
  }
  return out;
}

// Both outputs of every peer board, in the crisp or the hand-drawn style:
// one generator with the same seeds draws the same strokes in both.
void ExpectMatchesPeer(bool sketch) {
  base::TempDir dir;
  for (const PeerBoard& peer : sketch ? SketchPeerBoards() : PeerBoards()) {
    SCOPED_TRACE(peer.name);
    PeerFrames frames;
    RenderPeer(dir.path(), peer, sketch, &frames);
    if (::testing::Test::HasFatalFailure()) return;
    // The legend draws its sample shapes where it lays them out, off the
    // tile grid, so their streaks cannot line up.
    PeerDifference difference = ComparePeerFrames(frames, peer.name != "legend");
    EXPECT_EQ(difference.interior, 0);
    EXPECT_EQ(difference.unmatched_streaks, 0);
    EXPECT_LT(difference.differing, difference.pixels * 3 / 100)
        << difference.differing << " of " << difference.pixels;
    if (!difference.Accepted()) {
      const std::string prefix = "scene_peer_" + std::string(sketch ? "sketch_" : "") + peer.name;
      const std::filesystem::path tmp = std::filesystem::temp_directory_path();
      (void)r2avovur::tools::WritePng((tmp / (prefix + ".png")).string(), frames.ours);
      if (sketch) {
        (void)r2avovur::tools::WritePng((tmp / (prefix + "_plain.png")).string(),
                                        *frames.ours_plain);
        (void)r2avovur::tools::WritePng((tmp / (prefix + "_plain_rsvg.png")).string(),
                                        *frames.theirs_plain);
      }
      std::filesystem::copy_file(dir.path() / (peer.name + ".svg"), tmp / (prefix + ".svg"),
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::copy_file(dir.path() / (peer.name + "_rsvg.png"),
                                 tmp / (prefix + "_rsvg.png"),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
}

TEST(ScenePixelPeer, MatchesTheSvgRendererThroughRsvg) { ExpectMatchesPeer(false); }

TEST(ScenePixelPeer, SketchMatchesTheSketchSvgThroughRsvg) { ExpectMatchesPeer(true); }

// The outline tolerance explains outlines only: a scene that leaves out a
// shape's fill, or the streaks of one shape or of all, is told apart from
// the SVG.
TEST(ScenePixelPeer, SketchComparisonSeesFaultsInsideFills) {
  base::TempDir dir;
  std::vector<PeerBoard> boards = SketchPeerBoards();
  auto kinds = std::ranges::find(boards, std::string("kinds0"), &PeerBoard::name);
  ASSERT_NE(kinds, boards.end());
  struct Case {
    std::string name;
    std::function<void(velaodara::Document&)> change;
    int min_interior, min_unmatched_streaks;  // both 0: the scene as built
  };
  for (const Case& c : std::vector<Case>{
           {"as built", nullptr, 0, 0},
           {"no fill", [](velaodara::Document& doc) { DropFills(doc.root, "k0:"); }, 100, 0},
           {"one shape without streaks",
            [](velaodara::Document& doc) { DropStreakOverlays(doc.root, "k0:"); }, 0, 500},
           {"no streaks", [](velaodara::Document& doc) { DropStreakOverlays(doc.root); }, 0, 2000},
       }) {
    SCOPED_TRACE(c.name);
    PeerFrames frames;
    RenderPeer(dir.path(), *kinds, true, &frames, c.change);
    if (::testing::Test::HasFatalFailure()) return;
    PeerDifference difference = ComparePeerFrames(frames);
    const bool as_built = c.min_interior == 0 && c.min_unmatched_streaks == 0;
    EXPECT_EQ(difference.Accepted(), as_built)
        << difference.interior << " interior, " << difference.unmatched_streaks
        << " unmatched streak pixels, " << difference.differing << " differing";
    EXPECT_GE(difference.interior, c.min_interior);
    EXPECT_GE(difference.unmatched_streaks, c.min_unmatched_streaks);
  }
}

}  // namespace
}  // namespace vela::velaodarabuild
