/*
 * Turns owned command lists into shared or borrowed ones, and builds single commands. The builders
 * set only the fields their kind uses and leave the others at their defaults.
 */
#include "vela/v2azoraduva/velaodara/path_commands.h"

namespace vela::velaodara {

PathCommands PathCommands::Share(PathCommands commands) {
  // A sharing list keeps own_ empty, so wrapping it again would lose its commands.
  if (commands.Shared()) return commands;
  PathCommands shared;
  shared.shared_ = Kept(std::move(commands.own_));
  return shared;
}

PathCommands PathCommands::Borrow(const PathCommands& shared) {
  // An owned list can't be borrowed; the result is then a full copy with its own commands.
  if (!shared.Shared()) return shared;
  PathCommands borrowed;
  borrowed.shared_ = Kept::Borrow(shared.shared_);
  return borrowed;
}

PathCommand MoveTo(Point p) { return {.kind = PathCommandKind::kPathMove, .p1 = p}; }
PathCommand LineTo(Point p) { return {.kind = PathCommandKind::kPathLine, .p1 = p}; }
// The end point is p2 here and p3 for a cubic, while lines and arcs keep it in p1.
PathCommand QuadraticTo(Point control, Point end) {
  return {.kind = PathCommandKind::kPathQuadratic, .p1 = control, .p2 = end};
}
PathCommand CubicTo(Point control1, Point control2, Point end) {
  return {.kind = PathCommandKind::kPathCubic, .p1 = control1, .p2 = control2, .p3 = end};
}
PathCommand ArcTo(double radius_x, double radius_y, double rotation, bool large_arc, bool sweep,
                  Point end) {
  return {.kind = PathCommandKind::kPathArc,
          .large_arc = large_arc,
          .sweep = sweep,
          .p1 = end,
          .radius_x = radius_x,
          .radius_y = radius_y,
          .rotation = rotation};
}
PathCommand ClosePath() { return {.kind = PathCommandKind::kPathClose}; }

}  // namespace vela::velaodara
