/*
 * Checks how the steps of a sequence are laid side by side inside their vessel, how the vessel is
 * sized or moved to suit, and which captions and icons give a step an outside decoration. Chain
 * builds a vessel with unplaced steps. Syncing sizes the vessel and places the steps from its
 * corner, while PlaceVessel goes the other way and moves the vessel to the steps. CountingWork
 * supplies the work accounting, so a test can count steps or have one refused. The decoration
 * tests use a lone step without a sequence.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/sequence_geometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format/format.h"
#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"

namespace vela::layoutgraph {
namespace sequence_geometry_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

// The fixture is declared first because the initializers of vessel and sequence use it. The vessel
// starts at (10, 20) with size 1 x 1, so a test can tell whether it was resized.
struct Chain {
  GraphFixture f;
  Node* vessel = f.Add(100, 10, 20, 1, 1);
  Sequence* sequence = f.arena->NewSequence();
  std::vector<Node*> steps;
  explicit Chain(std::vector<std::pair<double, double>> sizes) {
    sequence->vessel = vessel;
    sequence->graph = &f.graph;
    (*f.graph.sequences)[vessel] = sequence;
    for (size_t i = 0; i < sizes.size(); ++i) {
      // The steps get a size but no position, so they count as unplaced until a sync puts them
      // somewhere.
      Node* s = f.arena->NewNode(static_cast<int64_t>(i + 1), sizes[i].first, sizes[i].second);
      s->graph = &f.graph;
      s->SetSequence(sequence);
      sequence->nodes.push_back(s);
      steps.push_back(s);
    }
  }
  std::vector<double> Lefts() const {
    std::vector<double> xs;
    // Unplaced steps have no corner to read and are shown as -1.
    for (const Node* s : steps) xs.push_back(s->box.top_left ? s->box.top_left->x : -1);
    return xs;
  }
};

// Counts every Step and Finish; refuses the Step numbered `refuse_at`.
class CountingWork final : public ClusterGeometryWork {
 public:
  int steps = 0;
  int finishes = 0;
  int refuse_at = -1;
  base::Result<void> Step() override {
    // The counter rises before the comparison, so refuse_at counts from 1 and a refused step is
    // included in steps. The default of -1 never matches.
    if (++steps == refuse_at) return base::Errorf("budget spent");
    return base::Ok();
  }
  base::Result<void> Finish() override {
    ++finishes;
    return base::Ok();
  }
  base::Result<void> MoveNodeWithChildren(Node& node, double dx, double dy) override {
    node.MoveWithChildren(dx, dy);
    return base::Ok();
  }
  base::Result<void> PositionContainerChildren(Node& node) override {
    node.PositionContainerChildren(false);
    return base::Ok();
  }
};

TEST(SequenceGeometry, StepsInterlockInsideTheVessel) {
  Chain c({{100, 40}, {20, 60}, {100, 40}});
  SyncGeometry(*c.sequence);
  // Offsets 0, 65 (100 - 35), 75 (65 + 20 - 10).
  EXPECT_EQ(c.Lefts(), (std::vector<double>{10, 75, 85}));
  // The last step starts at offset 75 and is 100 wide, which gives 175. The height is that of the
  // tallest step, and shorter steps are still aligned to the vessel's top.
  EXPECT_EQ(c.vessel->box.width, 175);
  EXPECT_EQ(c.vessel->box.height, 60);
  for (const Node* s : c.steps) EXPECT_EQ(s->box.top_left->y, 20);
  EXPECT_EQ(c.vessel->box.top_left->x, 10);  // the vessel itself stays
}

TEST(SequenceGeometry, AdvanceKeepsTheWedgeOverlap) {
  struct Case {
    double width, advance;
  };
  // Above 35 the advance is the width less 35, so 100 gives 65 and 36 gives 1. From 35 down it is
  // half the width, so 35 gives 17.5 and 10 gives 5. Zero and negative widths advance by 0.
  for (const Case& c :
       std::initializer_list<Case>{{35, 17.5}, {36, 1}, {0, 0}, {-5, 0}, {100, 65}, {10, 5}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(SequenceAdvance(c.width), c.advance);
  }
}

TEST(SequenceGeometry, UnplacedVesselOnlyFinishes) {
  Chain c({{50, 20}, {50, 20}});
  // Without a corner on the vessel there is nothing to place the steps from. The vessel is still
  // sized and the work is still finished.
  c.vessel->SetTopLeft(nullptr);
  CountingWork work;
  ASSERT_TRUE(SyncGeometryWithWork(c.sequence, &work).ok());
  EXPECT_EQ(c.Lefts(), (std::vector<double>{-1, -1}));
  EXPECT_EQ(work.finishes, 1);
  EXPECT_EQ(work.steps, 3);            // one for the call, one per step while sizing
  EXPECT_EQ(c.vessel->box.width, 65);  // 15 + 50
}

TEST(SequenceGeometry, ErrorsOfWorkAndBrokenSequences) {
  Chain c({{50, 20}, {50, 20}});
  EXPECT_EQ(SyncGeometryWithWork(c.sequence, nullptr).error().Message(),
            "layout invariant violated: sequence geometry requires work accounting");
  CountingWork work;
  EXPECT_EQ(SyncGeometryWithWork(static_cast<Sequence*>(nullptr), &work).error().Message(),
            "layout invariant violated: sequence is missing its vessel");
  // A refused step is returned unchanged, whichever pass meets it.
  for (int at : {1, 2, 4, 5}) {
    SCOPED_TRACE(at);
    // A fresh counter is needed per round, since the refusal depends on the running count. With
    // two steps, 1 is the call itself and 2 falls in the sizing pass; 4 and 5 come after sizing,
    // while the steps are placed.
    CountingWork refusing;
    refusing.refuse_at = at;
    EXPECT_EQ(SyncGeometryWithWork(c.sequence, &refusing).error().Message(), "budget spent");
  }
  c.sequence->nodes.push_back(nullptr);
  EXPECT_EQ(SyncGeometryWithWork(c.sequence, &work).error().Message(),
            "layout invariant violated: sequence contains a nil step");
  // The form without work accounting throws on the broken sequence, where the other returns an
  // error.
  EXPECT_THROW(SyncGeometry(*c.sequence), panic::InvariantViolation);
}

TEST(SequenceGeometry, PlaceVesselAroundMovedSteps) {
  Chain c({{50, 20}, {50, 20}});
  c.steps[0]->SetTopLeft(c.f.arena->NewPoint(300, 40));
  c.steps[1]->SetTopLeft(c.f.arena->NewPoint(280, 55));
  PlaceVessel(*c.sequence);
  // Each coordinate is the smallest among the steps, taken separately: x comes from the second
  // step (280) and y from the first (40).
  EXPECT_EQ(c.vessel->box.top_left->x, 280);
  EXPECT_EQ(c.vessel->box.top_left->y, 40);
  EXPECT_EQ(c.vessel->box.width, 1);  // the size is not touched
  // One unplaced step leaves the vessel where it was.
  c.steps[1]->SetTopLeft(nullptr);
  geo::PointRef before = c.vessel->box.top_left;
  PlaceVessel(*c.sequence);
  EXPECT_EQ(c.vessel->box.top_left, before);
  EXPECT_EQ(First(*c.sequence), c.steps[0]);
  EXPECT_EQ(Last(*c.sequence), c.steps[1]);
  EXPECT_EQ(c.sequence->DebugID(), "[1, 2]");
}

TEST(SequenceGeometry, SyncSequencesReachesNestedVessels) {
  Chain c({{40, 20}, {40, 20}});
  // The vessel sits in a container; the graph lists the container only.
  Node* box = c.f.Add(50, 0, 0, 400, 300);
  // Both the node list and the top-level entry under the null key are emptied of the vessel, so it
  // can be found only through box.
  c.f.graph.nodes.clear();
  c.f.graph.nodes.push_back(box);
  c.f.graph.containers->erase(nullptr);
  (*c.f.graph.containers)[box] = Nodes{c.vessel};
  box->is_container = true;
  c.vessel->container = box;
  SyncSequences(c.f.graph);
  // A width of 40 advances by 5, which puts the second step at 15 and makes the vessel 5 + 40 = 45
  // wide.
  EXPECT_EQ(c.Lefts(), (std::vector<double>{10, 15}));  // a wedge of 35
  EXPECT_EQ(c.vessel->box.width, 45);
  // A graph without sequences is left alone.
  GraphFixture plain;
  Node* n = plain.Add(1, 5, 5, 10, 10);
  SyncSequences(plain.graph);
  EXPECT_EQ(n->box.top_left->x, 5);
}

// When none is set, side and the four box numbers are not compared and serve as fillers.
struct DecorationCase {
  std::string name;
  label::Position position;
  double width, height;
  std::string text;
  bool none;
  geo::Orientation side;
  double x, y, w, h;
};

TEST(SequenceGeometry, CaptionDecorations) {
  // The step: 100 x 50 at (0, 0).
  using O = geo::Orientation;
  // The expected boxes keep a gap of 5 from the step: the plain left caption starts at -100 - 5 =
  // -105 and the top one at -20 - 5 = -25. Side captions take half the label's height, 10 of 20,
  // centred on the step at y 20. Two spaces in a left caption take a further 20 off each end, so
  // it runs from -85 with width 60; at width 40 nothing remains and there is no decoration. The
  // top caption keeps its full box despite its spaces.
  for (const DecorationCase& c : std::vector<DecorationCase>{
           {"left, two spaces", label::kOutsideLeftMiddle, 100, 20, "ab  cd", false, O::kLeft, -85,
            20, 60, 10},
           {"left, plain", label::kOutsideLeftMiddle, 100, 20, "ab cd", false, O::kLeft, -105, 20,
            100, 10},
           {"left, too narrow", label::kOutsideLeftMiddle, 40, 20, "ab  cd", true, O::kNone, 0, 0,
            0, 0},
           {"right, tab", label::kOutsideRightTop, 100, 20, "ab\tcd", true, O::kNone, 0, 0, 0, 0},
           {"right, only spaces", label::kOutsideRightTop, 100, 20, "   ", true, O::kNone, 0, 0, 0,
            0},
           {"top keeps its box", label::kOutsideTopCenter, 100, 20, "ab   cd", false, O::kTop, 0,
            -25, 100, 20},
           {"bottom", label::kOutsideBottomRight, 30, 10, "x", false, O::kBottom, 65, 55, 30, 10},
           {"no size", label::kOutsideTopLeft, 0, 20, "x", true, O::kNone, 0, 0, 0, 0},
           {"inside", label::kInsideMiddleCenter, 30, 10, "x", true, O::kNone, 0, 0, 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    GraphFixture f;
    Node* step = f.Add(1, 0, 0, 100, 50);
    step->label = f.NewLabel(c.position, c.width, c.height, false, c.text);
    // Index 0 holds the caption's decoration and index 1 the icon's.
    StepDecoration d = StepDecorations(*step, step->box)[0];
    // A mismatch has to end the test here, because the checks below read the corner of the box,
    // which an absent decoration need not have.
    ASSERT_EQ(d.IsNone(), c.none);
    if (c.none) continue;
    EXPECT_EQ(d.owner, step);
    EXPECT_EQ(d.side, c.side);
    EXPECT_EQ(d.box.top_left->x, c.x);
    EXPECT_EQ(d.box.top_left->y, c.y);
    EXPECT_EQ(d.box.width, c.w);
    EXPECT_EQ(d.box.height, c.h);
  }
}

TEST(SequenceGeometry, IconDecorationsAndOtherBoxes) {
  GraphFixture f;
  Node* step = f.Add(1, 0, 0, 100, 50);
  step->InitIcon();
  step->icon->position = label::kInsideMiddleCenter;
  // An icon inside the step gives no decoration; the outside position set below does.
  EXPECT_TRUE(StepDecorations(*step, step->box)[1].IsNone());
  EXPECT_TRUE(StepDecorations(*step, step->box)[0].IsNone());  // no caption
  step->icon->position = label::kOutsideTopLeft;
  // The same size at another place moves the decoration with it.
  geo::Box elsewhere{f.arena->NewPoint(200, 100), 100, 50};
  StepDecoration here = StepDecorations(*step, step->box)[1];
  // The place comes from the box passed in and not from the step's own, so the decoration shifts
  // by exactly (200, 100).
  StepDecoration there = StepDecorations(*step, elsewhere)[1];
  ASSERT_FALSE(here.IsNone());
  EXPECT_EQ(here.side, geo::Orientation::kTop);
  EXPECT_GT(here.box.width, 0);
  EXPECT_EQ(here.box.width, here.box.height);
  EXPECT_EQ(there.box.top_left->x - here.box.top_left->x, 200);
  EXPECT_EQ(there.box.top_left->y - here.box.top_left->y, 100);
  // A box without a place has nothing to decorate.
  EXPECT_TRUE(StepDecorations(*step, geo::Box{nullptr, 100, 50})[1].IsNone());
}

TEST(SequenceGeometry, PlainCaptionSpacing) {
  struct Case {
    std::string text;
    bool plain;
  };
  // Plain means single spaces between words and no other white space: a space at either end, a
  // double space, a tab or a line break makes the caption not plain. Empty text counts as plain.
  for (const Case& c : std::initializer_list<Case>{{"", true},
                                                   {"one two three", true},
                                                   {" lead", false},
                                                   {"trail ", false},
                                                   {"two  spaces", false},
                                                   {"a\tb", false},
                                                   {"a\nb", false},
                                                   {"a\rb", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PlainCaptionSpacing(c.text), c.plain);
  }
}

}  // namespace sequence_geometry_test
}  // namespace vela::layoutgraph
