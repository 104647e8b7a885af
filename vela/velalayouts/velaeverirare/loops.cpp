/*
 * Moves the labels of self-loops by two separate routes. DeconflictSelfLoopLabels compares label
 * boxes among the loops of one object and slides a later label along its route when it overlaps an
 * earlier one. ClearSelfLoopLabelBends finds labels that cover a rounded corner and hands each to
 * Obstacles, a grid of object, label, icon and route boxes that seeks a free place. Both write
 * only an edge's label position and percentage, so routes stay as they are. The grid is a
 * snapshot, so once it is built a label has to be moved through Obstacles::Move to keep it true.
 */
#include "vela/velalayouts/velaeverirare/loops.h"

#include <cmath>
#include <unordered_map>

#include "vela/lib/label/position_names.h"
#include "vela/v2irizoz/connection.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaeverirare/bends.h"

namespace vela::velaeverirare::internal {
namespace loops_detail {  // this file's helpers; a unity batch keeps them apart

using velagraph::Edge;
using velagraph::Graph;
using velagraph::Object;

// At these positions the label sits on the line itself, so touching its own route is expected
// there and Blocker forgives one straight piece.
bool OnRoute(label::Position p) {
  return p == label::kInsideMiddleLeft || p == label::kInsideMiddleCenter ||
         p == label::kInsideMiddleRight || p == label::kUnlockedMiddle;
}

label::Position PositionOf(const Edge& e) { return e.LabelPositionValue(); }

// Takes a style value only when the whole text is a number: "3" gives 3, while "3px" or an empty
// text gives none and the caller keeps its default.
std::optional<double> ReadNumber(const velagraph::OptionalScalar& s) {
  if (!s.has_value()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s->value.c_str(), &end);
  if (end == s->value.c_str() || *end != '\0') return std::nullopt;
  return v;
}

// The area a label claims in the collision tests: its text box, 2 units wider on each side, and
// the icon's room if there is one.
SpatialBounds LabelBounds(const v2irizoz::Connection& c) {
  geo::PointRef tl = v2irizoz::GetLabelTopLeft(c);
  // NaN marks a label without a place; comparisons with NaN are false, so such bounds never win an
  // ordering test.
  if (!tl) return {NAN, NAN, NAN, NAN};
  double w = double(c.label_width), h = double(c.label_height);
  SpatialBounds b{tl->x - 2, tl->y, tl->x + w + 2, tl->y + h};
  if (c.icon.has_value()) {
    // The icon row is at least 32 high: a label of height 20 gets 6 above and 6 below, and one of
    // 32 or more gets nothing.
    double m = std::max(0.0, (32 - h) * 0.5);
    b.min_x -= 40;
    b.min_y -= m;
    b.max_y += m;
  }
  return b;
}

using PieceVisitor = std::function<void(bool curved, const SpatialBounds&)>;

SpatialBounds Grow(SpatialBounds b, double by) {
  return {b.min_x - by, b.min_y - by, b.max_x + by, b.max_y + by};
}

// Halves the cubic at its midpoint until `depth` runs out, so depth 2 visits four pieces. More
// depth gives tighter boxes but more grid entries.
void VisitBend(const geo::Point& p0, const geo::Point& p1, const geo::Point& p2,
               const geo::Point& p3, int depth, double grow, const PieceVisitor& visit) {
  if (depth == 0) {
    // The two segments hold all four control points, and a Bézier curve stays within the hull of
    // its control points, so this box covers the whole piece.
    visit(true, Grow(Union(BoundsForSegment(p0, p1), BoundsForSegment(p2, p3)), grow));
    return;
  }
  auto mid = [](const geo::Point& a, const geo::Point& b) {
    return geo::Point{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
  };
  geo::Point a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3);
  geo::Point d = mid(a, b), e = mid(b, c);
  geo::Point m = mid(d, e);
  VisitBend(p0, a, d, m, depth - 1, grow, visit);
  VisitBend(m, e, c, p3, depth - 1, grow, visit);
}

// Reports the drawn path as boxes, with rounded corners marked as curved, so callers can tell a
// bend from a straight run.
void WalkPath(const v2irizoz::Connection& c, const PieceVisitor& visit) {
  if (c.route.size() < 2) return;
  // Half the stroke lies on each side of the centre line, hence the growth by half the width.
  double s = double(c.stroke_width) * 0.5;
  geo::Point current;
  v2irizoz::PathCommands(c, geo::Point{0, 0}, geo::Point{0, 0},
                         [&](const v2irizoz::ConnectionPathCommand& cmd) {
                           using Cmd = v2irizoz::ConnectionPathCommand;
                           if (cmd.kind == Cmd::kLine) {
                             visit(false, Grow(BoundsForSegment(current, cmd.end), s));
                           } else if (cmd.kind == Cmd::kCubic || cmd.kind == Cmd::kSmooth) {
                             VisitBend(current, cmd.control1, cmd.control2, cmd.end, 2, s, visit);
                           }
                           // Runs for every kind of command, including those that draw nothing
                           // here, because the next piece starts where this one ended.
                           current = cmd.end;
                           return true;
                         });
}

struct Candidate {
  label::Position position;
  double fraction;
  SpatialBounds bounds;
};

// The middle of the route comes first, then places ever farther from it, so the first fit is also
// the most central one.
constexpr double kFractions[] = {0.5, 0.4, 0.6, 0.3, 0.7, 0.2, 0.8, 0.1, 0.9};

// Holds what a loop label may collide with and finds new places for labels. Blocker tests one
// place, Candidates lists places in order of preference, and Place combines the two and commits
// through Move.
class Obstacles {
 public:
  explicit Obstacles(Graph& g) : g_(g) {
    SpatialBounds region{0, 0, 0, 0};
    for (const Object* o : g.objects) region = Union(region, BoxBounds(o));
    grid_.Reset(region);
    // Objects go in first and in graph order, because Blocker reads an id below object_ids_.size()
    // as an index into g.objects. An object without a box is added as well, so the numbering has
    // no gaps.
    for (const Object* o : g.objects) {
      object_ids_.push_back(grid_.Add(BoxBounds(o)));
    }
    for (const Object* o : g.objects) {
      std::string_view shape = o->attributes().shape.value;
      bool labelled =
          shape != "code" && shape != "text" && shape != "class" && shape != "sql_table";
      if (labelled && !o->attributes().label.value.empty()) {
        if (geo::PointRef tl = o->GetLabelTopLeft()) {
          grid_.Add({tl->x, tl->y, tl->x + o->attributes().label_dimensions.width,
                     tl->y + o->attributes().label_dimensions.height});
        }
      }
      if (o->attributes().icon.has_value() && shape != "image") {
        if (geo::PointRef tl = o->GetIconTopLeft()) {
          grid_.Add({tl->x, tl->y, tl->x + 64, tl->y + 64});
        }
      }
    }
    for (Edge* e : g.edges) {
      if (e->route().size() < 2) continue;
      v2irizoz::Connection c = LoopLabelConnection(g, *e);
      bool loop = e->src() == e->dst();
      WalkPath(c, [&](bool curved, const SpatialBounds& b) {
        int32_t id = grid_.Add(b);
        // Curved pieces are left out on purpose: without an entry here they block a label even on
        // its own loop, which keeps labels off the corners.
        if (loop && !curved) straight_[id] = e;
      });
      if (!e->attributes().label.value.empty() && e->label_position().has_value()) {
        int32_t id = grid_.Add(LabelBounds(c));
        // Only loop labels lying on their route are listed as movable; labels of other edges stay
        // fixed obstacles.
        if (loop && OnRoute(PositionOf(*e))) {
          label_ids_[e] = id;
          labels_[id] = e;
        }
      }
    }
  }

