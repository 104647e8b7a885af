/*
 * Checks how a connection's route becomes a rough drawable and how that drawable compiles to typed
 * paths. ConnectionDrawable turns a route into operation sets under a set limit and an operation
 * limit, and CompileScenePaths turns those sets into move, line and cubic commands. Two inner
 * steps are also called directly: the segment count comes first and is then handed to the step
 * that samples the points. Refusals are compared by their full text, so a reworded error needs its
 * table row changed too. Arrowheads have their own entry point but end in the same compile step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "vela/v2azoraduva/velasketch/scene_paths.h"
#include "vela/v2azoraduva/velasketch/scene_paths_internal.h"

namespace vela::velasketch {
namespace scene_connection_test {

using velaodara::CubicTo;
using velaodara::LineTo;
using velaodara::MoveTo;

velaodara::Path Route(velaodara::PathCommands commands) {
  velaodara::Path path;
  path.commands = std::move(commands);
  return path;
}

// A move and n lines along a zigzag.
velaodara::Path Lines(int n) {
  // The path holds n + 1 commands. Lines(3) runs (0,0), (3,5), (6,0), (9,5), so x grows at each
  // step and no segment has zero length.
  velaodara::Path path = Route({MoveTo({0, 0})});
  for (int i = 1; i <= n; ++i) path.commands.push_back(LineTo({i * 3.0, (i % 2) * 5.0}));
  return path;
}

std::string ErrorOf(const base::Result<roughgen::Drawable>& r) {
  return r.ok() ? "ok" : r.error().Message();
}

// Every command a move, line or cubic, every coordinate with at most six
// decimals.
void ExpectTypedSixPlaces(const std::vector<ScenePath>& paths) {
  for (const ScenePath& p : paths) {
    for (const velaodara::PathCommand& c : p.path.commands) {
      EXPECT_TRUE(c.kind == velaodara::PathCommandKind::kPathMove ||
                  c.kind == velaodara::PathCommandKind::kPathLine ||
                  c.kind == velaodara::PathCommandKind::kPathCubic)
          << static_cast<int>(c.kind);
      // All three points are read whatever the kind, so the ones a move or line does not use must
      // pass as well. A NaN fails, since it equals nothing, not even itself.
      for (double v : {c.p1.x, c.p1.y, c.p2.x, c.p2.y, c.p3.x, c.p3.y}) {
        // A six-place value k / 10^6 reads back from its nearest k.
        EXPECT_EQ(std::round(v * 1000000) / 1000000, v) << v;
      }
    }
  }
}

TEST(SceneSketchConnection, CubicPoints) {
  velaodara::Point p0{0, 0}, p1{0, 10}, p2{10, 10}, p3{10, 0};
  EXPECT_EQ(CubicPoint(p0, p1, p2, p3, 0), p0);
  EXPECT_EQ(CubicPoint(p0, p1, p2, p3, 1), p3);
  // At one half the weights are 1/8, 3/8, 3/8 and 1/8, so x = 3.75 + 1.25 = 5 and y = 3.75 + 3.75
  // = 7.5. These are exact in binary, so plain equality is enough.
  EXPECT_EQ(CubicPoint(p0, p1, p2, p3, 0.5), (velaodara::Point{5, 7.5}));
  // One move and one cubic: 9 points, the last the cubic's end.
  base::Context ctx = base::Background();
  velaodara::Path route = Route({MoveTo(p0), CubicTo(p1, p2, p3)});
  EXPECT_EQ(*internal::CountRouteSegments(ctx, route, 1000), 8);
  // The last argument is the count that CountRouteSegments gave; n segments give n + 1 points.
  std::vector<roughgen::Point> points = *internal::RoutePoints(ctx, route, 8);
  ASSERT_EQ(points.size(), 9u);
  EXPECT_EQ(points[0], (roughgen::Point{0, 0}));
  EXPECT_EQ(points[4], (roughgen::Point{5, 7.5}));
  EXPECT_EQ(points[8], (roughgen::Point{10, 0}));
}

TEST(SceneSketchConnection, LimitsAreDecidedOnCounts) {
  velaodara::PathCommand close = velaodara::ClosePath();
  struct Case {
    std::string_view name;
    velaodara::Path route;
    int64_t sets, operations;
    std::string want;
  };
  // A segment takes four operations of the budget: 7 / 4 leaves room for one, and 31 / 4 = 7 is
  // one short of the eight a cubic needs. A set holds up to 256 segments, so 257 need a second one
  // although 100000 operations would be plenty. The path rows use limits high enough that the
  // shape of the route is what gets refused.
  for (const Case& c : std::vector<Case>{
           {"set limit 0", Lines(1), 0, 10, "velasketch: connection scene limits must be positive"},
           {"operation limit 0", Lines(1), 1, 0,
            "velasketch: connection scene limits must be positive"},
           {"7 / 4 takes one segment", Lines(1), 1, 7, "ok"},
           {"and refuses a second", Lines(2), 1, 7,
            "velasketch: connection input expands beyond operation limit 7"},
           {"a cubic costs eight", Route({MoveTo({0, 0}), CubicTo({1, 1}, {2, 2}, {3, 0})}), 1, 31,
            "velasketch: connection input expands beyond operation limit 31"},
           {"257 segments need two sets", Lines(257), 1, 100000,
            "velasketch: connection input expands beyond operation set limit 1"},
           {"line first", Route({LineTo({1, 1}), MoveTo({0, 0})}), 1, 100,
            "velasketch: connection path command 0 is before its move"},
           {"two moves", Route({MoveTo({0, 0}), LineTo({1, 1}), MoveTo({2, 2})}), 1, 100,
            "velasketch: connection path has multiple subpaths"},
           {"close", Route({MoveTo({0, 0}), LineTo({1, 1}), close}), 1, 100,
            "velasketch: connection path command 2 has unsupported kind 5"},
           {"move only", Route({MoveTo({0, 0})}), 1, 100,
            "velasketch: connection path has no painted segments"},
           {"nothing", Route({}), 1, 100, "velasketch: connection path has no painted segments"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(ConnectionDrawable(nullptr, c.route, c.sets, c.operations)), c.want);
  }
}

TEST(SceneSketchConnection, ChunksShareTheirJoiningPoint) {
  base::Context ctx = base::Background();
  velaodara::Path route = Lines(300);
  roughgen::Drawable drawn = *ConnectionDrawable(&ctx, route, 2, 100000);
  EXPECT_EQ(drawn.shape, "connection");
  ASSERT_TRUE(drawn.options);
  EXPECT_EQ(drawn.options->seed, 1);
  EXPECT_EQ(drawn.options->roughness, 0.5);

  // The same as points 0..256 drawn with seed 1 and 256..300 with seed 2.
  std::vector<roughgen::Point> points = *internal::RoutePoints(ctx, route, 300);
  roughgen::Figure figure;
  figure.generators.push_back({.seed = 1});
  for (auto [first, last, seed] : {std::tuple{0, 256, 1.0}, std::tuple{256, 300, 2.0}}) {
    roughgen::Call& call = figure.calls.emplace_back();
    call.kind = roughgen::Kind::kLinearPath;
    // The end of assign is exclusive, hence the + 1: the first call copies 257 points and the
    // second 45, and both hold point 256. Without it the stroke would break between the chunks.
    call.points.assign(points.begin() + first, points.begin() + last + 1);
    call.options = {.roughness = 0.5, .seed = seed};
  }
  std::vector<roughgen::Drawable> want = *roughgen::Generate(ctx, figure);
  std::vector<roughgen::OpSet> sets = want[0].sets;
  sets.insert(sets.end(), want[1].sets.begin(), want[1].sets.end());
  EXPECT_EQ(drawn.sets, sets);
  EXPECT_NE(want[0].sets, want[1].sets);

  std::vector<ScenePath> paths = *CompileScenePaths(&ctx, drawn, 100, 100000);
  // Compilation leaves out empty sets, so equal sizes also show that no drawn set is empty.
  EXPECT_EQ(paths.size(), drawn.sets.size());
  ExpectTypedSixPlaces(paths);
  // Drawn twice, the same strokes.
  EXPECT_EQ(ConnectionDrawable(&ctx, route, 2, 100000)->sets, drawn.sets);
}

TEST(SceneSketchConnection, CancelledContextIsReturnedUnchanged) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // Three segments cost 12 of 100 operations, so no limit is hit and the cancellation is what
  // comes back, without the "velasketch:" prefix that the refusals carry.
  EXPECT_EQ(ErrorOf(ConnectionDrawable(&ctx, Lines(3), 1, 100)), "context canceled");
}

TEST(SceneSketchConnection, ArrowheadKinds) {
  struct Case {
    std::string_view kind;
    size_t drawables;
    double seed;
    // An absent value means the fill is not compared; it does not claim that the head has none.
    std::optional<std::string> fill;
  };
  // Where a fill is named, the filled kinds and "triangle" take the stroke colour passed in below,
  // and the others take N7. The seed belongs to the first drawable; the cf kinds give two.
  for (const Case& c : std::vector<Case>{
           {"box", 1, 1, "N7"},
           {"filled-box", 1, 1, "#0D32B2"},
           {"arrow", 1, 3, std::nullopt},
           {"line", 1, 3, std::nullopt},
           {"triangle", 1, 2, "#0D32B2"},
           {"unfilled-triangle", 1, 2, "N7"},
           {"diamond", 1, 1, "N7"},
           {"filled-diamond", 1, 1, "#0D32B2"},
           {"circle", 1, 5, "N7"},
           {"filled-circle", 1, 5, "#0D32B2"},
           {"cross", 1, 3, std::nullopt},
           {"cf-one", 2, 3, std::nullopt},
           {"cf-many", 2, 8, std::nullopt},
           {"cf-one-required", 2, 2, std::nullopt},
           {"cf-many-required", 2, 2, std::nullopt},
       }) {
    SCOPED_TRACE(c.kind);
    ArrowheadDrawables heads = *ArrowheadDrawablesWithWidth(c.kind, "#0D32B2", 2);
    ASSERT_TRUE(heads.found);
    ASSERT_EQ(heads.drawables.size(), c.drawables);
    const roughgen::Drawable& first = heads.drawables[0];
    ASSERT_TRUE(first.options);
    EXPECT_EQ(first.options->seed, c.seed);
    EXPECT_EQ(first.options->stroke, "#0D32B2");
    EXPECT_EQ(first.options->stroke_width, 2);
    if (c.fill) {
      EXPECT_EQ(first.options->fill, c.fill);
    }
    // Holds in both directions: "circle" and "filled-circle" must start with a circle and no other
    // kind may, the cf kinds included.
    EXPECT_EQ(first.shape == "circle", c.kind.ends_with("circle"));
    for (const roughgen::Drawable& d : heads.drawables) {
      std::vector<ScenePath> paths = *CompileScenePaths(nullptr, d, 100, 100000);
      EXPECT_FALSE(paths.empty());
      ExpectTypedSixPlaces(paths);
    }
  }
  ArrowheadDrawables filled = *ArrowheadDrawablesWithWidth("filled-diamond", "#000", 1);
  EXPECT_EQ(filled.drawables[0].options->fill_style, "zigzag");
  EXPECT_EQ(filled.drawables[0].options->fill_weight, 4);
  ArrowheadDrawables cf = *ArrowheadDrawablesWithWidth("cf-many", "#000", 1);
  EXPECT_EQ(cf.drawables[1].shape, "circle");
  EXPECT_EQ(cf.drawables[1].options->seed, 4);
  EXPECT_EQ(cf.drawables[1].options->fill_weight, 1);
  // An unknown name is no error: the call succeeds, with found false and no drawables. "Arrow"
  // shows that case matters.
  for (std::string_view kind : {"none", "", "Arrow", "star"}) {
    SCOPED_TRACE(kind);
    ArrowheadDrawables none = *ArrowheadDrawablesWithWidth(kind, "#000", 1);
    EXPECT_FALSE(none.found);
    EXPECT_TRUE(none.drawables.empty());
  }
}

TEST(SceneSketchConnection, SeededRoutesCompileToTypedCommands) {
  // The fixed seed makes the routes repeat from run to run, so a failing round can be met again.
  // Another standard library may draw other numbers, as the distributions' algorithms are left to
  // it.
  std::mt19937 rng(65);
  std::uniform_real_distribution<double> coordinate(-500, 500);
  std::uniform_int_distribution<int> length(1, 40);
  for (int round = 0; round < 20; ++round) {
    velaodara::Path route = Route({MoveTo({coordinate(rng), coordinate(rng)})});
    int n = length(rng);
    for (int i = 0; i < n; ++i) {
      velaodara::Point end{coordinate(rng), coordinate(rng)};
      if (rng() % 2) {
        route.commands.push_back(LineTo(end));
      } else {
        route.commands.push_back(
            CubicTo({coordinate(rng), coordinate(rng)}, {coordinate(rng), coordinate(rng)}, end));
      }
    }
    SCOPED_TRACE(round);
    // The longest route, 40 cubics, has 320 segments: two sets and 1280 operations, so no round
    // can be refused for its size.
    roughgen::Drawable drawn = *ConnectionDrawable(nullptr, route, 10, 100000);
    ExpectTypedSixPlaces(*CompileScenePaths(nullptr, drawn, 100, 1000000));
  }
}

}  // namespace scene_connection_test
}  // namespace vela::velasketch
