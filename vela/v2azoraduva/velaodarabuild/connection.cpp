// Connection nodes: the route as one typed path with its stroke, the
// flowing-dash animation (split in two halves when the dashes flow outward
// from the middle), gradient strokes mapped onto the route's bounds, and the
// arrowheads.
#include <cmath>
#include <limits>
#include <utility>

#include "base/timex/duration.h"
#include "vela/lib/svg/path_tools.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"

namespace vela::velaodarabuild {
namespace connection_detail {

// Turns a connection into a scene node, with BuildConnection running the steps. ConnectionPath
// records the path commands together with the segments they came from, and
// SplitAnimatedConnectionPath relies on the two staying in step. AnimatedConnectionTiming supplies
// the dash offset and duration for the tracks, and ValidateAnimatedConnection runs the same
// calculation to report bad values against the strokeDash field. Path nodes and arrowheads are
// gathered in one list, so that gradients can be mapped onto them before they are attached; labels
// and the icon follow.
constexpr double kAnimatedDash = 5;
// One loop shifts the dashes by ten whole periods, so the pattern at its end matches the one at
// its start and the repeat shows no jump.
constexpr double kDashPeriods = 10;
// 2^63 - 1 nanoseconds, the longest representable duration.
constexpr double kMaxDurationNs = 9.223372036854776e18;

velaodara::Point P(const geo::Point& p) { return {p.x, p.y}; }

bool IsGradient(const Paint& paint) {
  return std::holds_alternative<velaodara::SharedPaint<velaodara::LinearGradient>>(paint) ||
         std::holds_alternative<velaodara::SharedPaint<velaodara::RadialGradient>>(paint);
}

// The paint as a gradient in user space under `m`; others unchanged.
Paint MapGradient(const Paint& paint, const velaodara::Matrix& m) {
  if (const auto* linear = velaodara::PaintIf<velaodara::LinearGradient>(paint)) {
    // Changes a copy, because the gradient is shared and another node may need a different
    // transform. The matrix replaces the gradient's earlier transform and is not multiplied with
    // it.
    velaodara::LinearGradient copy = *linear;
    copy.units = velaodara::PaintUnits::kUnitsUserSpaceOnUse;
    copy.transform = m;
    return copy;
  }
  if (const auto* radial = velaodara::PaintIf<velaodara::RadialGradient>(paint)) {
    velaodara::RadialGradient copy = *radial;
    copy.units = velaodara::PaintUnits::kUnitsUserSpaceOnUse;
    copy.transform = m;
    return copy;
  }
  return paint;
}

// Moves the dash offset between two keyframes, at 0 and 1, and repeats. Swapping from and to
// reverses the flow, which is how BuildConnection gets its second track.
velaodara::Track DashTrack(int64_t duration_ns, double from, double to) {
  velaodara::Track track;
  track.property = velaodara::AnimationProperty::kAnimateDashOffset;
  track.target_index = 0;
  track.duration = velaodara::TimeSpan(duration_ns);
  track.repeat = true;
  velaodara::Keyframe first, last;
  first.offset = 0;
  first.value = velaodara::NumberValue(from);
  last.offset = 1;
  last.value = velaodara::NumberValue(to);
  track.keyframes = {first, last};
  return track;
}

NodePtr PathNode(std::string_view id, velaodara::Path path,
                 const std::shared_ptr<const velaodara::Mask>& mask) {
  NodePtr node = PrimitiveNode(id, std::move(path));
  node->SetMask(mask);
  return node;
}

}  // namespace connection_detail

using namespace connection_detail;

// Walks the route's commands and builds two lists: the path itself, and a segment for each line or
// cubic with its start point and kind. The move adds a command but no segment, so a route with one
// move has one command more than it has segments, which SplitAnimatedConnectionPath checks.
base::Result<ConnectionRoute> ConnectionPath(const geo::Point& src_adjustment,
                                             const geo::Point& dst_adjustment,
                                             const v2irizoz::Connection& connection) {
  ConnectionRoute route;
  route.path.commands.reserve(connection.route.size());
  route.segments.reserve(connection.route.size());
  velaodara::Point current;
  base::Error error;
  v2irizoz::PathCommands(connection, src_adjustment, dst_adjustment,
                         [&](const v2irizoz::ConnectionPathCommand& c) {
                           velaodara::PathCommand command;
                           ConnectionPathProvenance kind;
                           switch (c.kind) {
                             case v2irizoz::ConnectionPathCommand::kMove:
                               // Sets the pen as well as the start, since the next segment takes
                               // its starting point from current.
                               route.start = current = P(c.end);
                               route.path.commands.push_back(velaodara::MoveTo(current));
                               return true;
                             case v2irizoz::ConnectionPathCommand::kLine:
                               command = velaodara::LineTo(P(c.end));
                               kind = ConnectionPathProvenance::kLine;
                               break;
                             case v2irizoz::ConnectionPathCommand::kCubic:
                               command = velaodara::CubicTo(P(c.control1), P(c.control2), P(c.end));
                               kind = ConnectionPathProvenance::kCurve;
                               break;
                             case v2irizoz::ConnectionPathCommand::kSmooth:
                               // Becomes the same cubic command as a curve. Only the provenance
                               // tells them apart, and the split needs it because it halves curves
                               // but leaves corners whole.
                               command = velaodara::CubicTo(P(c.control1), P(c.control2), P(c.end));
                               kind = ConnectionPathProvenance::kCorner;
                               break;
                             default:
                               error = base::Errorf("unexpected connection path command '%s'",
                                                    std::string(1, static_cast<char>(c.kind)));
                               return false;
                           }
                           // Must come before current moves on: the segment stores the point where
                           // it begins, not where it ends.
                           route.segments.push_back({kind, current, command});
                           route.path.commands.push_back(command);
                           current = P(c.end);
                           return true;
                         });
  // The callback can only return a bool, so an error is kept in a local and reported once the walk
  // is over.
  if (error) return error;
  route.end = current;
  return route;
}

// The end point lies in a different field for each kind: p1 for a line, p3 for a cubic, whose p1
// and p2 are control points.
base::Result<velaodara::Point> ConnectionSegmentEndpoint(const velaodara::PathCommand& command) {
  switch (command.kind) {
    case velaodara::PathCommandKind::kPathLine:
      return command.p1;
    case velaodara::PathCommandKind::kPathCubic:
      return command.p3;
    default:
      return base::Errorf("unsupported path command %d", static_cast<int>(command.kind));
  }
}

// Works out how far and how long the dashes move in one loop. With a dash length and gap of 10
// each, the period is 20, the offset is -200 and the duration is 0.5 * 10 * 1e9 ns, or 5 seconds.
// When the only arrowhead is at the source the offset is +200, so the dashes run the other way.
base::Result<AnimationTiming> AnimatedConnectionTiming(const v2irizoz::Connection& c) {
  // A dash of 0 means none was set. BuildConnection and ValidateAnimatedConnection use the same
  // fallback, and all three must agree or the stroke's dashes would not match the animated period.
  double dash = c.stroke_dash == 0 ? kAnimatedDash : c.stroke_dash;
  auto [length, gap] = svg::GetStrokeDashAttributes(v2irizoz::RenderedStrokeWidth(c), dash);
  double period = length + gap;
  if (!std::isfinite(period) || period < 0) {
    return base::Error::New("must produce a finite non-negative dash period");
  }
  bool towards_source = c.src_arrow != "none" && c.dst_arrow == "none";
  double offset = period * (towards_source ? kDashPeriods : -kDashPeriods);
  if (!std::isfinite(offset)) return base::Error::New("must produce a finite dash offset");
  double duration = 0.5 * gap * 1e9;
  // Written as a negated range test so that a NaN duration fails too. A gap of 0 gives a duration
  // of 0 and is also refused here.
  if (!(duration >= 1 && duration <= kMaxDurationNs)) {
    return base::Errorf("must produce an animation duration within [1ns,%s]",
                        base::FormatDuration(std::chrono::nanoseconds::max()));
  }
  // As a double, kMaxDurationNs rounds to 2^63, one more than int64_t can hold, so that value is
  // replaced by the maximum instead of being cast.
  int64_t ns = duration >= kMaxDurationNs ? std::numeric_limits<int64_t>::max()
                                          : static_cast<int64_t>(duration);
  if (ns <= 0) return base::Error::New("must produce a positive animation duration");
  return AnimationTiming{ns, offset};
}

base::Error ValidateAnimatedConnection(std::string_view label, const v2irizoz::Connection& c) {
  double dash = c.stroke_dash == 0 ? kAnimatedDash : c.stroke_dash;
  double width = v2irizoz::RenderedStrokeWidth(c);
  if (base::Error err = ValidateDash(label, dash, width)) return err;
  // With zero width the timing check is skipped, so a dash period that cannot be animated is no
  // error there.
  if (width == 0) return {};
  base::Result<AnimationTiming> timing = AnimatedConnectionTiming(c);
  if (!timing.ok()) {
    return InvalidField(label, "strokeDash", c.stroke_dash, timing.error().Message());
  }
  return {};
}

// Cuts the path in two near the middle so that each half can carry its own dash animation. The
// first pass measures the segments; the second hands them to the first half until the running sum
// reaches half the total, cuts that segment, and gives the rest to the second half. Both halves
// keep the direction of the route.
base::Result<std::pair<velaodara::Path, velaodara::Path>> Builder::SplitAnimatedConnectionPath(
    const velaodara::Path& path, const std::vector<ConnectionPathSegment>& segments) const {
  // The path must open with a move and then hold one command per segment. A path whose commands no
  // longer match the segments cannot be cut by them.
  if (path.commands.empty() || path.commands[0].kind != velaodara::PathCommandKind::kPathMove ||
      path.commands.size() != segments.size() + 1) {
    return base::Error::New("invalid typed connection path");
  }

  // Chord lengths.
  std::vector<double> chords;
  chords.reserve(segments.size());
  double total = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (base::Error err = Cancelled()) return err;
    base::Result<velaodara::Point> end = ConnectionSegmentEndpoint(segments[i].command);
    if (!end.ok()) return base::Errorf("segment %d: %w", static_cast<int64_t>(i), end.error());
    // Measures the straight distance from start to end, also for curves and corners, so the middle
    // is only approximate on a bent route.
    double chord = std::hypot(end->x - segments[i].start.x, end->y - segments[i].start.y);
    if (!std::isfinite(chord)) {
      return base::Errorf("segment %d has non-finite chord length", static_cast<int64_t>(i));
    }
    total += chord;
    if (!std::isfinite(total)) return base::Error::New("cumulative chord length is non-finite");
    chords.push_back(chord);
  }
  // Without length there is no middle to cut at. The negated test also catches NaN.
  if (!(total > 0)) return base::Error::New("path has zero painted length");
  const double half = total * 0.5;

