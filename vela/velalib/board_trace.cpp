// Progressively drawn connections: the route in drawing order with its
// cumulative lengths, how far the tip has come at a fraction of its time
// (slowing at sharp corners), and the part drawn so far.
#include <algorithm>
#include <cmath>
#include <limits>

#include "vela/lib/geo/bezier.h"
#include "vela/v2irizoz/connection.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velalib/structural_internal.h"

namespace vela::velalib::internal {
namespace board_trace_detail {

// Bisection steps of the pick-up search and chords of a curve's length.
constexpr int kPickupSteps = 20;
// Number of straight chords that stand for one cubic piece when its length is measured.
constexpr int kCurveChords = 16;
// A corner slows the tip when both legs are this long and it turns this much.
constexpr double kCornerLeg = 8;
constexpr double kCos45 = 0.7071067811865476;
// Upper bound for the slowed stretch around a corner, as a share of the whole length.
constexpr double kMaxCornerWindow = 0.1;

double Distance(const geo::Point& a, const geo::Point& b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

double ArrowWidth(const std::string& arrow, double stroke) {
  return v2irizoz::Dimensions(arrow, stroke).first;
}

}  // namespace board_trace_detail

using board_trace_detail::Distance;

// The table is filled on the first call and not refreshed, so the shapes must have their widths
// for the frame by then. An unknown id counts as width 0.
double TraceShapeWidths::Width(const std::string& id) {
  if (!widths_) {
    widths_.emplace();
    if (board_.shapes) {
      for (const v2irizoz::Shape& s : *board_.shapes) {
        widths_->insert_or_assign(s.id, v2irizoz::RenderedStrokeWidth(s));
      }
    }
  }
  auto it = widths_->find(id);
  return it == widths_->end() ? 0 : it->second;
}

std::pair<geo::Point, geo::Point> TraceShapeWidths::Adjustments(const v2irizoz::Connection& c) {
  return v2irizoz::ArrowheadAdjustmentsForWidths(c, Width(c.src), Width(c.dst));
}

// Length of the path as drawn, after the arrowhead adjustments at its ends. Straight pieces are
// exact, and cubic ones are summed over chords. A move adds nothing and just sets the pen.
double TraceShapeWidths::Length(const v2irizoz::Connection& c) {
  using v2irizoz::ConnectionPathCommand;
  auto [a1, a2] = Adjustments(c);
  double length = 0;
  geo::Point at;
  v2irizoz::PathCommands(c, a1, a2, [&](const ConnectionPathCommand& command) {
    if (command.kind == ConnectionPathCommand::kLine) {
      length += Distance(at, command.end);
    } else if (command.kind == ConnectionPathCommand::kCubic ||
               command.kind == ConnectionPathCommand::kSmooth) {
      geo::BezierCurve curve = geo::NewBezierCurve(geo::Points{
          at.Copy(), command.control1.Copy(), command.control2.Copy(), command.end.Copy()});
      geo::Point previous = at;
      // 15 points inside the curve; the last chord then runs to the exact end point.
      for (int k = 1; k < board_trace_detail::kCurveChords; ++k) {
        geo::Point p = *curve.At(static_cast<double>(k) / board_trace_detail::kCurveChords);
        length += Distance(previous, p);
        previous = p;
      }
      length += Distance(previous, command.end);
    }
    at = command.end;
    return true;
  });
  return length;
}

// Points go in drawing order with the distance covered at each: (0,0), (30,0), (30,40) gives 0,
// 30, 70. The distances strictly increase, which Travel and Prefix rely on when they search and
// divide.
std::optional<BoardTrace> NewBoardTrace(const v2irizoz::Connection& c, bool backwards, double start,
                                        double end) {
  BoardTrace trace;
  trace.start = start;
  trace.end = end;
  trace.backwards = backwards;
  trace.points.reserve(c.route.size());
  for (const geo::PointRef& p : c.route) {
    if (p == nullptr) return std::nullopt;
    trace.points.push_back(*p);
  }
  // Must come before the lengths are summed, as those count from the end where drawing starts.
  if (backwards) std::reverse(trace.points.begin(), trace.points.end());
  trace.lengths.reserve(trace.points.size());
  double total = 0;
  for (size_t i = 0; i < trace.points.size(); ++i) {
    if (i > 0) {
      double next = total + Distance(trace.points[i - 1], trace.points[i]);
      // Written as a negation so that NaN fails too. Equal neighbouring points and an overflowing
      // sum are refused here.
      if (!(next > total) || next > std::numeric_limits<double>::max()) return std::nullopt;
      total = next;
    }
    trace.lengths.push_back(total);
  }
  double stroke = v2irizoz::RenderedStrokeWidth(c);
  // Room for both arrowheads, and at least twice the stroke.
  trace.min_draw = std::max(board_trace_detail::ArrowWidth(c.src_arrow, stroke) +
                                board_trace_detail::ArrowWidth(c.dst_arrow, stroke),
                            2 * stroke);
  return trace;
}

void BoardTrace::Measure(const v2irizoz::Connection& c, TraceShapeWidths& widths) {
  auto [a1, a2] = widths.Adjustments(c);
  double stroke = v2irizoz::RenderedStrokeWidth(c);
  double base = c.src_arrow == "none" || c.dst_arrow == "none" ? stroke : min_draw;
  // Adds what the adjustments take off at the two ends. The maximum keeps the earlier bound when
  // that is larger.
  min_draw = std::max(min_draw, base + std::hypot(a1.x, a1.y) + std::hypot(a2.x, a2.y));
  // Apply takes a positive value as the sign that the dashes must be shifted, so it is set for
  // backwards, dashed and unanimated lines alone.
  if (backwards && c.stroke_dash > 0 && !c.animated) dash_length = widths.Length(c);
}

double BoardTrace::Travel(double c) const {
  double e = BoardStroke(c);
  if (points.size() <= 2) return e;
  double total = Length();
  double at = e * total;
  // The vertex nearest to the tip; the later one on a tie.
  auto upper = std::lower_bound(lengths.begin(), lengths.end(), at);
  size_t k;
  if (upper == lengths.end()) {
    k = lengths.size() - 1;
  } else {
    k = static_cast<size_t>(upper - lengths.begin());
    if (k > 0 && at - lengths[k - 1] < lengths[k] - at) k -= 1;
  }
  // The first and last point are not corners.
  if (k == 0 || k + 1 >= points.size()) return e;
  double in = lengths[k] - lengths[k - 1];
  double out = lengths[k + 1] - lengths[k];
  if (in < board_trace_detail::kCornerLeg || out < board_trace_detail::kCornerLeg) return e;
  double ix = points[k].x - points[k - 1].x;
  double iy = points[k].y - points[k - 1].y;
  double ox = points[k + 1].x - points[k].x;
  double oy = points[k + 1].y - points[k].y;
  // The dot product exceeds cos 45 times both legs when the turn is less than 45 degrees; such a
  // bend does not slow the tip.
  if (ix * ox + iy * oy > board_trace_detail::kCos45 * in * out) return e;
  // Half the shorter leg at most, so the windows of neighbouring corners do not overlap. Legs of
  // 30 and 40 give 30 / 140 = 0.214, cut to 0.1.
  double w = std::min(std::min(in, out) / (2 * total), board_trace_detail::kMaxCornerWindow);
  return BoardCorner(e, lengths[k] / total, w);
}

// Time at which the tip is within the last 6 units or the last tenth of the line, whichever is
// later: at 94 of 100, or at 36 of 40. It is not before `min_draw`, when the line first shows.
double BoardTrace::Pickup() const {
  double total = Length();
  double d = std::max({total - 6, 0.9 * total, min_draw});
  if (d >= total) return end;
  double lo = 0;
  double hi = 1;
  // Halves the interval 20 times, which relies on Travel not running backwards. `hi` stays on the
  // side that has reached `d`.
  for (int i = 0; i < board_trace_detail::kPickupSteps; ++i) {
    double mid = (lo + hi) / 2;
    if (Travel(mid) * total >= d) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return start + hi * (end - start);
}

// For (0,0), (30,0), (30,40) and r = 0.5 the target is 35. The first two points are kept and the
// tip is 5 / 40 along the last leg, at (30,5).
std::vector<geo::Point> BoardTrace::Prefix(double r) const {
  std::vector<geo::Point> out;
  if (r <= 0 || points.empty()) return out;
  double target = r * Length();
  auto found = std::lower_bound(lengths.begin(), lengths.end(), target);
  size_t i =
      found == lengths.end() ? lengths.size() - 1 : static_cast<size_t>(found - lengths.begin());
  out.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(i));
  geo::Point tip = points[i];
  if (i > 0 && lengths[i] > target) {
    double f = (target - lengths[i - 1]) / (lengths[i] - lengths[i - 1]);
    tip = {points[i - 1].x + (points[i].x - points[i - 1].x) * f,
           points[i - 1].y + (points[i].y - points[i - 1].y) * f};
  }
  // Leaves out a tip that equals the last vertex, as a repeated point would add a leg without
  // length.
  if (out.empty() || !(out.back() == tip)) out.push_back(tip);
  // Back from drawing order to route order, source first.
  if (backwards) std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace vela::velalib::internal