  // The sibling that blocks the place (null when free); false when the
  // place cannot be used.
  std::pair<Edge*, bool> Blocker(const Edge& e, label::Position position, const SpatialBounds& b) {
    if (!b.Regular()) return {nullptr, false};
    const Object* parent = e.src()->parent();
    if (parent != nullptr && parent->box() && parent->box()->top_left) {
      const geo::Box& pb = *parent->box();
      // The label has to lie strictly inside the parent's box; touching the border already rules
      // the place out.
      if (!(b.min_x > pb.top_left->x && b.max_x < pb.top_left->x + pb.width &&
            b.min_y > pb.top_left->y && b.max_y < pb.top_left->y + pb.height)) {
        return {nullptr, false};
      }
    }
    hits_.clear();
    grid_.Collect(hits_, b);
    Edge* sibling = nullptr;
    bool own_straight_skipped = false;
    auto own_label = label_ids_.find(&e);
    for (int32_t id : hits_) {
      if (size_t(id) < object_ids_.size()) {
        const Object* o = g_.objects[id];
        // Containers around the loop always overlap the label and are no obstacle. The loop's own
        // object is not skipped, so a label cannot cover it.
        if (parent != nullptr && parent->IsDescendantOf(o)) continue;
      }
      if (own_label != label_ids_.end() && own_label->second == id) continue;
      // A label on the line must cross the straight piece it sits on. Just one is forgiven, since
      // a second one would mean that the label reaches around a corner.
      if (OnRoute(position) && !own_straight_skipped) {
        auto st = straight_.find(id);
        if (st != straight_.end() && st->second == &e) {
          own_straight_skipped = true;
          continue;
        }
      }
      auto lab = labels_.find(id);
      // One label of a loop on the same object is tolerated and reported, as Place may push it
      // aside. A second one falls through and makes the place unusable.
      if (lab != labels_.end() && lab->second->src() == e.src() && sibling == nullptr) {
        sibling = lab->second;
        continue;
      }
      return {nullptr, false};
    }
    return {sibling, true};
  }

