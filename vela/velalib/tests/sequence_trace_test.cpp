// New messages of a sequence diagram are drawn one after another from the
// top, after whatever the layout had to make room for.
#include <gtest/gtest.h>

#include "vela/velalib/resolver.h"
#include "vela/velalib/structural_internal.h"
#include "vela/velalib/tests/grid_test_support.h"
#include "vela/velalib/tests/test_support.h"

namespace vela::velalib::internal {
namespace sequence_trace_test {

// The compile output owns the boards, and two points into it, so the struct has to be kept while
// two is in use. Moving it is fine because the board lives on the heap behind a shared pointer.
struct Steps {
  CompileOutput out;
  std::shared_ptr<const SequenceTrace> trace;
  const v2irizoz::Diagram* two = nullptr;
};

// Compiles the text with a one-second animation and plans the trace from its first step to its
// second. As in the sampling tests, the engine name enables structural transitions while Dagre
// does the layout.
Steps Plan(std::string_view text) {
  DiagramCompileOptions options = test_support::RowOptions();
  options.layout_engine = "ostrel";
  options.layout_resolver = [](std::string_view) -> base::Result<velalayouts::LayoutFunc> {
    return DefaultLayoutResolver("dagre");
  };
  Steps s;
  s.out = test_support::CompileText(
      std::string("vars: {vela-config: {animate-interval: 1000; animate-duration: 1000}}\n") +
          std::string(text),
      options);
  // A failed compile or a document with fewer than two steps returns with trace and two still
  // null. A null trace therefore means a refusal only once the error has been checked.
  if (s.out.err || s.out.diagram->steps.size() < 2) return s;
  s.two = s.out.diagram->steps[1].get();
  s.trace = PlanSequenceTrace(*s.out.diagram->steps[0], *s.two, s.out.graph->steps[0],
                              s.out.graph->steps[1]);
  return s;
}

// Messages two, three and four are laid out from the start with opacity 0. Revealing them moves
// nothing, so tests using this text need no preparation phase.
constexpr std::string_view kHidden =
    "shape: sequence_diagram\na; b\na -> b: one\n"
    "b -> a: two {style.opacity: 0}\na -> b: three {style.opacity: 0}\nb -> a: four "
    "{style.opacity: 0}\n";

TEST(VelaSequenceTrace, OneMessageDrawsOverTheWholeStep) {
  Steps s = Plan(std::string(kHidden) + "steps: {one: {}; two: {(b -> a)[0].style.opacity: 1}}\n");
  ASSERT_FALSE(s.out.err) << s.out.err.Message();
  ASSERT_NE(s.trace, nullptr);
  // Nothing has to make room, so the single message gets the whole range from 0 to 1.
  EXPECT_EQ(s.trace->prepare, 0);
  ASSERT_EQ(s.trace->messages.size(), 1u);
  const SequenceMessage& m = s.trace->messages.begin()->second;
  EXPECT_EQ(m.wire.start, 0);
  EXPECT_EQ(m.wire.end, 1);
  // The label fades in from 45 % to 92 % of the way.
  struct Case {
    double x;
    double label;
  } cases[] = {{0.45, 0}, {0.685, 0.5}, {0.92, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // Apply changes the frame in place, so each case starts from a fresh copy and does not build
    // on the previous progress.
    v2irizoz::Diagram frame = FrameCopy(*s.two);
    s.trace->Apply(frame, c.x);
    const v2irizoz::Connection* drawn = nullptr;
    for (const v2irizoz::Connection& w : *frame.connections) {
      if (w.id == m.target->id) drawn = &w;
    }
    ASSERT_NE(drawn, nullptr);
    ASSERT_TRUE(drawn->motion_label.has_value());
    EXPECT_NEAR(drawn->motion_label->opacity, c.label, 1e-12);
    // The moving tip is at the destination because this message has its arrow there.
    EXPECT_EQ(drawn->motion_tip, "destination");
  }
}

TEST(VelaSequenceTrace, ThreeMessagesInReadingOrder) {
  Steps s =
      Plan(std::string(kHidden) +
           "steps: {one: {}; two: {(b -> a)[0].style.opacity: 1; (a -> b)[1].style.opacity: 1; "
           "(b -> a)[1].style.opacity: 1}}\n");
  ASSERT_FALSE(s.out.err) << s.out.err.Message();
  ASSERT_NE(s.trace, nullptr);
  ASSERT_EQ(s.trace->messages.size(), 3u);
  // The messages are keyed by id, which says nothing about where they stand. Sorting pairs of
  // height and start time by height puts them in reading order from the top.
  std::vector<std::pair<double, double>> windows;
  for (const auto& [id, m] : s.trace->messages)
    windows.emplace_back(m.target->route.front()->y, m.wire.start);
  std::sort(windows.begin(), windows.end());
  // Three messages split the step evenly, so they start at 0, 1/3 and 2/3.
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(windows[k].second, static_cast<double>(k) / 3, 1e-12);
}

TEST(VelaSequenceTrace, PreparationComesFirst) {
  // Unlike the hidden messages above, the second message does not exist in the first step, so the
  // diagram has to grow before it can be drawn.
  Steps s =
      Plan("shape: sequence_diagram\na; b\na -> b: one\nsteps: {one: {}; two: {b -> a: two}}\n");
  ASSERT_FALSE(s.out.err) << s.out.err.Message();
  ASSERT_NE(s.trace, nullptr);
  EXPECT_EQ(s.trace->prepare, 0.42);
  EXPECT_FALSE(s.trace->lines.empty());  // the lifelines got longer
  const SequenceMessage& m = s.trace->messages.begin()->second;
  // The message starts exactly where preparation ends, so the two phases do not overlap.
  EXPECT_EQ(m.wire.start, 0.42);
  v2irizoz::Diagram frame = FrameCopy(*s.two);
  // 0.2 lies inside the preparation, which lasts until 0.42. The new message must be absent from
  // the frame altogether, not just transparent.
  s.trace->Apply(frame, 0.2);
  for (const v2irizoz::Connection& w : *frame.connections) EXPECT_NE(w.id, m.target->id);
}

TEST(VelaSequenceTrace, MessagesThatCannotBeTraced) {
  using grid_test_support::Wire;
  struct Case {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to plain function pointers.
    void (*change)(v2irizoz::Connection&);
    bool ok;
  } cases[] = {
      {"arrow at the destination", [](v2irizoz::Connection&) {}, true},
      {"arrow at the source",
       [](v2irizoz::Connection& c) {
         c.src_arrow = "triangle";
         c.dst_arrow = "none";
       },
       true},
      {"arrows at both ends", [](v2irizoz::Connection& c) { c.src_arrow = "triangle"; }, false},
      {"no arrow", [](v2irizoz::Connection& c) { c.dst_arrow = "none"; }, false},
      {"source label", [](v2irizoz::Connection& c) { c.src_label.emplace(); }, false},
      {"icon", [](v2irizoz::Connection& c) { c.icon.emplace(); }, false},
      {"tooltip", [](v2irizoz::Connection& c) { c.tooltip = "t"; }, false},
      {"link", [](v2irizoz::Connection& c) { c.link = "https://x"; }, false},
      {"curve", [](v2irizoz::Connection& c) { c.is_curve = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v2irizoz::Connection w = Wire("a", "b", {{0, 100}, {200, 100}});
    // Clearing the source arrow leaves the wire with one arrow, at its destination. Each case then
    // makes one departure from this traceable wire, so a refusal can be put down to that change.
    w.src_arrow = "none";
    c.change(w);
    std::optional<SequenceMessage> m = NewSequenceMessage(w);
    EXPECT_EQ(m.has_value(), c.ok);
    if (m) {
      // A message is drawn towards its arrow. With the arrow at the source it has to run against
      // the route, here from x = 200 back to 0.
      EXPECT_EQ(m->wire.backwards, w.src_arrow != "none");
    }
  }
}

// These documents compile and have two steps, but the change between the steps is not purely new
// messages in a sequence diagram, so there is no trace to plan.
TEST(VelaSequenceTrace, Refusals) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"a message removed",
       "shape: sequence_diagram\na -> b: one\nb -> a: two\nsteps: {one: {}; two: {(b -> a)[0]: "
       "null}}\n"},
      {"a visible message changed",
       "shape: sequence_diagram\na -> b: one\nsteps: {one: {}; two: {(a -> b)[0].style.stroke: "
       "red}}\n"},
      {"no sequence diagram", "a -> b\nsteps: {one: {}; two: {b -> a}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Steps s = Plan(c.text);
    // This check has to come first: a failed compile also leaves the trace null and would pass for
    // a refusal.
    ASSERT_FALSE(s.out.err) << s.out.err.Message();
    EXPECT_EQ(s.trace, nullptr);
  }
}

}  // namespace sequence_trace_test
}  // namespace vela::velalib::internal
