/*
 * Checks the streak texture laid over sketched fills, from its source data to the finished
 * overlay. The data is parsed once and shared, SketchStreakRoot splits it into coloured nodes, and
 * SketchStreakPatternOf chooses a category from the fill's luminance and keeps one paid pattern
 * per category in the builder. SketchOverlayPrimitive then puts the pattern on a copy of the
 * area's shape. Because the parsed commands are shared, tests that need to alter them work on the
 * copy made by Streaks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vela/v2azoraduva/internal/patternassets/patternassets.h"
#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace sketch_streak_test {

using testing::BuilderFixture;
using testing::SketchOptions;

// The first dereference opens the result and the second follows the pointer. Returning by value
// copies the commands, so a test can edit them without touching the shared data.
velaodara::PathCommands Streaks() { return **SharedSketchStreakCommands(base::Background()); }

TEST(SketchStreak, SharedDataIsParsedOnce) {
  base::Context ctx = base::Background();
  const velaodara::PathCommands* first = *SharedSketchStreakCommands(ctx);
  // Equal pointers show that the second call returned the stored commands and did not parse again.
  EXPECT_EQ(*SharedSketchStreakCommands(ctx), first);
  EXPECT_EQ(first->size(), 687u);
  EXPECT_EQ(ParseSketchStreakSource(ctx, "").error().Message(), "sketch streak path is empty");
  // Data cut after a subpath parses but has too few commands.
  std::string_view source = patternassets::SketchStreakSource();
  // Cutting just before the last 'M' removes one whole subpath, so the rest is still valid path
  // data and only the count check can reject it.
  std::string shortened(source.substr(0, source.rfind('M')));
  base::Result<velaodara::PathCommands> cut = ParseSketchStreakSource(ctx, shortened);
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().Message().starts_with("sketch streak command count "))
      << cut.error().Message();
  // Only the two ends of the message are compared; the actual count between them is left open.
  EXPECT_TRUE(cut.error().Message().ends_with(", want 687")) << cut.error().Message();
}

TEST(SketchStreak, SourceCacheRetriesFailuresAndSharesOneLoad) {
  base::Context ctx = base::Background();
  PatternSourceCache<int> cache;
  int calls = 0;
  auto failing = [&calls](const base::Context&) -> base::Result<int> {
    ++calls;
    return base::Error::New("no data");
  };
  EXPECT_EQ(cache.Load(ctx, failing).error().Message(), "no data");
  EXPECT_EQ(cache.Load(ctx, failing).error().Message(), "no data");
  // A failure is not stored: both calls ran the loader, so a later call can still succeed.
  EXPECT_EQ(calls, 2);
  auto [cancelled, cancel] = base::WithCancel(ctx);
  cancel();
  EXPECT_TRUE(base::Is(cache.Load(cancelled, failing).error(), base::ErrCanceled));
  // The count stays at 2, so a cancelled context is refused before the loader runs.
  EXPECT_EQ(calls, 2);

  // Eight threads at once: one load, one value.
  std::atomic<int> loads = 0;
  base::Signal release;
  auto slow = [&](const base::Context&) -> base::Result<int> {
    ++loads;
    // The loader is held here until release is closed, which gives the other threads time to
    // arrive while the load is still running.
    release.Wait();
    return 42;
  };
  std::vector<std::thread> threads;
  std::vector<const int*> seen(8);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing i. Each thread writes its
    // own slot, so seen needs no lock.
    threads.emplace_back([&, i] { seen[i] = *cache.Load(ctx, slow); });
  }
  // Must come before the joins, or the loading thread would wait for ever. A thread that arrives
  // after this point finds the stored value, so the outcome does not depend on timing.
  release.Close();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(loads.load(), 1);
  for (const int* value : seen) {
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 42);
    // Equal addresses show that the threads share one stored value and did not each get a copy.
    EXPECT_EQ(value, seen[0]);
  }
}

TEST(SketchStreak, Styles) {
  using velaodara::BlendMode;
  struct Case {
    std::string_view category;
    BlendMode blend;
    velaodara::Color color;
  };
  // The first three categories take black streaks that grow stronger as the fill gets darker, with
  // alpha 26, 41 and 82. On the darkest fills black would not show, so the streaks turn white and
  // the blend mode lightens.
  for (const Case& c : std::initializer_list<Case>{
           {"bright", BlendMode::kBlendDarken, {0, 0, 0, 26}},
           {"normal", BlendMode::kBlendColorBurn, {0, 0, 0, 41}},
           {"dark", BlendMode::kBlendOverlay, {0, 0, 0, 82}},
           {"darker", BlendMode::kBlendLighten, {255, 255, 255, 61}},
       }) {
    SCOPED_TRACE(c.category);
    SketchStreakStyle style = *SketchStreakStyleOf(c.category);
    EXPECT_EQ(style.blend, c.blend);
    EXPECT_EQ(style.color, c.color);
  }
  // Names are matched exactly, so a capital letter is enough to be refused.
  EXPECT_EQ(SketchStreakStyleOf("Bright").error().Message(),
            "scene: invalid sketch streak luminance category \"Bright\"");
}

TEST(SketchStreak, Categories) {
  BuilderFixture f;
  struct Case {
    std::string_view color, want;
  };
  // A gradient has no single luminance and counts as "normal", whether written out or referred to
  // by url. "N7" is a theme colour, so it has to be looked up through the builder before it can be
  // judged.
  for (const Case& c : std::initializer_list<Case>{
           {"#ffffff", "bright"},
           {"#000000", "darker"},
           {"#808080", "dark"},
           {"linear-gradient(#000000, #ffffff)", "normal"},
           {"url('#grad-0123456789012345678901234567890123456789')", "normal"},
           {"N7", "bright"},
       }) {
    SCOPED_TRACE(c.color);
    base::Result<std::string> category = SketchLuminanceCategory(f.builder, c.color);
    ASSERT_TRUE(category.ok()) << category.error().Message();
    EXPECT_EQ(*category, c.want);
  }
  // The message has no scene prefix here; SketchStreakPatternOf adds the shape and the colour when
  // it passes the error on.
  EXPECT_EQ(SketchLuminanceCategory(f.builder, "").error().Message(), "unknown theme color");
  EXPECT_FALSE(SketchLuminanceCategory(f.builder, "not-a-colour").ok());
}

TEST(SketchStreak, TileJoinsTheSeventeenthSubpath) {
  base::Context ctx = base::Background();
  velaodara::PathCommands commands = Streaks();
  NodePtr root = *SketchStreakRoot(ctx, commands, {0, 0, 0, 26}, "bright");
  EXPECT_EQ(root->id, "builtin:sketch-streak:bright");
  // The data has 85 subpaths, but number 17 is joined to number 16, leaving 84 nodes. Ids keep the
  // original numbers, so child 17 is subpath 18 and the last child, 83, is subpath 84.
  ASSERT_EQ(root->children.size(), 84u);
  EXPECT_EQ(root->children[16]->id, "builtin:sketch-streak:bright:subpath:16");
  EXPECT_EQ(root->children[17]->id, "builtin:sketch-streak:bright:subpath:18");
  EXPECT_EQ(root->children[83]->id, "builtin:sketch-streak:bright:subpath:84");
  size_t total = 0;
  int moves_in_16 = 0;
  for (const NodePtr& child : root->children) {
    const auto& path = std::get<velaodara::Path>(child->primitive);
    // Under the even-odd rule an area covered by both joined subpaths stays unpainted, which two
    // separate nodes could not achieve.
    EXPECT_EQ(path.fill_rule, velaodara::FillRule::kFillEvenOdd);
    EXPECT_EQ(std::get<velaodara::SolidPaint>(path.fill).color, (velaodara::Color{0, 0, 0, 26}));
    EXPECT_EQ(path.stroke, nullptr);
    total += path.commands.size();
  }
  for (const auto& command : std::get<velaodara::Path>(root->children[16]->primitive).commands) {
    // The comparison adds 1 for each move, so this counts the subpaths inside the joined node.
    moves_in_16 += command.kind == velaodara::PathCommandKind::kPathMove;
  }
  // The joining and splitting must neither lose nor repeat a command.
  EXPECT_EQ(total, 687u);
  EXPECT_EQ(moves_in_16, 2);

  // Topology checks.
  velaodara::PathCommands fewer(commands.begin(), commands.end() - 1);
  while (fewer.back().kind != velaodara::PathCommandKind::kPathMove) fewer.pop_back();
  // The loop stops at the move that opens the last subpath. Removing that as well leaves 84
  // complete subpaths and no stray move.
  fewer.pop_back();
  EXPECT_EQ(SketchStreakRoot(ctx, fewer, {}, "bright").error().Message(),
            "unexpected subpath topology: got 84 subpaths, want 85");
  velaodara::PathCommands open = commands;
  // Starts at 1 to pass over the move that opens the first subpath.
  size_t second_move = 1;
  while (open[second_move].kind != velaodara::PathCommandKind::kPathMove) ++second_move;
  // The command before the second move is the close of subpath 0; as a line it leaves that subpath
  // open while the number of subpaths stays right.
  open[second_move - 1].kind = velaodara::PathCommandKind::kPathLine;
  EXPECT_EQ(SketchStreakRoot(ctx, open, {}, "bright").error().Message(),
            "unexpected open or empty subpath 0");
}

TEST(SketchStreak, OnePatternPerCategoryChargedOnce) {
  BuilderFixture f({}, SketchOptions());
  SketchStreakPattern white = *SketchStreakPatternOf(f.builder, "#ffffff", "shape \"a\"");
  EXPECT_EQ(white.category, "bright");
  EXPECT_EQ(white.blend, velaodara::BlendMode::kBlendDarken);
  EXPECT_EQ(white.paint.tile, (velaodara::Box{0, 0, 100, 100}));
  EXPECT_EQ(white.paint.units, velaodara::PaintUnits::kUnitsUserSpaceOnUse);
  EXPECT_EQ(f.builder.Sketch().commands_used, 687);
  SketchStreakPattern again = *SketchStreakPatternOf(f.builder, "#fefefe", "shape \"b\"");
  // A different colour of the same category gets the same root node, and the count below shows
  // that it costs nothing more.
  EXPECT_EQ(again.paint.root, white.paint.root);
  EXPECT_EQ(f.builder.Sketch().commands_used, 687);
  SketchStreakPattern black = *SketchStreakPatternOf(f.builder, "#000000", "shape \"c\"");
  EXPECT_EQ(black.blend, velaodara::BlendMode::kBlendLighten);
  EXPECT_NE(black.paint.root, white.paint.root);
  // A second category builds its own tile and pays for the data again: 2 * 687 = 1374.
  EXPECT_EQ(f.builder.Sketch().commands_used, 2 * 687);
  EXPECT_EQ(f.builder.Sketch().streak_patterns.size(), 2u);

  EXPECT_EQ(SketchStreakPatternOf(f.builder, "", "shape \"d\"").error().Message(),
            "scene: shape \"d\" sketch streak fill \"\": unknown theme color");
}

TEST(SketchStreak, PatternNeedsTheWholeStreakData) {
  BuilderFixture f({}, SketchOptions({1000, 1000000, 686}));
  // The limit is one short of the 687 commands, and the tile is refused whole, not cut down to
  // fit.
  EXPECT_EQ(SketchStreakPatternOf(f.builder, "#ffffff", "shape \"a\"").error().Message(),
            "scene: shape \"a\" sketch streak pattern sketch path command count exceeds limit 686");
  EXPECT_EQ(f.builder.Sketch().commands_used, 0);
  // A pattern kept after a failed charge would be handed to the next shape without ever being paid
  // for.
  EXPECT_TRUE(f.builder.Sketch().streak_patterns.empty());
}

TEST(SketchStreak, OverlayPrimitives) {
  velaodara::PatternPaint paint;
  paint.tile = {0, 0, 100, 100};
  auto stroke = std::make_shared<velaodara::Stroke>();
  velaodara::Rect rect{{1, 2, 3, 4}, 1, 1, velaodara::SolidPaint{}, stroke};
  auto overlay_rect = std::get<velaodara::Rect>(*SketchOverlayPrimitive(rect, paint));
  EXPECT_EQ(overlay_rect.box, rect.box);
  // The overlay takes over the geometry only. A stroke kept here would be drawn a second time over
  // the figure's own.
  EXPECT_EQ(overlay_rect.stroke, nullptr);
  EXPECT_TRUE((velaodara::PaintIf<velaodara::PatternPaint>(overlay_rect.fill) != nullptr));
  velaodara::Ellipse ellipse{{5, 6}, 7, 8, {}, stroke};
  auto overlay_ellipse = std::get<velaodara::Ellipse>(*SketchOverlayPrimitive(ellipse, paint));
  EXPECT_EQ(overlay_ellipse.radius_y, 8);
  EXPECT_EQ(overlay_ellipse.stroke, nullptr);
  velaodara::Path path;
  path.commands = {velaodara::MoveTo({0, 0}), velaodara::LineTo({1, 1})};
  path.stroke = stroke;
  auto overlay_path = std::get<velaodara::Path>(*SketchOverlayPrimitive(path, paint));
  EXPECT_EQ(overlay_path.commands.size(), 2u);
  EXPECT_EQ(overlay_path.stroke, nullptr);
  EXPECT_EQ(SketchOverlayPrimitive(velaodara::TextRun{}, paint).error().Message(),
            "primitive velaodara.TextRun cannot carry a sketch streak");
  // An empty primitive is refused like any unsupported type, and the message calls it <nil>
  // because it has no type name to show.
  EXPECT_EQ(SketchOverlayPrimitive(velaodara::Primitive{}, paint).error().Message(),
            "primitive <nil> cannot carry a sketch streak");
}

}  // namespace sketch_streak_test
}  // namespace vela::velaodarabuild
