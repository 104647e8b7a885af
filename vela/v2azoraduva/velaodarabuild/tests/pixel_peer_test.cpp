// Boards drawn through the scene builder and the raster renderer against the
// same boards drawn by the SVG renderer and rasterised by rsvg-convert: the
// two may differ by more than 5 levels only on edges, and on under 3% of
// the frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/context/context.h"
#include "base/format/format.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "base/text/base64.h"
#include "vela/lib/imageasset/imageasset.h"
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
// and down onto it. A gradient fill has no streak colour in the SVG, which
// refuses such a sketch board. The person's head is an open outline: the
// scene draws it as an open hand-drawn line, the SVG fills the roughened
// path, so the board of the person kinds is left out.
// FIXME: the SVG's border-label mask on translated sketch overlays cuts a
// second, shifted hole, so the board with a border label is left out.
std::vector<PeerBoard> SketchPeerBoards() {
  std::vector<PeerBoard> boards;
  for (PeerBoard& peer : PeerBoards()) {
    if (peer.name == "gradients" || peer.name == "labels" || peer.name == "kinds2") continue;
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

// Both outputs of every peer board, in the crisp or the hand-drawn style:
// one generator with the same seeds draws the same strokes in both.
void ExpectMatchesPeer(bool sketch) {
  base::TempDir dir;
  for (const PeerBoard& peer : sketch ? SketchPeerBoards() : PeerBoards()) {
    SCOPED_TRACE(peer.name);
    Options options = sketch ? testing::SketchOptions() : Options{};
    options.appendix = true;
    if (peer.assets) options.assets = PeerAssets();
    if (peer.tooltips) {
      options.appendix = false;
      options.link_budget = {16, 4096};
    }
    base::Result<velaodara::Document> doc = Build(nullptr, &peer.board, options);
    ASSERT_TRUE(doc.ok()) << doc.error().Message();
    base::ProgramOptions rsvg_options;
    rsvg_options.env = PeerFontEnvironment(dir.path() / peer.name, *doc);
    r2avovur::FrameOptions frame_options = r2avovur::VisualizerOptions(*doc);
    frame_options.scale = 1;
    base::Result<r2avovur::Frame> ours = r2avovur::Render(base::Background(), *doc, frame_options);
    ASSERT_TRUE(ours.ok()) << ours.error().Message();

    velasvg::RenderOpts svg_options;
    if (sketch) svg_options.sketch = true;
    base::Result<std::string> svg = velasvg::Render(&peer.board, &svg_options);
    ASSERT_TRUE(svg.ok()) << svg.error().Message();
    std::string svg_path = (dir.path() / (peer.name + ".svg")).string();
    std::string png_path = (dir.path() / (peer.name + "_rsvg.png")).string();
    std::ofstream(svg_path) << *svg;
    base::ProgramResult run =
        base::RunProgram({"rsvg-convert", "-w", std::to_string(ours->Width()), "-h",
                          std::to_string(ours->Height()), svg_path, "-o", png_path},
                         rsvg_options);
    ASSERT_EQ(run.status, 0) << run.err << run.error;
    base::Result<r2avovur::Frame> theirs = r2avovur::tools::ReadPng(png_path);
    ASSERT_TRUE(theirs.ok()) << theirs.error().Message();
    ASSERT_EQ(theirs->Width(), ours->Width());
    ASSERT_EQ(theirs->Height(), ours->Height());

    int differing = 0, interior = 0;
    for (int y = 0; y < ours->Height(); ++y) {
      for (int x = 0; x < ours->Width(); ++x) {
        if (PixelDiff(PixelBytes(*ours, x, y), PixelBytes(*theirs, x, y)) <= 5) continue;
        ++differing;
        if (!OnEdge(*ours, x, y) && !OnEdge(*theirs, x, y)) ++interior;
      }
    }
    const int pixels = ours->Width() * ours->Height();
    EXPECT_EQ(interior, 0);
    EXPECT_LT(differing, pixels * 3 / 100) << differing << " of " << pixels;
    if (interior != 0 || differing >= pixels * 3 / 100) {
      (void)r2avovur::tools::WritePng(
          (std::filesystem::temp_directory_path() /
           ("scene_peer_" + std::string(sketch ? "sketch_" : "") + peer.name + ".png"))
              .string(),
          *ours);
      std::filesystem::copy_file(
          png_path,
          std::filesystem::temp_directory_path() /
              ("scene_peer_" + std::string(sketch ? "sketch_" : "") + peer.name + "_rsvg.png"),
          std::filesystem::copy_options::overwrite_existing);
    }
  }
}

TEST(ScenePixelPeer, MatchesTheSvgRendererThroughRsvg) { ExpectMatchesPeer(false); }

TEST(ScenePixelPeer, SketchMatchesTheSketchSvgThroughRsvg) { ExpectMatchesPeer(true); }

}  // namespace
}  // namespace vela::velaodarabuild
