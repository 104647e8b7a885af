// Typed outlines (diamonds, cylinders, clouds and the other path kinds) as
// point lists for the hand-drawn generator: every curve is split until it is
// flat, within a point budget fixed beforehand from what is left of the
// sketch budget.
#include <algorithm>
#include <cmath>
#include <utility>

#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velaodarabuild {
namespace sketch_flatten_detail {

// Commands between two cancellation checks of one outline path.
constexpr size_t kFlattenPollCommands = 64;
// Points a flattened curve reserves before it knows better.
constexpr size_t kCubicReservePoints = 16;
// The generator's fixed cost of one point list, in operations.
constexpr int64_t kTypedPathOverhead = 32;
// Operations one flattened point may cost once drawn.
constexpr int64_t kOperationsPerPoint = 8;

velaodara::Point Mid(velaodara::Point a, velaodara::Point b) {
  return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

velaodara::Point ScenePoint(const geo::Point& p) { return {p.x, p.y}; }

// Halves a curve recursively and collects the ends of the flat pieces. The left half is finished
// before the right, so the points come out in drawing order.
struct CubicFlattener {
  const base::Context& ctx;
  int64_t limit;
  std::vector<velaodara::Point> points;

  base::Error Subdivide(velaodara::Point p0, velaodara::Point p1, velaodara::Point p2,
                        velaodara::Point p3, int depth) {
    if (base::Error err = ctx.Err()) return err;
    // A leaf adds only its end. Its start is the end of the piece before it, or the pen for the
    // first piece, so neighbouring pieces don't repeat a point.
    if (depth >= kMaxSketchCubicDepth || CubicSketchFlatEnough(p0, p1, p2, p3)) {
      if (static_cast<int64_t>(points.size()) >= limit) {
        return base::Error::New("flattened point count exceeds limit");
      }
      points.push_back(p3);
      return {};
    }
    // Midpoints of midpoints split the curve at its middle without changing its form. For (0,0),
    // (0,8), (8,8), (8,0) the inner midpoints are (2,6) and (6,6), and the halves meet at (4,6).
    velaodara::Point p01 = Mid(p0, p1), p12 = Mid(p1, p2), p23 = Mid(p2, p3);
    velaodara::Point p012 = Mid(p01, p12), p123 = Mid(p12, p23);
    velaodara::Point p0123 = Mid(p012, p123);
    if (base::Error err = Subdivide(p0, p01, p012, p0123, depth + 1)) return err;
    return Subdivide(p0123, p123, p23, p3, depth + 1);
  }
};

// The point lists of one outline path being built.
struct PathFlattener {
  int64_t limit;
  // Counts points over all lists of this path; Finish does not reset it, so the limit spans every
  // subpath.
  int64_t added = 0;
  std::vector<FlattenedSketchPath> finished;
  FlattenedSketchPath current;
  // The pen is where the next command begins; start is where a close sends it back to.
  velaodara::Point pen, start;
  // False until the first move. Lines, curves and closes are refused while it is.
  bool has_pen = false;

  base::Error Add(velaodara::Point p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      return base::Error::New("non-finite typed point");
    }
    // A point equal to the last one in the current list is skipped. This comes before the limit
    // check, so a repeat costs nothing and is accepted even when the limit is used up.
    if (!current.points.empty() && current.points.back().x == p.x &&
        current.points.back().y == p.y) {
      pen = p;
      return {};
    }
    if (added >= limit) return base::Errorf("flattened point count exceeds limit %d", limit);
    current.points.push_back(p);
    ++added;
    pen = p;
    return {};
  }

  // Does nothing on an empty list, so it can run before the first move. Resetting current also
  // clears the closed flag for the next subpath.
  void Finish() {
    if (current.points.empty()) return;
    finished.push_back(std::move(current));
    current = {};
  }
};

}  // namespace sketch_flatten_detail

using namespace sketch_flatten_detail;

// Distance to the endless line through a and b, kept squared so that no root is needed.
double SketchPointLineDistanceSquared(double px, double py, double ax, double ay, double bx,
                                      double by) {
  const double dx = bx - ax, dy = by - ay;
  const double length_squared = dx * dx + dy * dy;
  // When a and b coincide there is no line and the division below would be by zero, so the
  // distance to that one point is used.
  if (length_squared == 0) {
    const double ex = px - ax, ey = py - ay;
    return ex * ex + ey * ey;
  }
  // c is the cross product, up to its sign, which squaring removes. For the point (2,3) and the
  // line (0,0) to (4,0), c = -12 and 144 / 16 = 9, the square of 3.
  const double c = bx * ay + dy * px - dx * py - by * ax;
  return c * c / length_squared;
}

// Both controls must lie near the chord. On a chord from (0,0) to (10,0), controls 0.3 away give
// 0.09 and pass, while 0.4 gives 0.16 and the curve is split.
bool CubicSketchFlatEnough(velaodara::Point start, velaodara::Point control1,
                           velaodara::Point control2, velaodara::Point end) {
  return SketchPointLineDistanceSquared(control1.x, control1.y, start.x, start.y, end.x, end.y) <=
             kSketchFlatnessSquared &&
         SketchPointLineDistanceSquared(control2.x, control2.y, start.x, start.y, end.x, end.y) <=
             kSketchFlatnessSquared;
}