  // The two halves.
  velaodara::Path first, second;
  for (velaodara::Path* p : {&first, &second}) {
    p->fill_rule = path.fill_rule;
    p->fill = path.fill;
    p->stroke = path.stroke;
  }
  first.commands.push_back(path.commands[0]);
  bool cut = false;
  double sum = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (base::Error err = Cancelled()) return err;
    const ConnectionPathSegment& segment = segments[i];
    const double before = sum;
    sum += chords[i];
    if (cut) {
      second.commands.push_back(segment.command);
      continue;
    }
    // A segment that ends exactly at the middle is not passed over here; it is the one that gets
    // cut. With chords 30, 50 and 20 the half is 50: the first sum, 30, goes to the first half
    // whole, and the second, 80, triggers the cut.
    if (half > sum) {
      first.commands.push_back(segment.command);
      continue;
    }
    cut = true;
    switch (segment.kind) {
      case ConnectionPathProvenance::kLine: {
        const double c = chords[i];
        if (c == 0) return base::Error::New("line split has zero chord length");
        // The share of this line that lies before the middle. With chords 30, 50 and 20 it is (50
        // - 30) / 50 = 0.4, so the first half gets 40 percent of the line.
        double t = (half - before) / c;
        if (!std::isfinite(t) || t < 0 || t > 1) {
          return base::Errorf("line split parameter %v is outside [0,1]", t);
        }
        velaodara::Point end = segment.command.p1;
        velaodara::Point at{segment.start.x + (end.x - segment.start.x) * t,
                            segment.start.y + (end.y - segment.start.y) * t};
        first.commands.push_back(velaodara::LineTo(at));
        // The second half is a path of its own, so it needs a move to the cut point before its
        // first line.
        second.commands.push_back(velaodara::MoveTo(at));
        second.commands.push_back(velaodara::LineTo(end));
        break;
      }
      case ConnectionPathProvenance::kCurve: {
        if (segment.command.kind != velaodara::PathCommandKind::kPathCubic) {
          return base::Error::New("C provenance has non-cubic command");
        }
        const velaodara::PathCommand& c = segment.command;
        geo::Point p0{segment.start.x, segment.start.y}, p1{c.p1.x, c.p1.y}, p2{c.p2.x, c.p2.y},
            p3{c.p3.x, c.p3.y};
        // A curve is cut at its parameter 0.5, wherever the middle of the route falls on it. Each
        // array holds four points as x, y pairs: start, two controls and end. The first piece ends
        // where the second begins, so the halves meet.
        std::array<double, 8> a = svg::BezierCurveSegment(p0, p1, p2, p3, 0, 0.5);
        std::array<double, 8> b = svg::BezierCurveSegment(p0, p1, p2, p3, 0.5, 1);
        first.commands.push_back(velaodara::CubicTo({a[2], a[3]}, {a[4], a[5]}, {a[6], a[7]}));
        second.commands.push_back(velaodara::MoveTo({b[0], b[1]}));
        second.commands.push_back(velaodara::CubicTo({b[2], b[3]}, {b[4], b[5]}, {b[6], b[7]}));
        break;
      }
      case ConnectionPathProvenance::kCorner: {
        // A corner is not divided: it goes to the first half whole, and the second half starts at
        // the corner's end.
        first.commands.push_back(segment.command);
        second.commands.push_back(
            velaodara::MoveTo(TRY(ConnectionSegmentEndpoint(segment.command))));
        break;
      }
      default:
        return base::Errorf("segment %d has unknown provenance %d", static_cast<int64_t>(i),
                            static_cast<int>(segment.kind));
    }
  }
  // The second pass repeats the additions of the first, so its last sum equals total and the
  // middle is reached. This guards that assumption before the halves are used.
  if (!cut || second.commands.empty()) {
    return base::Error::New("path did not cross its halfway point");
  }
  return std::pair{std::move(first), std::move(second)};
}

