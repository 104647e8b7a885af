// The transition sampler over whole documents: which boards get frames,
// their times and contents, and the board limit.
#include <gtest/gtest.h>

#include "vela/velalib/resolver.h"
#include "vela/velalib/tests/test_support.h"
#include "vela/velalib/transitions.h"

namespace vela::velalib {
namespace sampling_test {

// One shape named a is enough for a fade: two boards built with different opacities give a
// transition from one to the other.
v2irizoz::DiagramRef Board(std::string name, double opacity) {
  auto d = std::make_shared<v2irizoz::Diagram>();
  d->name = std::move(name);
  d->shapes.emplace();
  d->connections.emplace();
  v2irizoz::Shape s;
  s.id = "a";
  s.opacity = opacity;
  d->shapes->push_back(s);
  return d;
}

TEST(VelaTransitionSampling, ShapeFadesOverTheStep) {
  CompileOutput out = test_support::CompileText(
      "vars: {vela-config: {animate-interval: 1000; animate-duration: 1000}}\n"
      "a\nsteps: {one: {a.style.opacity: 1}; two: {a.style.opacity: 0.2}}\n");
  ASSERT_FALSE(out.err) << out.err.Message();
  const v2irizoz::Diagram& two = *out.diagram->steps[1];
  // Opacity frames come at 25 a second, so 1000 ms gives 25 frames of 40 ms each.
  ASSERT_EQ(two.tween_frames.size(), 25u);
  EXPECT_EQ(two.tween_duration_ms, 1000);
  for (size_t k = 0; k < 25; ++k) {
    SCOPED_TRACE(k);
    if (k < two.tween_frame_ends_ms.size()) {
      // End times count from the start of the transition: frame 0 ends at 40 and frame 24 at 1000.
      EXPECT_EQ(two.tween_frame_ends_ms[k], 40 * static_cast<int64_t>(k + 1));
    }
    const v2irizoz::Diagram& frame = *two.tween_frames[k];
    // Frame 0 still shows the old opacity 1, and frame 24 shows 1 - 0.8 * 24 / 25 = 0.232. The
    // final 0.2 is left to the step itself, which follows its frames.
    EXPECT_NEAR(frame.shapes->at(0).opacity, 1 - 0.8 * static_cast<double>(k) / 25, 1e-12);
    // Frames are leaves: a frame that carried steps or frames of its own would nest animations.
    EXPECT_TRUE(frame.steps.empty());
    EXPECT_TRUE(frame.tween_frames.empty());
  }
  EXPECT_EQ(two.shapes->at(0).opacity, 0.2);
}

TEST(VelaTransitionSampling, PlanAgainstAnotherBoardIsDropped) {
  for (bool with_layer : {false, true}) {
    SCOPED_TRACE(with_layer);
    v2irizoz::DiagramRef root = Board("", 1);
    // The two rounds differ in this layer alone. The step fades from 1 to 0.5 in both, but gets
    // its 25 frames just when the layer is absent. The call succeeds either way, so a dropped plan
    // is not an error.
    if (with_layer) root->layers.push_back(Board("l", 1));
    root->steps.push_back(Board("s", 0.5));
    auto graph = velagraph::NewGraph();
    ASSERT_FALSE(SampleBoardTransitions(test_support::Quiet(), *root, *graph, 1000, kMaxBoards,
                                        false, false));
    EXPECT_EQ(root->steps[0]->tween_frames.size(), with_layer ? 0u : 25u);
  }
}

TEST(VelaTransitionSampling, FramesShareTheListsTheyLeaveAlone) {
  v2irizoz::DiagramRef root = Board("", 1);
  v2irizoz::Connection c;
  c.id = "(a -> a)[0]";
  c.opacity = 1;
  root->connections->push_back(c);
  v2irizoz::DiagramRef step = Board("s", 0.5);
  // The assignment makes the step share its connection list with the root, so no connection
  // changes between the two boards.
  step->connections = root->connections;
  root->steps.push_back(step);
  auto graph = velagraph::NewGraph();
  ASSERT_FALSE(
      SampleBoardTransitions(test_support::Quiet(), *root, *graph, 1000, kMaxBoards, false, false));
  ASSERT_EQ(step->tween_frames.size(), 25u);
  for (const v2irizoz::DiagramRef& frame : step->tween_frames) {
    // A frame copies just the list it writes to. The fade touches shapes, so these are separate,
    // while the connections stay shared with the step.
    EXPECT_TRUE(frame->connections.SharesWith(step->connections));
    EXPECT_FALSE(frame->shapes.SharesWith(step->shapes));
  }
  // If a frame wrote through a shared list, this value would have changed along with it.
  EXPECT_EQ(step->shapes->at(0).opacity, 0.5);
}

// Structural transitions run with the Ostrel engine's name; Dagre lays the
// boards out here.
TEST(VelaTransitionSampling, TableRowsAppearOneByOne) {
  DiagramCompileOptions options = test_support::RowOptions();
  options.layout_engine = "ostrel";
  // The resolver ignores the name it is given. The option keeps saying ostrel, which turns
  // structural transitions on, while the positions come from Dagre.
  options.layout_resolver = [](std::string_view) -> base::Result<velalayouts::LayoutFunc> {
    return DefaultLayoutResolver("dagre");
  };
  CompileOutput out = test_support::CompileText(
      "vars: {vela-config: {animate-interval: 1000; animate-duration: 1000}}\n"
      "t: {shape: sql_table; a: int; b: int}\n"
      "steps: {one: {}; two: {t.c: int; t.d: int}}\n",
      options);
  ASSERT_FALSE(out.err) << out.err.Message();
  const v2irizoz::Diagram& one = *out.diagram->steps[0];
  const v2irizoz::Diagram& two = *out.diagram->steps[1];
  // Structural frames come at 60 a second, against 25 for plain fades.
  ASSERT_EQ(two.tween_frames.size(), 60u);
  // 1000 / 60 is not a whole number of milliseconds, so the last end has to land on the duration
  // itself without accumulated rounding.
  EXPECT_EQ(two.tween_frame_ends_ms.back(), 1000);
  EXPECT_TRUE(two.layout_continuity);
  // The first frame shows the step before, then the table grows.
  EXPECT_EQ(two.tween_frames[0]->shapes->at(0).height, one.shapes->at(0).height);
  // Starting from 0 lets the first frame pass; after that the table may stand still but not
  // shrink.
  int64_t last = 0;
  for (const auto& frame : two.tween_frames) {
    const v2irizoz::Shape& t = frame->shapes->at(0);
    EXPECT_GE(t.height, last);
    last = t.height;
  }
  // Heights are whole numbers, so being less than the final height plus 1 means that the table
  // does not overshoot its final size.
  EXPECT_LT(last, two.shapes->at(0).height + 1);
  // Halfway through, the table already holds all four columns, the two old and the two new. How
  // much of them shows is governed by row_reveal, not by the length of the list.
  EXPECT_EQ(two.tween_frames[30]->shapes->at(0).columns->size(), 4u);
  EXPECT_TRUE(two.tween_frames[30]->shapes->at(0).row_reveal.has_value());
}

TEST(VelaTransitionSampling, StructuralFramesAtSixtyASecondUpToTheCap) {
  // The count rounds up: 1983 ms * 60 / 1000 = 118.98 gives 119 frames, and 1984 ms gives 119.04
  // and so 120, which is also the cap.
  for (auto [duration, frames] : {std::pair{1983, 119u}, {1984, 120u}}) {
    SCOPED_TRACE(duration);
    DiagramCompileOptions options = test_support::RowOptions();
    options.layout_engine = "ostrel";
    options.layout_resolver = [](std::string_view) -> base::Result<velalayouts::LayoutFunc> {
      return DefaultLayoutResolver("dagre");
    };
    CompileOutput out = test_support::CompileText(
        "vars: {vela-config: {animate-interval: 1000; animate-duration: " +
            std::to_string(duration) +
            "}}\nt: {shape: sql_table; name: int}\nsteps: {one: {}; two: {t.id: int}}\n",
        options);
    ASSERT_FALSE(out.err) << out.err.Message();
    EXPECT_EQ(out.diagram->steps[1]->tween_frames.size(), frames);
  }
}

TEST(VelaTransitionSampling, BoardLimit) {
  v2irizoz::DiagramRef root = Board("", 1);
  // Each step differs from the board before it (1, 0.5, 1, 0.5, starting at the root), so there
  // are three transitions to place.
  root->steps = {Board("s1", 0.5), Board("s2", 1), Board("s3", 0.5)};
  auto graph = velagraph::NewGraph();
  base::Error err =
      SampleBoardTransitions(test_support::Quiet(), *root, *graph, 1000, 5, false, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "animation needs at least one sample per transition within the limit of 5 total "
            "boards");
  // The failure leaves the boards as they were: no step keeps a partial set of frames, so the same
  // root can be used again below.
  for (const auto& step : root->steps) EXPECT_TRUE(step->tween_frames.empty());

  // Just enough room: each transition is thinned, none is lost.
  ASSERT_FALSE(
      SampleBoardTransitions(test_support::Quiet(), *root, *graph, 1000, 4 + 9, false, false));
  int64_t frames = 0;
  for (const auto& step : root->steps) {
    EXPECT_GE(step->tween_frames.size(), 1u);
    // Thinning makes frames last longer but does not shorten the transition, so the last one still
    // ends at the full 1000 ms.
    EXPECT_EQ(step->tween_frame_ends_ms.back(), 1000);
    frames += static_cast<int64_t>(step->tween_frames.size());
  }
  EXPECT_EQ(frames, 9);
}

TEST(VelaTransitionSampling, OpacityFramesAtTwentyFiveASecondUpToTheCap) {
  struct Case {
    int64_t duration;
    size_t frames;
  };
  for (const Case& c :
       std::initializer_list<Case>{{1000, 25}, {4760, 119}, {4761, 120}, {600000, 120}, {39, 1}}) {
    SCOPED_TRACE(c.duration);
    v2irizoz::DiagramRef root = Board("", 1);
    root->steps = {Board("s", 0.5)};
    auto graph = velagraph::NewGraph();
    ASSERT_FALSE(SampleBoardTransitions(test_support::Quiet(), *root, *graph, c.duration,
                                        kMaxBoards, false, false));
    const v2irizoz::Diagram& step = *root->steps[0];
    EXPECT_EQ(step.tween_frames.size(), c.frames);
    EXPECT_EQ(step.tween_frame_ends_ms.back(), c.duration);
    EXPECT_EQ(step.tween_duration_ms, c.duration);
    // Even a lone frame shows the old opacity; the new one comes with the step.
    EXPECT_EQ(step.tween_frames[0]->shapes->at(0).opacity, 1);
  }
}

TEST(VelaTransitionSampling, CancelledContext) {
  v2irizoz::DiagramRef root = Board("", 1);
  root->steps = {Board("s1", 0.5)};
  auto graph = velagraph::NewGraph();
  base::CancellableContext cancel = base::WithCancel(test_support::Quiet());
  // Cancelling before the call makes the outcome certain, with no dependence on timing.
  cancel.cancel();
  base::Error err =
      SampleBoardTransitions(cancel.ctx, *root, *graph, 1000, kMaxBoards, false, false);
  ASSERT_TRUE(err);
  EXPECT_TRUE(root->steps[0]->tween_frames.empty());
}

TEST(VelaTransitionSampling, ElementMeasure) {
  v2irizoz::Diagram d;
  d.shapes.emplace(2);
  d.shapes->at(1).columns = std::vector<v2irizoz::SQLColumn>(3);
  v2irizoz::Connection c;
  c.route = {geo::NewPoint(0, 0), geo::NewPoint(1, 1)};
  d.connections = std::vector<v2irizoz::Connection>{c};
  // Two shapes, three table columns, one connection and its two route points make 8. Columns and
  // route points count because a frame with large tables or long routes costs more than its number
  // of shapes tells.
  EXPECT_EQ(GridFrameElements(d), 2 + 3 + 1 + 2);
}

}  // namespace sampling_test
}  // namespace vela::velalib