base::Result<std::vector<velaodara::Point>> FlattenSketchCubic(
    const base::Context& ctx, int64_t limit, velaodara::Point start, velaodara::Point control1,
    velaodara::Point control2, velaodara::Point end) {
  // Even a flat curve yields one point, so a smaller limit could never be met.
  if (limit < 1) return base::Error::New("flattened point count exceeds limit");
  CubicFlattener flattener{ctx, limit, {}};
  flattener.points.reserve(kCubicReservePoints);
  if (base::Error err = flattener.Subdivide(start, control1, control2, end, 0)) return err;
  return std::move(flattener.points);
}

base::Result<std::vector<FlattenedSketchPath>> FlattenSketchPath(
    const base::Context& ctx, const std::vector<svg::PathCommand>& commands, int64_t limit) {
  if (limit < 2) return base::Error::New("flattened point limit must exceed one");
  PathFlattener state{limit};
  for (size_t i = 0; i < commands.size(); ++i) {
    // Long runs of lines are polled here; curves also check the context at every split.
    if (i % kFlattenPollCommands == 0) {
      if (base::Error err = ctx.Err()) return err;
    }
    const svg::PathCommand& command = commands[i];
    base::Error err;
    switch (command.kind) {
      case svg::PathCommandKind::kMoveTo:
        // A move ends the list before it, and its target becomes the first point of a new one.
        state.Finish();
        state.start = ScenePoint(command.end);
        state.has_pen = true;
        err = state.Add(state.start);
        break;
      case svg::PathCommandKind::kLineTo:
        if (!state.has_pen) return base::Errorf("command %d line has no current point", i);
        err = state.Add(ScenePoint(command.end));
        break;
      case svg::PathCommandKind::kCubicTo: {
        if (!state.has_pen) return base::Errorf("command %d cubic has no current point", i);
        // The curve may use only what is left of the path's limit. It starts at the pen, which is
        // already recorded, so just the later points are added.
        base::Result<std::vector<velaodara::Point>> points = FlattenSketchCubic(
            ctx, state.limit - state.added, state.pen, ScenePoint(command.control1),
            ScenePoint(command.control2), ScenePoint(command.end));
        if (!points.ok()) {
          err = points.error();
          break;
        }
        for (const velaodara::Point& p : *points) {
          // Leaves the loop at the first refused point; the error then gets its command number
          // below the switch.
          if ((err = state.Add(p))) break;
        }
        break;
      }
      case svg::PathCommandKind::kClose:
        if (!state.has_pen) return base::Errorf("command %d close has no current point", i);
        // Closing sets a flag and does not repeat the start point, so it costs nothing from the
        // limit.
        state.current.closed = true;
        state.pen = state.start;
        break;
      default:
        return base::Errorf("command %d has unsupported kind %d", i,
                            static_cast<int>(command.kind));
    }
    if (err) return base::Errorf("command %d: %w", i, err);
  }
  state.Finish();
  if (base::Error err = ctx.Err()) return err;
  // Reached when no command produced a point, for example with an empty command list.
  if (state.finished.empty()) return base::Error::New("typed path is empty");
  return std::move(state.finished);
}

base::Result<std::vector<FlattenedSketchPath>> SketchTypedPointLists(Builder& builder,
                                                                     std::string_view name,
                                                                     const v2irizoz::Shape& shape) {
  // Outline commands on the shape's absolute box.
  std::optional<vela::shape::PathCommandLists> outline =
      vela::shape::GetPathCommands(v2irizoz::Geometry(shape));
  if (!outline || outline->empty()) {
    return Unsupported(name, "typed sketch geometry for " + shape.type);
  }

  // The point budget: what the drawn lists could still pay for.
  const SketchBudget& budget = builder.Options().sketch_budget;
  const SketchState& sketch = builder.Sketch();
  // Both budgets must be able to pay, so the smaller remainder counts. Nothing is charged in this
  // function; the figures only bound the flattening.
  const int64_t remaining = std::min(budget.max_path_commands - sketch.commands_used,
                                     budget.max_operations - sketch.ops_used);
  base::Error exhausted = base::Errorf(
      "scene: %s sketch typed-path expansion exceeds remaining operation budget", name);
  if (remaining <= 0) return exhausted;
  // With 1000 left, (1000 - 32) / 8 allows 121 points. With 47 left the division gives 1, too few
  // for a line, and the build stops as exhausted.
  const int64_t point_budget = (remaining - kTypedPathOverhead) / kOperationsPerPoint;
  if (point_budget <= 1) return exhausted;

  // Every outline path within what is left of it.
  std::vector<FlattenedSketchPath> lists;
  int64_t used = 0;
  for (size_t k = 0; k < outline->size(); ++k) {
    if (base::Error err = builder.Cancelled()) return err;
    base::Result<std::vector<FlattenedSketchPath>> flattened =
        FlattenSketchPath(builder.Context(), (*outline)[k], point_budget - used);
    if (!flattened.ok()) {
      return base::Errorf("scene: %s typed sketch path %d: %w", name, k, flattened.error());
    }
    for (FlattenedSketchPath& list : *flattened) {
      used += static_cast<int64_t>(list.points.size());
      if (used > point_budget) return exhausted;
      lists.push_back(std::move(list));
    }
  }
  return lists;
}

}  // namespace vela::velaodarabuild
