// Grid folds: a grid cell that opens into a nested grid of its own, or
// closes back into a plain cell. The motion runs inside a narrowed window,
// the caption slides between its closed and open places, and the contents
// appear (or go) as the cell's edges reach them, clipped to its inner box.
#include <algorithm>

#include "vela/lib/label/position.h"
#include "vela/velalib/grid_motion_internal.h"

namespace vela::velalib::internal {
namespace grid_folds_detail {

// Opening folds end at 0.72 of the step and closing folds begin at 0.28. Since 1 - 0.28 is also
// 0.72, a mirrored closing reveals its contents within the same upper bound. Contents that start
// as late as 0.72 still finish at 0.72 + kRevealLength = 1, so changing one of these three values
// means rechecking the others.
constexpr double kOpeningEnd = 0.72;
constexpr double kClosingStart = 0.28;
constexpr double kRevealLength = 0.28;
constexpr double kLabelSpacing = 5;

// A fold candidate: the open and the closed node, or none.
std::optional<std::pair<const GridNode*, const GridNode*>> FoldNodes(const GridNode& p,
                                                                     const GridNode& n) {
  if (!p.grid_cell || !n.grid_cell) return std::nullopt;
  if (p.shape->type != "rectangle" || n.shape->type != "rectangle") return std::nullopt;
  // The side with children is taken as open. If both sides have children, or neither has, the test
  // two lines down rejects the pair.
  const GridNode* open = p.children.empty() ? &n : &p;
  const GridNode* closed = p.children.empty() ? &p : &n;
  if (!closed->children.empty() || !open->is_grid || open->children.empty()) return std::nullopt;
  // Growth in one dimension is enough. PlanGridFolds repeats these comparisons, so at least one of
  // its rx and ry is computed.
  if (!(open->shape->width > closed->shape->width || open->shape->height > closed->shape->height)) {
    return std::nullopt;
  }
  return std::make_pair(open, closed);
}

// Gives a whole subtree the start of its top child, so nested contents appear together with it.
// Recursion stops at the depth limit.
void AddDetails(GridMotionDetail& d, const GridFold& fold, const GridNode& node, double start,
                int depth) {
  if (depth >= v2irizoz::kMaxHashBoardDepth) return;
  d.details.insert_or_assign(node.shape->id, GridFoldDetail{&fold, node.shape, start});
  for (const GridNode* child : node.children) AddDetails(d, fold, *child, start, depth + 1);
}

// Relies on the inside positions being contiguous in the enum.
bool InsidePosition(label::Position p) {
  return p >= label::kInsideTopLeft && p <= label::kInsideBottomRight;
}

geo::PointRef CaptionTopLeft(const v2irizoz::Shape& s, label::Position position) {
  geo::Box box{geo::NewPoint(static_cast<double>(s.pos.x), static_cast<double>(s.pos.y)),
               static_cast<double>(s.width), static_cast<double>(s.height)};
  return label::GetPointOnBox(position, box, kLabelSpacing, static_cast<double>(s.label_width),
                              static_cast<double>(s.label_height));
}

}  // namespace grid_folds_detail

void PlanGridFolds(GridMotionDetail& d, const GridNodeMap& previous, const GridNodeMap& next) {
  using grid_folds_detail::FoldNodes;
  d.fold_end = 1;
  struct Found {
    const GridFold* fold;
    const GridNode* open;
  };
  // Holds pointers to entries of d.folds, as do the details made from them, so those entries must
  // stay in place while either is used.
  std::vector<Found> found;
  for (const auto& [id, p] : previous) {
    const GridNode* n = FindGridNode(next, id);
    if (n == nullptr) continue;
    auto nodes = FoldNodes(p, *n);
    if (!nodes) continue;
    bool opening = p.children.empty();
    auto [it, fresh] =
        d.folds.insert_or_assign(id, GridFold{nodes->second->shape, nodes->first->shape, opening});
    found.push_back({&it->second, nodes->first});
    // One step may hold both kinds of fold. They then share the window 0.28 to 0.72.
    if (opening) {
      d.fold_end = grid_folds_detail::kOpeningEnd;
    } else {
      d.fold_start = grid_folds_detail::kClosingStart;
    }
  }
  // Needs a second pass, because each start depends on fold_start and fold_end, which the last
  // fold found may still change.
  for (const Found& f : found) {
    const GridFold& fold = *f.fold;
    // Starts are measured in fold progress, 0 for closed and 1 for open, so a closing fold uses
    // the window mirrored in time.
    double s = fold.opening ? d.fold_start : 1 - d.fold_end;
    double e = fold.opening ? d.fold_end : 1 - d.fold_start;
    const v2irizoz::Shape& open = *fold.open;
    const v2irizoz::Shape& closed = *fold.closed;
    for (const GridNode* child : f.open->children) {
      const v2irizoz::Shape& c = *child->shape;
      // Half of both strokes plus one, rounded down: strokes 2 and 2 give 3.
      int64_t inset = (c.stroke_width + open.stroke_width + 2) / 2;
      double rx = 0;
      double ry = 0;
      // A dimension that does not grow has no span to measure against and leaves its phase at 0.
      if (open.width > closed.width) {
        rx = GridPhase(static_cast<double>(c.pos.x - open.pos.x + c.width + inset),
                       static_cast<double>(closed.width), static_cast<double>(open.width));
      }
      if (open.height > closed.height) {
        ry = GridPhase(static_cast<double>(c.pos.y - open.pos.y + c.height + inset),
                       static_cast<double>(closed.height), static_cast<double>(open.height));
      }
      // The later of the two edges decides, but never before the middle of the window. With s = 0
      // and e = 0.72, phases 0.8 and 0.3 give 0.576, while 0.4 and 0.3 give 0.36.
      double start = s + (e - s) * std::max(0.5, std::max(rx, ry));
      grid_folds_detail::AddDetails(d, fold, *child, start, 0);
    }
  }
}

void GridFold::Caption(v2irizoz::Shape& frame_shape, double l) const {
  using grid_folds_detail::InsidePosition;
  const v2irizoz::Shape& c = *closed;
  const v2irizoz::Shape& o = *open;
  // Each early return here leaves the frame's caption as the caller set it. Only an identical,
  // non-empty label without a language can slide.
  if (c.label.empty() || c.label != o.label || !c.language.empty() || !o.language.empty()) return;
  if (c.label_position == o.label_position || frame_shape.icon.has_value()) return;
  label::Position cp = label::FromString(c.label_position);
  label::Position op = label::FromString(o.label_position);
  if (!InsidePosition(cp) || !InsidePosition(op)) return;
  double p = Progress(l);
  // At the exact ends the named position is used instead of a computed point, so the caption rests
  // just as on the plain board.
  if (p == 0) {
    frame_shape.label_position = c.label_position;
    return;
  }
  if (p == 1) {
    frame_shape.label_position = o.label_position;
    return;
  }
  // Each end is measured in its own box with its own label size. From x = 100 to x = 40, p = 0.25
  // gives 85.
  geo::PointRef pc = grid_folds_detail::CaptionTopLeft(c, cp);
  geo::PointRef po = grid_folds_detail::CaptionTopLeft(o, op);
  frame_shape.motion_label_top_left = v2irizoz::Point{GridNearest(pc->x + (po->x - pc->x) * p),
                                                      GridNearest(pc->y + (po->y - pc->y) * p)};
}

// Progress at a drives the opacity and progress at l drives the geometry. A result of 0 means
// nothing is to be shown.
double GridFoldDetail::Sample(double a, double l, v2irizoz::Shape& frame_shape) const {
  const v2irizoz::Shape& c = *fold->closed;
  const v2irizoz::Shape& o = *fold->open;
  double reveal = GridEase(
      GridPhase(fold->Progress(a), reveal_start, reveal_start + grid_folds_detail::kRevealLength));
  if (reveal == 0) return 0;
  double q = fold->Progress(l);
  int64_t cx = GridLerpInt(c.pos.x, o.pos.x, q);
  int64_t cy = GridLerpInt(c.pos.y, o.pos.y, q);
  // Contents keep their offset from the grid's top left corner and their full size. With the open
  // grid at 200, a child at 230 and the corner now at 120, the child is drawn at 150.
  frame_shape.pos = {endpoint->pos.x + cx - o.pos.x, endpoint->pos.y + cy - o.pos.y};
  frame_shape.width = endpoint->width;
  frame_shape.height = endpoint->height;
  frame_shape.opacity *= reveal;
  // A fully open grid needs no clip. Before that, the clip is the current box less half the
  // thicker stroke, rounded up: stroke 3 takes 2 from each side.
  if (q < 1) {
    int64_t border = (std::max(c.stroke_width, o.stroke_width) + 1) / 2;
    int64_t cw = GridLerpInt(c.width, o.width, q);
    int64_t ch = GridLerpInt(c.height, o.height, q);
    // No inner pixel is left to draw in. Position, size and opacity have already been written by
    // now, so the caller must go by the returned 0.
    if (cw - 2 * border < 1 || ch - 2 * border < 1) return 0;
    frame_shape.motion_clip =
        v2irizoz::MotionClip{{cx + border, cy + border}, cw - 2 * border, ch - 2 * border};
  }
  return reveal;
}

}  // namespace vela::velalib::internal
