/*
 * Moves the single inner rectangle of a one-frame board off the frame's caption or icon, or
 * re-centres it when its own caption leaves the frame. ClearIsolatedFrameDecoration returns early
 * unless the board matches this narrow case, then takes the drawn boxes of both nodes and treats
 * the inner body and caption as one content box. It computes a few whole-unit offsets, tests them
 * with FrameContains and hands the chosen one to Apply, the one place that changes a position. If
 * no offset fits, the graph stays as it was.
 */
#include <cmath>
#include <optional>
#include <utility>

#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/decoration_boxes_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/sequence_geometry.h"
#include "vela/velalayouts/velaostrellayout/isolated_frame_internal.h"
#include "vela/velalayouts/velaostrellayout/pinned_near_internal.h"

namespace vela::velaostrellayout {
namespace isolated_frame_detail {

using layoutgraph::Node;

bool StyleEmpty(const velagraph::Style& s) { return StyleOnlyFontSize(s) && !s.font_size; }

bool PlainObject(const velagraph::Object& o) {
  const velagraph::Attributes& a = o.attributes();
  return !a.tooltip_position && !a.left && !a.top && !a.grid_rows && !a.grid_columns &&
         !a.tooltip && !a.link && a.language().empty() && !o.content_aspect_ratio() &&
         a.classes().empty() && StyleOnlyFontSize(a.style) && StyleEmpty(*a.icon_style) &&
         layoutgraph::PlainCaptionSpacing(a.label.value);
}

// Boxes that only touch do not overlap: with a ending at x = 10 and b starting there, 10 < 10 is
// false.
bool StrictlyOverlap(const geo::Box& a, const geo::Box& b) {
  return a.top_left->x < b.top_left->x + b.width && b.top_left->x < a.top_left->x + a.width &&
         a.top_left->y < b.top_left->y + b.height && b.top_left->y < a.top_left->y + a.height;
}

// The body grown to cover the caption.
geo::Box Content(const NodeDecorationBoxes& drawn) {
  double x1 = drawn.body.top_left->x, y1 = drawn.body.top_left->y;
  double x2 = x1 + drawn.body.width, y2 = y1 + drawn.body.height;
  if (drawn.caption) {
    const geo::Box& c = *drawn.caption;
    x1 = std::min(x1, c.top_left->x);
    y1 = std::min(y1, c.top_left->y);
    x2 = std::max(x2, c.top_left->x + c.width);
    y2 = std::max(y2, c.top_left->y + c.height);
  }
  geo::Box box;
  box.top_left = geo::NewPoint(x1, y1);
  box.width = x2 - x1;
  box.height = y2 - y1;
  return box;
}

void Apply(Node& inner, double x, double y) {
  // An axis with a zero offset keeps its coordinate, fraction included. Otherwise the fraction is
  // cut first, so 22.5 moved by 13 gives 35.
  geo::Point& corner = inner.MutableCorner();
  if (x != 0) corner.x = std::trunc(corner.x) + x;
  if (y != 0) corner.y = std::trunc(corner.y) + y;
}

}  // namespace isolated_frame_detail

bool FrameContains(const geo::Box& frame, const geo::Point& content, bool elliptical,
                   double content_width, double content_height, double offset_x, double offset_y,
                   double margin) {
  double half_w = frame.width / 2;
  double half_h = frame.height / 2;
  // hx and hy reach from the frame's centre to the content's farther edge, margin included. With a
  // frame 200 wide at 0 and content 40 wide at 60, offset 10 and margin 20, hx is 20 + 10 + 20 =
  // 50.
  double hx = content_width / 2 +
              std::fabs(offset_x + content.x + content_width / 2 - (frame.top_left->x + half_w)) +
              margin;
  double hy = content_height / 2 +
              std::fabs(offset_y + content.y + content_height / 2 - (frame.top_left->y + half_h)) +
              margin;
  // The farthest corner decides for the ellipse. With both halves 100, hx = hy = 80 fits the box
  // but gives 1.28 here and fails.
  if (elliptical) return (hx / half_w) * (hx / half_w) + (hy / half_h) * (hy / half_h) <= 1;
  return hx <= half_w && hy <= half_h;
}

void ClearIsolatedFrameDecoration(const velagraph::Graph& board, layoutgraph::Graph& graph) {
  using isolated_frame_detail::Content;
  using layoutgraph::Node;
  if (board.objects.size() != 2 || !board.edges.empty()) return;
  if (graph.nodes.size() != 2 || graph.is_root_hierarchy || graph.containers == nullptr) return;
  auto top = graph.containers->find(nullptr);
  if (top == graph.containers->end() || top->second.size() != 1) return;
  Node* frame = top->second.front();
  auto held = graph.containers->find(frame);
  // A null frame would find the top-level entry again, so the null test is needed besides the
  // lookup.
  if (frame == nullptr || held == graph.containers->end() || held->second.size() != 1) return;
  Node* inner = held->second.front();
  if (inner == nullptr || !frame->IsPlaced() || !inner->IsPlaced()) return;
  const std::string& frame_type = frame->shape.GetType();
  bool elliptical = frame_type == "Oval" || frame_type == "Circle";
  if (!elliptical && frame_type != "Square" && frame_type != "RealSquare") return;
  const std::string& inner_type = inner->shape.GetType();
  if (inner_type != "Square" && inner_type != "RealSquare") return;
  if (frame->force_hierarchy || inner->force_hierarchy || inner->icon) return;
  for (const velagraph::Object* o : board.objects) {
    if (!isolated_frame_detail::PlainObject(*o)) return;
  }
  NodeDecorationBoxes framed = RenderedDecorationBoxes(*frame);
  NodeDecorationBoxes drawn = RenderedDecorationBoxes(*inner);
  geo::Box content = Content(drawn);
  auto fits = [&](double x, double y, double margin) {
    return FrameContains(framed.body, *content.top_left, elliptical, content.width, content.height,
                         x, y, margin);
  };
  // Nothing of the frame's own is in the way here, so the one reason to move is an inner caption,
  // fixed and inside its node, that reaches past the frame.
  if (frame->label == nullptr && !frame->icon) {
    if (inner->label == nullptr || !drawn.caption || !inner->label->PositionFixed() ||
        label::IsOutside(inner->label->position)) {
      return;
    }
    const geo::Box& caption = *drawn.caption;
    if (FrameContains(framed.body, *caption.top_left, elliptical, caption.width, caption.height, 0,
                      0, 0)) {
      return;
    }
    double dx = std::round(framed.body.top_left->x + framed.body.width / 2 -
                           (content.top_left->x + content.width / 2));
    double dy = std::round(framed.body.top_left->y + framed.body.height / 2 -
                           (content.top_left->y + content.height / 2));
    // One-axis moves come before the diagonal one, and the first that fits wins, even if a later
    // one would be shorter.
    for (auto [x, y] : {std::pair{dx, 0.0}, std::pair{0.0, dy}, std::pair{dx, dy}}) {
      if (fits(x, y, kIsolatedFrameMargin)) {
        isolated_frame_detail::Apply(*inner, x, y);
        return;
      }
    }
    return;
  }
  bool caption_counts = false;
  if (frame->label != nullptr && !label::IsOutside(frame->label->position)) {
    if (!frame->label->PositionFixed()) return;
    caption_counts = framed.caption.has_value();
  }
  std::optional<geo::Box> decoration;
  if (!frame->icon || label::IsOutside(frame->icon->position)) {
    if (caption_counts) decoration = framed.caption;
  } else {
    // One obstacle at most is handled: an inside icon together with an inside caption ends the
    // pass.
    if (caption_counts || !frame->icon->PositionFixed()) return;
    decoration = framed.icon;
  }
  if (!decoration) return;
  if (!isolated_frame_detail::StrictlyOverlap(*decoration, drawn.body) &&
      !(drawn.caption && isolated_frame_detail::StrictlyOverlap(*decoration, *drawn.caption))) {
    return;
  }
  const geo::Box& d = *decoration;
  const geo::Point& c = *content.top_left;
  // Below, above, right of and left of the decoration, each rounded away from it. A decoration
  // ending at y = 30 with content at 22.5 gives ceil(30 + 5 - 22.5) = 13.
  const std::pair<double, double> offsets[] = {
      {0, std::ceil(d.top_left->y + d.height + kIsolatedFrameGap - c.y)},
      {0, std::floor(d.top_left->y - kIsolatedFrameGap - (c.y + content.height))},
      {std::ceil(d.top_left->x + d.width + kIsolatedFrameGap - c.x), 0},
      {std::floor(d.top_left->x - kIsolatedFrameGap - (c.x + content.width)), 0},
  };
  std::optional<std::pair<double, double>> best;
  for (const auto& [x, y] : offsets) {
    if (!fits(x, y, kIsolatedFrameMargin)) continue;
    // One part of each offset is zero, so the sum is the move's length. On a tie the earlier entry
    // stays, which prefers vertical moves.
    if (!best || std::fabs(x) + std::fabs(y) < std::fabs(best->first) + std::fabs(best->second)) {
      best = std::pair{x, y};
    }
  }
  if (best) isolated_frame_detail::Apply(*inner, best->first, best->second);
}

}  // namespace vela::velaostrellayout
