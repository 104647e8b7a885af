#pragma once
// Sequence geometry: a chain of step nodes drawn as interlocking chevrons
// in one row. The vessel is sized around its steps, the steps are laid out
// left to right along its top edge (each overlapping its predecessor by the
// step outline's wedge), and the vessel can be placed around steps that
// were moved. Also the boxes a step's outside caption and icon take, which
// step decorations are compared and cleared by.
//
//   TRY(SyncGeometryWithWork(sequence, &work));  // metered
//   SyncSequences(graph);                        // unmetered, after a change
//   std::array<StepDecoration, 2> around = StepDecorations(*step, step->box);
#include <array>
#include <string_view>

#include "base/errors/result.h"
#include "vela/lib/geo/box.h"
#include "vela/lib/geo/orientation.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/cluster_geometry.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"

namespace vela::layoutgraph {

// From a step's left side to the next step's: its width less the wedge it
// shares with the next one (half the width up to 35, then 35); 0 for a
// width of 0 or less.
double SequenceAdvance(double width);

// Sizes the vessel around the steps, then lays the steps out in it; one
// unit per step. Without work: the invariant error "sequence geometry
// requires work accounting".
base::Result<void> SyncGeometryWithWork(Sequence* sequence, ClusterGeometryWork* work);
// Unmetered forms; an error is a broken sequence and is raised.
void SyncGeometry(Sequence& sequence);
void ArrangeSteps(Sequence& sequence);
// Moves the vessel's top-left to the steps' top-left corner; an unplaced
// step leaves the vessel alone. The sequence holds at least one step.
void PlaceVessel(Sequence& sequence);
Node* First(const Sequence& sequence);
Node* Last(const Sequence& sequence);
// Re-synchronises every sequence vessel of the graph, inner ones first;
// nothing for a graph without sequences.
void SyncSequences(Graph& graph);

// The box a step's caption or icon takes outside the step, on `side`. No
// owner and no top-left mean none.
struct StepDecoration {
  geo::Orientation side = geo::Orientation::kNone;
  geo::Box box;
  Node* owner = nullptr;

  bool IsNone() const { return owner == nullptr && box.top_left == nullptr; }
};
// The caption's decoration, then the icon's, for the node drawn in `box`
// (its own box, or one of its size elsewhere).
std::array<StepDecoration, 2> StepDecorations(const Node& node, const geo::Box& box);

// No white space at either end, no two spaces in a row, no CR, LF or tab.
bool PlainCaptionSpacing(std::string_view text);

}  // namespace vela::layoutgraph