// Places gradients so that they span the area described by p, whatever transform the node has.
// Paints are read in the node's own coordinates, so the inverse of its transform is put in front
// of p to cancel it. A transform with no inverse is an error.
base::Error ApplyConnectionGradient(const NodePtr& node, const velaodara::Matrix& p) {
  base::Result<velaodara::Matrix> inverse = node->Transform().Inverse();
  if (!inverse.ok()) return inverse.error();
  const velaodara::Matrix m = inverse->Mul(p);
  auto map_stroke = [&](StrokePtr& stroke) {
    if (!stroke || !IsGradient(stroke->paint)) return;
    // The stroke may be shared with other nodes, as the two halves of an animated path share one,
    // so each node gets a copy before its paint changes.
    auto copy = std::make_shared<velaodara::Stroke>(*stroke);
    copy->paint = MapGradient(stroke->paint, m);
    stroke = std::move(copy);
  };
  if (auto* ellipse = std::get_if<velaodara::Ellipse>(&node->primitive)) {
    ellipse->fill = MapGradient(ellipse->fill, m);
    map_stroke(ellipse->stroke);
  } else if (auto* path = std::get_if<velaodara::Path>(&node->primitive)) {
    path->fill = MapGradient(path->fill, m);
    map_stroke(path->stroke);
  }
  for (const NodePtr& child : node->children) {
    // Passes m, not p, because the child's coordinates lie inside this node's, and m is already
    // expressed in those.
    if (base::Error err = ApplyConnectionGradient(child, m)) return err;
  }
  return {};
}

