/*
 * Checks how a rough drawable is compiled into typed scene paths, one path for a set that has
 * operations. Limits on sets and operations are decided from counts before the sets' contents are
 * looked at. After that a set's type picks its colours, width and dash, and its operations become
 * path commands with coordinates cut to six places. Many table rows hold two faults at once, so
 * the expected message also fixes which check comes first. Some inner steps are called directly,
 * and their messages then lack the set number that the outer call puts in front.
 */
#include "vela/v2azoraduva/velasketch/scene_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vela/v2azoraduva/velasketch/scene_paths_internal.h"

namespace vela::velasketch {
namespace scene_paths_test {

roughgen::OpSet Set(std::string type, std::vector<roughgen::Op> ops) {
  roughgen::OpSet set;
  set.type = std::move(type);
  set.ops = std::move(ops);
  return set;
}

roughgen::Op Move(double x, double y) { return {"move", {x, y}}; }
roughgen::Op Line(double x, double y) { return {"lineTo", {x, y}}; }

// A set of n lines after a move.
roughgen::OpSet Lines(int n) {
  // The move counts among the n: Lines(6) is one move and five lines, and takes 6 from an
  // operation limit. Lines(1) is the move alone.
  roughgen::OpSet set = Set("path", {Move(0, 0)});
  for (int i = 1; i < n; ++i) set.ops.push_back(Line(i, i));
  return set;
}

roughgen::Drawable WithSets(std::vector<roughgen::OpSet> sets) {
  roughgen::Drawable d;
  d.shape = "path";
  // The options are an optional and must be set before any of their fields is written. The stroke
  // and fill values below all differ, so a style taken from the wrong pair shows up.
  d.options = roughgen::ResolvedOptions{};
  d.options->stroke = "#123456";
  d.options->stroke_width = 3;
  d.options->fill = "#abcdef";
  d.options->fill_weight = 2;
  d.sets = std::move(sets);
  return d;
}

std::string ErrorOf(const base::Result<std::vector<ScenePath>>& r) {
  return r.ok() ? "ok" : r.error().Message();
}

TEST(SceneSketchPaths, CountsAreTestedBeforeWork) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  roughgen::Drawable no_options = WithSets({Lines(2)});
  no_options.options.reset();
  roughgen::Drawable fixed = WithSets({Lines(2)});
  fixed.options->fixed_decimal_place_digits = 2;
  struct Case {
    std::string_view name;
    roughgen::Drawable drawable;
    int64_t sets, operations;
    std::string want;
  };
  // The rows fix the order of the checks. A zero limit is refused even with no sets. In
  // "operations add up" the running total is 6, 6, 11, so set 2 is named and the bogus type in set
  // 1 goes unreported. In "bad data beyond the limit" 1 + 10 = 11 passes the limit of 10, and that
  // is reported rather than the NaN in set 0.
  for (const Case& c : std::vector<Case>{
           {"zero set limit", WithSets({}), 0, 1,
            "velasketch: scene conversion limits must be positive"},
           {"zero operation limit", WithSets({}), 1, 0,
            "velasketch: scene conversion limits must be positive"},
           {"too many sets", WithSets({Lines(1), Lines(1), Lines(1)}), 2, 100,
            "velasketch: rough operation set count 3 exceeds limit 2"},
           // 6 + 5 passes 10 at the second set, before anything is checked.
           {"operations add up", WithSets({Lines(6), Set("bogus", {}), Lines(5)}), 10, 10,
            "velasketch: rough operation count exceeds limit 10 at set 2"},
           {"six and five", WithSets({Lines(6), Lines(5)}), 10, 10,
            "velasketch: rough operation count exceeds limit 10 at set 1"},
           {"exactly the limit", WithSets({Lines(6), Lines(4)}), 2, 10, "ok"},
           {"bad data beyond the limit", WithSets({Set("path", {Move(nan, 0)}), Lines(10)}), 2, 10,
            "velasketch: rough operation count exceeds limit 10 at set 1"},
           {"no options", no_options, 1, 10, "velasketch: rough drawable has no resolved options"},
           {"fixed decimals", fixed, 1, 10,
            "velasketch: fixed-decimal rough output is unsupported in typed scene conversion"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(CompileScenePaths(nullptr, c.drawable, c.sets, c.operations)), c.want);
  }
}

TEST(SceneSketchPaths, SetErrors) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<roughgen::OpSet> sets;
    std::string want;
  };
  // Type errors carry no set number, operation errors do, and sets, operations and coordinates
  // count from 0. The size test is whether the six-place scaling still fits a double: 1e303 times
  // 10^6 is 1e309, past the largest double of about 1.8e308, while 1e300 gives 1e306 and passes.
  for (const Case& c : std::vector<Case>{
           {{Set("path2Dfill", {Move(0, 0)})},
            "velasketch: SVG path2D operation type \"path2Dfill\" is unsupported in typed scene "
            "conversion"},
           {{Set("path", {}), Set("path2Dpattern", {})},
            "velasketch: SVG path2D operation type \"path2Dpattern\" is unsupported in typed scene "
            "conversion"},
           // An empty set is skipped, but its type still counts.
           {{Set("curve", {})}, "velasketch: unknown rough operation type \"curve\""},
           {{Set("path", {Move(0, 0), {"lineTo", {1, 2, 3}}})},
            "velasketch: rough operation set 0: operation 1 \"lineTo\" has 3 coordinates, want 2"},
           {{Set("path", {{"bcurveTo", {1, 2, 3, 4}}})},
            "velasketch: rough operation set 0: operation 0 \"bcurveTo\" has 4 coordinates, want "
            "6"},
           {{Lines(1), Set("fillPath", {Move(0, 0), {"arcTo", {1, 2}}})},
            "velasketch: rough operation set 1: operation 1 has unsupported verb \"arcTo\""},
           {{Set("path", {Move(0, inf)})},
            "velasketch: rough operation set 0: operation 0 \"move\": coordinate 1 is not finite"},
           {{Set("path", {Move(1e303, 0)})},
            "velasketch: rough operation set 0: operation 0 \"move\": coordinate 0 is too large "
            "for six-place normalization"},
           {{Set("path", {Move(1e300, -1e300)})}, "ok"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ErrorOf(CompileScenePaths(nullptr, WithSets(c.sets), 10, 100)), c.want);
  }
}

TEST(SceneSketchPaths, StylesByType) {
  // With the empty set first, the index of a path is one less than that of its set: path 0 comes
  // from set 1.
  roughgen::Drawable d = WithSets(
      {Set("path", {}), Lines(2), Set("fillPath", {Move(0, 0)}), Set("fillSketch", {Move(0, 0)})});
  d.options->stroke_line_dash = std::vector<double>{4, 2};
  d.options->stroke_line_dash_offset = 1;
  d.options->fill_line_dash = std::vector<double>{3};
  d.options->fill_line_dash_offset = 0.5;
  std::vector<ScenePath> paths = *CompileScenePaths(nullptr, d, 10, 100);
  ASSERT_EQ(paths.size(), 3u);  // the empty set gives none
  EXPECT_EQ(paths[0].fill, "none");
  EXPECT_EQ(paths[0].stroke, "#123456");
  EXPECT_EQ(paths[0].stroke_width, 3);
  EXPECT_EQ(paths[0].dash, (std::vector<double>{4, 2}));
  EXPECT_EQ(paths[0].dash_offset, 1);
  // A "fillPath" set is an area: the fill colour fills it, and the stroke's width and dash, though
  // set in the options, must not leak in.
  EXPECT_EQ(paths[1].fill, "#abcdef");
  EXPECT_EQ(paths[1].stroke, "none");
  EXPECT_EQ(paths[1].stroke_width, 0);
  EXPECT_TRUE(paths[1].dash.empty());
  // A "fillSketch" set is drawn as lines, so the fill colour becomes its stroke, the fill weight
  // its width, and the fill's own dash applies.
  EXPECT_EQ(paths[2].fill, "none");
  EXPECT_EQ(paths[2].stroke, "#abcdef");
  EXPECT_EQ(paths[2].stroke_width, 2);
  EXPECT_EQ(paths[2].dash, (std::vector<double>{3}));
  EXPECT_EQ(paths[2].dash_offset, 0.5);
  for (const ScenePath& p : paths) {
    // The inner path's own fill and stroke stay unset; the style lives in the ScenePath's fields
    // alone, so it is not given twice.
    EXPECT_EQ(p.path.fill_rule, velaodara::FillRule::kFillNonZero);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(p.path.fill));
    EXPECT_EQ(p.path.stroke, nullptr);
  }

