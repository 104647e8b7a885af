/*
 * Lays a sequence's steps out in one row and keeps its vessel sized to that row. The metered entry
 * point sizes the vessel from the step widths, then places the steps from the vessel's top-left;
 * the unmetered forms run the same code and raise its errors. Both passes move along by
 * SequenceAdvance, so the vessel's width and the step positions agree. PlaceVessel works the other
 * way, deriving the vessel's corner from steps that already have positions. The decoration
 * functions stand apart from this: they compute boxes against whatever box they are given and do
 * not move the node.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/sequence_geometry.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/text/trim.h"
#include "vela/lib/label/position.h"
#include "vela/lib/shape/shape.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/labelgeom/labelgeom.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/reachability.h"

namespace vela::layoutgraph {
namespace sequence_geometry_detail {

// Captions longer than this are not measured word by word.
constexpr size_t kMaxMeasuredCaptionBytes = 1024;

// A node without a graph has no arena to allocate from, so its point comes from geo::NewPoint
// instead.
geo::PointRef NewPointFor(const Node& node, double x, double y) {
  return node.graph != nullptr ? node.graph->arena().NewPoint(x, y) : geo::NewPoint(x, y);
}

// Relies on the caller having checked the vessel for null. The position is not touched here, only
// the size.
base::Result<void> ResizeVessel(Sequence& s, limits::WorkStepper* stepper) {
  double width = 0;
  double height = 0;
  double x = 0;
  for (const Node* step : s.nodes) {
    TRY(stepper->Step());
    if (step == nullptr) return invariant::New("sequence contains a nil step");
    // The maximum matters when a narrow step follows a wide one. Widths 100 and 60 put the second
    // step at 65 and give 125, but widths 100 and 20 end at 85, so the vessel stays 100 wide.
    width = std::max(width, x + std::max(0.0, step->box.width));
    height = std::max(height, std::max(0.0, step->box.height));
    x += SequenceAdvance(step->box.width);
  }
  s.vessel->SetSize(width, height);
  return base::Ok();
}

base::Result<void> ArrangeWithWork(Sequence& s, ClusterGeometryWork* work) {
  if (s.vessel == nullptr) return invariant::New("sequence is missing its vessel");
  // A vessel that has not been placed gives no origin, so the steps keep their positions and the
  // call still succeeds.
  if (s.vessel->box.top_left) {
    double x = s.vessel->box.top_left->x;
    double y = s.vessel->box.top_left->y;  // every step shares the vessel's top edge
    for (Node* step : s.nodes) {
      TRY(work->Step());
      // ResizeVessel has already rejected null steps on the SyncGeometryWithWork path, but
      // ArrangeSteps comes here directly.
      if (step == nullptr) return invariant::New("sequence contains a nil step");
      step->SetTopLeft(NewPointFor(*step, x, y));
      x += SequenceAdvance(step->box.width);
    }
  }
  return work->Finish();
}

// A fixed ASCII set, independent of the locale; bytes of multi-byte characters count as parts of
// words.
bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text's words joined by single spaces.
std::string CollapsedWords(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsAsciiSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsAsciiSpace(text[i])) ++i;
    // Only trailing white space was left, so stop before a separator is added for a word that does
    // not exist.
    if (i == start) break;
    if (!out.empty()) out += ' ';
    out.append(text.substr(start, i - start));
  }
  return out;
}

// Depends on the order of the position constants: outside top, left, right, then bottom. Callers
// check IsOutside first, because an inside position would still be mapped to some side.
geo::Orientation SideOf(label::Position p) {
  if (p <= label::kOutsideTopRight) return geo::Orientation::kTop;
  if (p <= label::kOutsideLeftBottom) return geo::Orientation::kLeft;
  if (p <= label::kOutsideRightBottom) return geo::Orientation::kRight;
  return geo::Orientation::kBottom;
}

// A side caption counts only over its middle half, less the room its
// surplus spaces would take.
StepDecoration NarrowSideCaption(StepDecoration d, const Label& caption) {
  // With a top of 100 and a height of 40, the box covers 110 to 130.
  d.box.top_left->y += 0.25 * caption.height;
  d.box.height = 0.5 * caption.height;
  if (PlainCaptionSpacing(caption.Text())) return d;
  std::string_view text = caption.Text();
  if (text.size() > kMaxMeasuredCaptionBytes || text.find_first_of("\r\n\t") != text.npos) {
    return {};
  }
  std::string words = CollapsedWords(text);
  // Each surplus character takes one caption height off both ends. "a  b" has 4 bytes against 3
  // collapsed, so at height 20 g is 20: a box 100 wide shrinks to 60 and starts 20 further right,
  // while one of 40 or less yields no decoration.
  double g = static_cast<double>(text.size() - words.size()) * caption.height;
  if (words.empty() || d.box.width <= 2 * g) return {};
  d.box.top_left->x += g;
  d.box.width -= 2 * g;
  return d;
}

StepDecoration CaptionDecoration(const Node& node, const geo::Box& box) {
  const Label* caption = node.label;
  if (caption == nullptr || !label::IsOutside(caption->position)) return {};
  if (caption->width <= 0 || caption->height <= 0) return {};
  StepDecoration d;
  d.side = SideOf(caption->position);
  d.box.top_left = label::GetPointOnBox(caption->position, box, 5, caption->width, caption->height);
  d.box.width = caption->width;
  d.box.height = caption->height;
  d.owner = const_cast<Node*>(&node);
  // Only side captions are narrowed; those above or below keep their full box.
  if (d.side == geo::Orientation::kLeft || d.side == geo::Orientation::kRight) {
    return NarrowSideCaption(std::move(d), *caption);
  }
  return d;
}

StepDecoration IconDecoration(const Node& node, const geo::Box& box) {
  if (!node.icon || !label::IsOutside(node.icon->position)) return {};
  double size = labelgeom::IconSize(box, node.icon->position);
  // The negated test also turns away a NaN size.
  if (!(size > 0)) return {};
  StepDecoration d;
  d.side = SideOf(node.icon->position);
  d.box.top_left = label::GetPointOnBox(node.icon->position, box, 5, size, size);
  d.box.width = size;
  d.box.height = size;
  d.owner = const_cast<Node*>(&node);
  return d;
}

}  // namespace sequence_geometry_detail

double SequenceAdvance(double width) {
  // Negated so that a NaN width gives 0 as well and cannot spread into the positions of later
  // steps.
  if (!(width > 0)) return 0;
  return width - shape::StepWedgeWidth(width);
}

base::Result<void> SyncGeometryWithWork(Sequence* s, ClusterGeometryWork* work) {
  using namespace sequence_geometry_detail;
  if (work == nullptr) return invariant::New("sequence geometry requires work accounting");
  // Charged before the sequence is looked at, so even a call that fails on a missing vessel uses
  // work.
  TRY(work->Step());
  if (s == nullptr || s->vessel == nullptr) return invariant::New("sequence is missing its vessel");
  // Sizing walks the whole list first, so a null step is reported before any step has been moved.
  TRY(ResizeVessel(*s, work));
  return ArrangeWithWork(*s, work);
}

void SyncGeometry(Sequence& s) {
  base::Result<void> r = SyncGeometryWithWork(&s, &UnmeteredGroupGeometryWork());
  if (!r.ok()) invariant::Raise(r.error());
}

void ArrangeSteps(Sequence& s) {
  base::Result<void> r =
      sequence_geometry_detail::ArrangeWithWork(s, &UnmeteredGroupGeometryWork());
  if (!r.ok()) invariant::Raise(r.error());
}

void PlaceVessel(Sequence& s) {
  // With no steps the minimums below would stay infinite and the vessel would be placed there.
  if (s.vessel == nullptr || s.nodes.empty()) return;
  double left = std::numeric_limits<double>::infinity();
  double top = left;
  for (const Node* step : s.nodes) {
    // Returns before the vessel is touched, so a partly placed row never yields a corner taken
    // from some of its steps.
    if (step == nullptr || !step->box.top_left) return;
    left = std::min(left, step->box.top_left->x);
    top = std::min(top, step->box.top_left->y);
  }
  s.vessel->SetTopLeft(sequence_geometry_detail::NewPointFor(*s.vessel, left, top));
}

Node* First(const Sequence& s) { return s.nodes.empty() ? nullptr : s.nodes.front(); }

Node* Last(const Sequence& s) { return s.nodes.empty() ? nullptr : s.nodes.back(); }

void SyncSequences(Graph& graph) {
  if (!graph.sequences || graph.sequences->empty()) return;
  // Iterates over a copy, so a change to the graph's node list during the walk cannot invalidate
  // this loop.
  for (Node* n : std::vector<Node*>(graph.nodes)) {
    if (n == nullptr) continue;
    // Inner vessels come first, so one that is itself a step has its new width before the outer
    // row is measured.
    WalkRDFS(*n, [&graph](Node* visited) {
      auto it = graph.sequences->find(visited);
      if (it == graph.sequences->end()) return;
      base::Result<void> r = SyncGeometryWithWork(it->second, &UnmeteredGroupGeometryWork());
      if (!r.ok()) invariant::Raise(r.error());
    });
  }
}

std::array<StepDecoration, 2> StepDecorations(const Node& node, const geo::Box& box) {
  using namespace sequence_geometry_detail;
  if (!box.top_left) return {};  // nothing to place the decorations against
  return {CaptionDecoration(node, box), IconDecoration(node, box)};
}

bool PlainCaptionSpacing(std::string_view text) {
  return base::TrimSpace(text).size() == text.size() && text.find("  ") == text.npos &&
         text.find_first_of("\r\n\t") == text.npos;
}

}  // namespace vela::layoutgraph