base::Result<NodePtr> Builder::BuildConnection(std::shared_ptr<const velaodara::Mask> crossing_mask,
                                               const v2irizoz::Connection& c) {
  const std::string label = ConnectionLabel(c);
  const std::string stroke_label = label + " stroke";
  const double width = v2irizoz::RenderedStrokeWidth(c);

  // Stroke and route.
  Paint stroke_paint = TRY(PaintOf(c.stroke, stroke_label));
  double dash = c.animated && c.stroke_dash == 0 ? kAnimatedDash : c.stroke_dash;
  StrokePtr shared_stroke =
      TRY(StrokeOf(c.stroke, velaodara::LineCap::kCapRound, velaodara::LineJoin::kJoinRound,
                   stroke_label, width, dash));
  std::shared_ptr<velaodara::Stroke> stroke;
  // The copy can take its own dash offset without changing the stroke that StrokeOf returned. A
  // null stroke stays null, and then no tracks are made.
  if (shared_stroke) stroke = std::make_shared<velaodara::Stroke>(*shared_stroke);
  auto [src_adjustment, dst_adjustment] = v2irizoz::ArrowheadAdjustments(c, shapes_);
  base::Result<ConnectionRoute> route = ConnectionPath(src_adjustment, dst_adjustment, c);
  if (!route.ok())
    return base::Errorf("scene: connection %s: %w", base::Quote(c.id), route.error());
  // Holds for a connection that is not animated; the animation below overwrites it with its own
  // offset.
  if (stroke) stroke->dash_offset = c.motion_dash_offset;

  // Animation tracks.
  std::optional<velaodara::Track> forward, reverse;
  if (c.animated && stroke) {
    base::Result<AnimationTiming> timing = AnimatedConnectionTiming(c);
    if (!timing.ok())
      return base::Errorf("scene: connection %s animation: %w", base::Quote(c.id), timing.error());
    // The tracks run between 0 and this offset. The still value is a whole number of periods, so
    // it shows the same dash pattern as 0.
    stroke->dash_offset = timing->dash_offset;
    forward = DashTrack(timing->duration_ns, 0, timing->dash_offset);
    reverse = DashTrack(timing->duration_ns, timing->dash_offset, 0);
  }
  // Set before the sketch step, which takes the finished path as input. Animated connections skip
  // that step, so their path still matches route->segments when it is split.
  route->path.stroke = stroke;
  // Sketch mode draws the route by hand, with its own paints.
  if (options_.sketch && !c.animated)
    route->path = TRY(SketchConnectionPath(*this, route->path, c));

  NodePtr root = velaodara::NewNode(c.id, {});
  root->opacity = c.opacity;
  root->SetClasses(c.classes);

  // Arrowheads.
  const size_t n = c.route.size();
  NodePtr src_head, dst_head;
  if (c.src_arrow != "none") {
    // Directions come from the raw route points, while the head is placed at the adjusted start of
    // the path. At both ends the vector follows the route from source to destination, and the bool
    // argument says which end is meant.
    std::vector<double> tangent{c.route[1]->x - c.route[0]->x, c.route[1]->y - c.route[0]->y};
    src_head = TRY(
        Arrowhead(c.src_arrow, false, tangent, stroke_paint, route->start.x, route->start.y, c));
  }
  if (c.dst_arrow != "none") {
    std::vector<double> tangent{c.route[n - 1]->x - c.route[n - 2]->x,
                                c.route[n - 1]->y - c.route[n - 2]->y};
    dst_head =
        TRY(Arrowhead(c.dst_arrow, true, tangent, stroke_paint, route->end.x, route->end.y, c));
  }

  // Geometry list.
  velaodara::NodeList geometry = velaodara::BatchNodes();
  // True with heads at both ends or at neither, when no single direction applies and the dashes
  // flow outward from the middle. With one head the path stays whole and the sign of the offset
  // sets the direction.
  if (c.animated && (c.src_arrow == "none") == (c.dst_arrow == "none")) {
    base::Result<std::pair<velaodara::Path, velaodara::Path>> halves =
        SplitAnimatedConnectionPath(route->path, route->segments);
    if (!halves.ok()) {
      return base::Errorf("scene: connection %s animation split: %w", base::Quote(c.id),
                          halves.error());
    }
    NodePtr first = PathNode(c.id + ":path:reverse", std::move(halves->first), crossing_mask);
    NodePtr second = PathNode(c.id + ":path:forward", std::move(halves->second), crossing_mask);
    // The first half runs from the offset back to 0, towards the source, and the second from 0 to
    // the offset, towards the destination.
    if (reverse) first->MutableAnimations().push_back(*reverse);
    if (forward) second->MutableAnimations().push_back(*forward);
    geometry.push_back(std::move(first));
    if (src_head) geometry.push_back(src_head);
    geometry.push_back(std::move(second));
    if (dst_head) geometry.push_back(dst_head);
  } else {
    NodePtr path = PathNode(c.id + ":path", std::move(route->path), crossing_mask);
    if (forward) path->MutableAnimations().push_back(*forward);
    geometry.push_back(std::move(path));
    // The crossing mask is set on path nodes only, so it does not cut into the arrowheads.
    if (src_head) geometry.push_back(src_head);
    if (dst_head) geometry.push_back(dst_head);
  }

  // Gradient strokes follow the route's bounds.
  if (IsGradient(stroke_paint)) {
    geo::Box bounds = v2irizoz::GradientBounds(c);
    // Maps the unit square onto the route's bounds. With bounds of 200 by 100 at (10,20), the
    // gradient point (0.5,0.5) lands at (110,70), so path and heads share one continuous gradient.
    velaodara::Matrix p{bounds.width, 0, 0, bounds.height, bounds.top_left->x, bounds.top_left->y};
    // Runs while the nodes are still in the list, before they are moved under the root or the
    // masked group.
    for (const NodePtr& node : geometry) {
      if (base::Error err = ApplyConnectionGradient(node, p)) {
        return base::Errorf("scene: connection %s gradient: %w", base::Quote(c.id), err);
      }
    }
  }

  // Attach geometry and labels.
  if (connection_mask_) {
    // The group puts one mask over paths and heads together. Labels and the icon are added to the
    // root instead, so this mask does not hide them.
    NodePtr group = velaodara::NewNode(c.id + ":geometry", {});
    group->SetMask(connection_mask_);
    group->children = std::move(geometry);
    root->children.push_back(std::move(group));
  } else {
    for (NodePtr& node : geometry) root->children.push_back(std::move(node));
  }
  std::vector<NodePtr> labels = TRY(BuildConnectionLabels(*this, c));
  for (NodePtr& node : labels) root->children.push_back(std::move(node));
  // Declares and tests the pointer in one step: a failure returns the error, and a null result
  // means there is no icon to add.
  if (NodePtr icon = TRY(BuildConnectionIcon(*this, c))) root->children.push_back(std::move(icon));
  return root;
}

}  // namespace vela::velaodarabuild