  // Empty colours read "none"; a negative fill weight takes half the stroke.
  d.options->fill = "";
  d.options->stroke = "";
  d.options->fill_weight = -1;
  paths = *CompileScenePaths(nullptr, d, 10, 100);
  EXPECT_EQ(paths[0].stroke, "none");
  EXPECT_EQ(paths[1].fill, "none");
  EXPECT_EQ(paths[2].stroke, "none");
  EXPECT_EQ(paths[2].stroke_width, 1.5);
  d.options->fill.reset();
  EXPECT_EQ((*CompileScenePaths(nullptr, d, 10, 100))[1].fill, "none");

  // The style is checked after the type's values are filled in.
  d.options->stroke_width = -1;
  // The message counts in the drawable's sets, where the outline is set 1 because the skipped
  // empty set keeps its number.
  EXPECT_EQ(ErrorOf(CompileScenePaths(nullptr, d, 10, 100)),
            "velasketch: rough operation set 1: stroke width must be finite and non-negative");
}

TEST(SceneSketchPaths, StyleChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double width, offset;
    std::vector<double> dash;
    std::string want;
  };
  // The checks run width, offset, dashes, and stop at the first failure: the second row has all
  // three wrong and names the width. Among dashes the first bad one is named, so {1, -1, nan}
  // gives index 1. Zero is allowed for the width.
  for (const Case& c : std::vector<Case>{
           {0, 0, {}, "ok"},
           {nan, nan, {-1}, "stroke width must be finite and non-negative"},
           {-0.5, 0, {}, "stroke width must be finite and non-negative"},
           {1, std::numeric_limits<double>::infinity(), {-1}, "dash offset must be finite"},
           {1, 0, {1, -1, nan}, "dash 1 must be finite and non-negative"},
           {1, 0, {1, 2, nan}, "dash 2 must be finite and non-negative"},
       }) {
    SCOPED_TRACE(c.want);
    ScenePath p;
    p.stroke_width = c.width;
    p.dash_offset = c.offset;
    p.dash = c.dash;
    base::Error err = internal::ValidateScenePathStyle(p);
    EXPECT_EQ(err ? err.Message() : "ok", c.want);
  }
}