  // Updates the edge and the grid together. The old box is removed so that the place left behind
  // becomes free for later labels.
  void Move(Edge& e, label::Position position, double fraction, const SpatialBounds& b) {
    e.SetLabelPosition(position);
    e.label_percentage = fraction;
    auto it = label_ids_.find(&e);
    if (it != label_ids_.end()) grid_.Remove(it->second);
    label_ids_[&e] = grid_.Add(b);
  }

  // Needs a source object with a placed box; ClearSelfLoopLabelBends checks this before it calls
  // Place, and siblings share the same source.
  std::vector<Candidate> Candidates(const Edge& e, bool with_middle) const {
    std::vector<Candidate> out;
    const geo::Box& box = *e.src()->box();
    double cx = box.top_left->x + box.width * 0.5;
    double cy = box.top_left->y + box.height * 0.5;
    v2irizoz::Connection c = LoopLabelConnection(g_, e);
    auto at = [&](label::Position p, double f) {
      c.label_position = std::string(label::kPositionNames[p]);
      c.label_percentage = f;
      return Candidate{p, f, LabelBounds(c)};
    };
    auto distance = [&](const SpatialBounds& b) {
      double x = (b.min_x + b.max_x) * 0.5 - cx, y = (b.min_y + b.max_y) * 0.5 - cy;
      return x * x + y * y;
    };
    for (double f : kFractions) {
      Candidate top = at(label::kUnlockedTop, f);
      Candidate bottom = at(label::kUnlockedBottom, f);
      // At each fraction the side farther from the object's centre comes first, which favours the
      // outside of the loop. On a tie the top goes first.
      if (distance(bottom.bounds) > distance(top.bounds)) {
        out.push_back(bottom);
        out.push_back(top);
      } else {
        out.push_back(top);
        out.push_back(bottom);
      }
    }
    if (with_middle) {
      for (double f : kFractions) out.push_back(at(label::kUnlockedMiddle, f));
    }
    return out;
  }

  // Takes the first free place beside the route. Failing that, it tries to push a sibling away
  // from a place that only the sibling blocks; if this fails too, the label stays where it was.
  void Place(Edge& e) {
    struct Conflict {
      Candidate candidate;
      Edge* sibling;
    };
    std::vector<Conflict> conflicts;
    for (const Candidate& c : Candidates(e, false)) {
      auto [sibling, usable] = Blocker(e, c.position, c.bounds);
      if (!usable) continue;
      if (sibling == nullptr) {
        Move(e, c.position, c.fraction, c.bounds);
        return;
      }
      conflicts.push_back({c, sibling});
    }
    for (const Conflict& conflict : conflicts) {
      for (const Candidate& c : Candidates(*conflict.sibling, true)) {
        // The place wanted for `e` is not in the grid yet, so the overlap has to be tested here by
        // hand.
        if (c.bounds.Overlaps(conflict.candidate.bounds)) continue;
        auto [blocker, usable] = Blocker(*conflict.sibling, c.position, c.bounds);
        // `e` may block the sibling's new place, because `e` leaves its present one in the same
        // step.
        if (usable && (blocker == nullptr || blocker == &e)) {
          Move(*conflict.sibling, c.position, c.fraction, c.bounds);
          Move(e, conflict.candidate.position, conflict.candidate.fraction,
               conflict.candidate.bounds);
          return;
        }
      }
    }
  }

