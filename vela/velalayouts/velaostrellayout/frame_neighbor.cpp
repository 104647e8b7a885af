/*
 * Stacks two joined shapes of a pinned frame vertically and narrows the frame so that it stops
 * short of the pinned shape it overlaps. A long run of checks comes first and only reads: it
 * identifies frame, pair and neighbour from the container lists and the single edge, then derives
 * the new geometry from the old coordinates. The writes stand together at the end, after the last
 * early return, so a refused board is left untouched. A new condition belongs before the first
 * write.
 */
#include <algorithm>
#include <cmath>

#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/decoration_boxes_internal.h"
#include "vela/velalayouts/velaostrellayout/frame_neighbor_internal.h"
#include "vela/velalayouts/velaostrellayout/pinned_near_internal.h"

namespace vela::velaostrellayout {
namespace frame_neighbor_detail {

using layoutgraph::Node;

// The finite test is needed because floor(infinity) equals infinity and would pass the comparison
// alone.
bool Whole(double v) { return std::isfinite(v) && v == std::floor(v); }

bool PlainObject(const velagraph::Object& o) {
  const std::string& shape = o.attributes().shape.value;
  const std::string& direction = o.attributes().direction().value;
  return (shape.empty() || shape == "rectangle") && (direction.empty() || direction == "down") &&
         o.attributes().near_key == nullptr && LooseObject(o);
}

bool PlainNode(const Node& n) {
  return n.shape.GetType() == "Square" && !n.is_invisible && !n.is_3d && !n.is_multiple &&
         n.sequence == nullptr && n.IsPlaced() && Whole(n.box.width) && Whole(n.box.height);
}

// No label, or one centred inside with room around it.
bool RoomyLabel(const Node& n) {
  if (n.label == nullptr) return true;
  // A label 50 wide needs a box at least 60 wide; the same room is asked for in height.
  return n.label->position == label::kInsideMiddleCenter &&
         n.box.width >= n.label->width + kFrameShapeLabelRoom &&
         n.box.height >= n.label->height + kFrameShapeLabelRoom;
}

// Touching sides do not count: a box ending at x = 100 and another starting at 100 do not overlap.
bool StrictlyOverlap(const Node& a, const Node& b) {
  const geo::Point& p = a.Corner();
  const geo::Point& q = b.Corner();
  return p.x < q.x + b.box.width && q.x < p.x + a.box.width && p.y < q.y + b.box.height &&
         q.y < p.y + a.box.height;
}

bool EmptyStyle(const velagraph::Style& s) { return StyleOnlyFontSize(s) && !s.font_size; }

}  // namespace frame_neighbor_detail

void ClearPinnedFrameNeighbor(const velagraph::Graph& board, layoutgraph::Graph& graph) {
  using frame_neighbor_detail::Whole;
  using layoutgraph::Node;
  if (board.objects.size() != 4 || board.edges.size() != 1) return;
  if (graph.nodes.size() != 4 || graph.edges.size() != 1 || graph.is_root_hierarchy) return;
  if (graph.containers == nullptr) return;
  // The null key lists the nodes without a container. Its two entries have to be the frame and the
  // neighbour, which together with the pair make up the four nodes.
  auto top = graph.containers->find(nullptr);
  if (top == graph.containers->end() || top->second.size() != 2) return;
  if (board.theme && board.theme->special_rules.outer_container_double_border) return;
  layoutgraph::Edge* e = graph.edges.front();
  if (e == nullptr || e->from == nullptr || e->to == nullptr || e->from == e->to) return;
  Node* a = e->from;
  Node* b = e->to;
  Node* f = a->container;
  if (f == nullptr || b->container != f || f->container != nullptr) return;
  // The height must be requested and already met, while a requested width refuses the frame,
  // because the width is what changes below.
  if (f->fixed_top_left == nullptr || !f->DesiredHeight() || f->box.height != *f->DesiredHeight() ||
      f->DesiredWidth() || !f->IsPlaced()) {
    return;
  }
  if (a->fixed_top_left != nullptr || b->fixed_top_left != nullptr) return;
  auto held = graph.containers->find(f);
  if (held == graph.containers->end() || held->second.size() != 2) return;
  const velagraph::Edge& ve = *board.edges.front();
  if (!ve.dst_arrow || ve.src_arrow || !frame_neighbor_detail::EmptyStyle(ve.attributes().style)) {
    return;
  }
  if (e->keep_explicit || e->label != nullptr || e->is_curve || e->points.size() != 2) return;
  Node* n = top->second[0] == f ? top->second[1] : top->second[0];
  if (n == nullptr || n == f || n->fixed_top_left == nullptr || !n->IsPlaced()) return;
  if (!frame_neighbor_detail::StrictlyOverlap(*f, *n)) return;
  for (const velagraph::Object* o : board.objects) {
    if (!frame_neighbor_detail::PlainObject(*o)) return;
  }
  const std::string& root_direction = board.root->attributes().direction().value;
  if (!root_direction.empty() && root_direction != "down") return;
  for (const Node* node : graph.nodes) {
    if (node == nullptr || !frame_neighbor_detail::PlainNode(*node)) return;
  }
  if (!frame_neighbor_detail::RoomyLabel(*a) || !frame_neighbor_detail::RoomyLabel(*b)) return;
  const geo::PointRef& first = e->points[0];
  const geo::PointRef& second = e->points[1];
  if (first == nullptr || second == nullptr) return;
  const geo::Point& pa = a->Corner();
  const geo::Point& pb = b->Corner();
  // The comparisons are exact: the route must leave the middle of a's right side and enter the
  // middle of b's left side, level and running rightwards.
  if (first->x != pa.x + a->box.width || first->y != pa.y + a->box.height / 2) return;
  if (second->x != pb.x || second->y != pb.y + b->box.height / 2) return;
  if (first->y != second->y || !(first->x < second->x)) return;

  const geo::Point& pf = f->Corner();
  double w = std::max(a->box.width, b->box.width);
  // The pair's old span is replaced by the wider shape, so both side margins survive. With the
  // frame at 0 and 280 wide, a at 20 and 60 wide, b at 180 and 80 wide, the span is 240 and the
  // new width 280 - 240 + 80 = 120.
  double new_width = f->box.width - (pb.x + b->box.width - pa.x) + w;
  double frame_end = pf.x + new_width + kFrameNeighborGap;
  if (frame_end > n->Corner().x) return;
  NodeDecorationBoxes neighbour = RenderedDecorationBoxes(*n);
  // A caption can start further left than its body, so it is tested separately.
  if (neighbour.caption && frame_end > neighbour.caption->top_left->x) return;
  double centre = pa.x + w / 2;
  double new_top = std::min(pa.y, pb.y);
  double ax = centre - a->box.width / 2;
  double bx = centre - b->box.width / 2;
  double length = second->x - first->x;
  // Centring can produce half units: widths 61 and 80 with a at 20 give ax = 29.5, which is
  // refused.
  if (!Whole(ax) || !Whole(bx) || !Whole(new_top) || !Whole(length)) return;
  // The margin under the stack matches the one above it but is at least kFrameNeighborGap.
  double margin = std::max(kFrameNeighborGap, new_top - pf.y);
  if (new_top + a->box.height + length + b->box.height + margin > pf.y + f->box.height) return;
  if (f->label != nullptr && (f->label->position != label::kInsideTopCenter ||
                              new_width < f->label->width + kFrameLabelRoom)) {
    return;
  }
  NodeDecorationBoxes frame = RenderedDecorationBoxes(*f);
  // This box is measured at the frame's old width, so only its vertical extent is used.
  if (frame.caption &&
      new_top < frame.caption->top_left->y + frame.caption->height + kFrameCaptionGap) {
    return;
  }
  f->SetWidth(new_width);
  a->SetTopLeft(graph.arena().NewPoint(ax, new_top));
  double b_top = new_top + a->box.height + length;
  b->SetTopLeft(graph.arena().NewPoint(bx, b_top));
  // Both points lie on the shared centre line, from a's bottom to b's top, which keeps the old
  // connection length.
  e->points = {graph.arena().NewPoint(centre, new_top + a->box.height),
               graph.arena().NewPoint(centre, b_top)};
}

}  // namespace vela::velaostrellayout