TEST(SceneSketchPaths, CoordinatesAreCutToSixPlaces) {
  struct Case {
    double in, want;
  };
  // Digits are dropped towards zero: -1.23456789 gives -1.234567, where rounding down would give
  // -1.234568, and 0.0000009 gives 0, where rounding to nearest would give 0.000001.
  for (const Case& c : std::initializer_list<Case>{{1.23456789, 1.234567},
                                                   {-1.23456789, -1.234567},
                                                   {12.3456789, 12.345678},
                                                   {0.0000009, 0},
                                                   {5, 5},
                                                   {1e300, 1e300}}) {
    SCOPED_TRACE(c.in);
    std::vector<double> out = *internal::FiniteRoughData({c.in});
    EXPECT_EQ(out[0], c.want);
  }
  roughgen::Drawable d = WithSets({Set("path", {Move(1.23456789, -1.23456789),
                                                {"bcurveTo", {1, 2, 3, 4, 5.0000019, 6}},
                                                {"qcurveTo", {7, 8, 9, 10}},
                                                Line(11, 12)})});
  ScenePath p = (*CompileScenePaths(nullptr, d, 1, 4))[0];
  using velaodara::PathCommandKind;
  ASSERT_EQ(p.path.commands.size(), 4u);
  EXPECT_EQ(p.path.commands[0].kind, PathCommandKind::kPathMove);
  EXPECT_EQ(p.path.commands[0].p1, (velaodara::Point{1.234567, -1.234567}));
  EXPECT_EQ(p.path.commands[1].kind, PathCommandKind::kPathCubic);
  EXPECT_EQ(p.path.commands[1].p1, (velaodara::Point{1, 2}));
  EXPECT_EQ(p.path.commands[1].p2, (velaodara::Point{3, 4}));
  // The end of a cubic is p3 and that of a quadratic p2. Here 5.0000019 loses its last digit,
  // where rounding would give 5.000002.
  EXPECT_EQ(p.path.commands[1].p3, (velaodara::Point{5.000001, 6}));
  EXPECT_EQ(p.path.commands[2].kind, PathCommandKind::kPathQuadratic);
  EXPECT_EQ(p.path.commands[2].p2, (velaodara::Point{9, 10}));
  EXPECT_EQ(p.path.commands[3].kind, PathCommandKind::kPathLine);
  // The drawable itself is left as it was.
  EXPECT_EQ(d.sets[0].ops[0].data[0], 1.23456789);
}

TEST(SceneSketchPaths, CancelledContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Result<std::vector<ScenePath>> r = CompileScenePaths(&ctx, WithSets({Lines(3)}), 1, 10);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "context canceled");
  // Inside a set the poll error arrives wrapped with the set.
  int64_t counter = 0;
  // With the counter starting at 0, the context must be polled within these three operations for
  // the call to fail. The check asks for the cause with Is, since the wrapped message is no longer
  // the bare text.
  base::Result<velaodara::Path> inside =
      internal::CompileRoughOperationSet(ctx, counter, "path", Lines(3).ops);
  EXPECT_TRUE(base::Is(inside.error(), base::ErrCanceled));
  // CompileScenePaths skips an empty "path" set, as StylesByType shows, but this step refuses one,
  // so the skip has to come before the call.
  EXPECT_EQ(
      internal::CompileRoughOperationSet(base::Background(), counter, "path", {}).error().Message(),
      "operation set is empty");
}

}  // namespace scene_paths_test
}  // namespace vela::velasketch