 private:
  static SpatialBounds BoxBounds(const Object* o) {
    if (!o->box() || !o->box()->top_left) return {NAN, NAN, NAN, NAN};
    return {o->box()->top_left->x, o->box()->top_left->y, o->box()->top_left->x + o->box()->width,
            o->box()->top_left->y + o->box()->height};
  }
  Graph& g_;
  GridIndex grid_;
  std::vector<int32_t> object_ids_;
  std::unordered_map<const Edge*, int32_t> label_ids_;
  std::unordered_map<int32_t, Edge*> labels_;
  std::unordered_map<int32_t, Edge*> straight_;
  std::vector<int32_t> hits_;
};

}  // namespace loops_detail

// The bare label box, without the side padding and icon room that LabelBounds adds.
std::optional<geo::Box> EdgeLabelBox(const velagraph::Edge& e, label::Position position,
                                     double percentage) {
  if (e.route().size() < 2) return std::nullopt;
  auto [point, segment] = label::GetPointOnRoute(position, e.route(), 0, percentage,
                                                 e.attributes().label_dimensions.width,
                                                 e.attributes().label_dimensions.height);
  if (!point) return std::nullopt;
  return geo::Box{point, double(e.attributes().label_dimensions.width),
                  double(e.attributes().label_dimensions.height)};
}

// Two boxes 100 wide at x 0 and 96 overlap by 4, which a threshold of 5 lets pass and 0 does not.
// Boxes that are apart give a negative overlap on some axis and never count.
bool MateriallyOverlapsAny(const geo::Box& box, const std::vector<geo::Box>& boxes,
                           double threshold) {
  for (const geo::Box& b : boxes) {
    double w = std::min(box.top_left->x + box.width, b.top_left->x + b.width) -
               std::max(box.top_left->x, b.top_left->x);
    double h = std::min(box.top_left->y + box.height, b.top_left->y + b.height) -
               std::max(box.top_left->y, b.top_left->y);
    if (w > threshold && h > threshold) return true;
  }
  return false;
}

v2irizoz::Connection LoopLabelConnection(const velagraph::Graph& g, const velagraph::Edge& e) {
  v2irizoz::Connection c;
  c.src_arrow = "none";
  c.dst_arrow = "none";
  c.opacity = 1;
  c.stroke_dash = 0;
  c.stroke_width = 2;
  if (auto w = loops_detail::ReadNumber(e.attributes().style.stroke_width)) {
    // The fraction is cut off, so a stroke width of "2.9" counts as 2.
    c.stroke_width = int64_t(*w);
  }
  c.border_radius = 10;
  if (g.theme.has_value() && g.theme->special_rules.no_corner_radius) c.border_radius = 0;
  // The style comes last and therefore wins over both the default of 10 and the theme's square
  // corners.
  if (auto r = loops_detail::ReadNumber(e.attributes().style.border_radius)) c.border_radius = *r;
  c.italic = true;
  c.font_family = "DEFAULT";
  c.route = e.route();
  c.is_curve = e.is_curve;
  c.label_width = e.attributes().label_dimensions.width;
  c.label_height = e.attributes().label_dimensions.height;
  c.icon = e.attributes().icon.ToOptional();
  if (e.label_position().has_value()) c.label_position = *e.label_position();
  if (e.label_percentage.has_value()) c.label_percentage = *e.label_percentage;
  return c;
}

// Works in edge order: the first label on an object keeps its place and later ones give way to
// those already recorded.
void DeconflictSelfLoopLabels(velagraph::Graph& g) {
  using namespace loops_detail;
  std::unordered_map<const Object*, std::vector<geo::Box>> recorded;
  for (Edge* e : g.edges) {
    if (e->src() != e->dst() || e->attributes().label.value.empty() ||
        !e->label_position().has_value() || e->route().size() < 2) {
      continue;
    }
    std::optional<geo::Box> box = EdgeLabelBox(*e, PositionOf(*e), e->label_percentage.value_or(0));
    if (!box.has_value()) continue;
    std::vector<geo::Box>& boxes = recorded[e->src()];
    // A slight overlap of up to 5 is tolerated where the label stands, but a place it moves to
    // must have no overlap at all.
    if (MateriallyOverlapsAny(*box, boxes, 5)) {
      for (double f : {0.4, 0.6, 0.3, 0.7, 0.2, 0.8, 0.1, 0.9}) {
        std::optional<geo::Box> candidate = EdgeLabelBox(*e, label::kUnlockedMiddle, f);
        if (!candidate.has_value() || MateriallyOverlapsAny(*candidate, boxes, 0)) continue;
        e->SetLabelPosition(label::kUnlockedMiddle);
        e->label_percentage = f;
        box = candidate;
        break;
      }
    }
    // Recorded even when no free place was found, so later labels avoid this one as well.
    boxes.push_back(*box);
  }
}

// Each label is judged by its current position, so one that was pushed off its route as a sibling
// earlier in the loop is skipped when its turn comes.
void ClearSelfLoopLabelBends(velagraph::Graph& g) {
  using namespace loops_detail;
  std::optional<Obstacles> obstacles;
  for (Edge* e : g.edges) {
    if (e->src() != e->dst() || e->attributes().label.value.empty() || !OnRoute(PositionOf(*e)) ||
        e->route().size() <= 2 || !e->src()->box() || !e->src()->box()->top_left) {
      continue;
    }
    v2irizoz::Connection c = LoopLabelConnection(g, *e);
    SpatialBounds label = LabelBounds(c);
    bool covers = false;
    WalkPath(c, [&](bool curved, const SpatialBounds& b) {
      if (curved && b.Overlaps(label)) covers = true;
    });
    if (!covers) continue;
    // Building the grid walks every object and route, so it waits for the first label that covers
    // a bend and then serves the rest.
    if (!obstacles.has_value()) obstacles.emplace(g);
    obstacles->Place(*e);
  }
}

}  // namespace vela::velaeverirare::internal
