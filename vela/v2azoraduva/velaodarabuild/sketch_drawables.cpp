// The one gate through which generator drawables become scene paths under
// the sketch budget, and the hand-drawn connection routes and arrowheads
// that the connection builder asks for in sketch mode.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"

namespace vela::velaodarabuild {

// Spends the sketch budget's three counters, for operation sets, operations and path commands,
// while turning generated drawables into paths. The counters live in the builder's sketch state,
// so each drawable is held to what earlier ones left. Routes and arrowheads both pass their
// drawables through CompileSketchDrawable, which checks what is left, converts, and charges only
// once the result fits. A route then joins the resulting commands under its own paints, while an
// arrowhead keeps the paints each generated path carries and becomes a small node tree turned to
// the route's direction.
base::Result<std::vector<velasketch::ScenePath>> CompileSketchDrawable(
    Builder& builder, std::string_view name, const roughgen::Drawable& drawable) {
  // Something of every kind must be left.
  if (base::Error err = builder.Cancelled()) return err;
  const SketchBudget& budget = builder.Options().sketch_budget;
  const SketchState& sketch = builder.Sketch();
  const int64_t sets_left = budget.max_operation_sets - sketch.sets_used;
  const int64_t operations_left = budget.max_operations - sketch.ops_used;
  const int64_t commands_left = budget.max_path_commands - sketch.commands_used;
  // A budget spent exactly to its limit refuses here, even for a drawable with no sets.
  if (sets_left <= 0) {
    return base::Errorf("scene: %s sketch operation set count exceeds limit %d", name,
                        budget.max_operation_sets);
  }
  if (operations_left <= 0) {
    return base::Errorf("scene: %s sketch operation count exceeds limit %d", name,
                        budget.max_operations);
  }
  base::Error no_commands = base::Errorf("scene: %s sketch path command count exceeds limit %d",
                                         name, budget.max_path_commands);
  if (commands_left <= 0) return no_commands;

  // Conversion within what is left of the sets and operations.
  base::Result<std::vector<velasketch::ScenePath>> paths =
      velasketch::CompileScenePaths(&builder.Context(), drawable, sets_left, operations_left);
  // The conversion runs under the build's context, so cancellation can surface as its failure;
  // asking the builder first keeps that from being reported as bad geometry.
  if (!paths.ok()) {
    // A cancelled build reports its context's own error.
    if (base::Error err = builder.Cancelled()) return err;
    return base::Errorf("scene: %s sketch geometry: %w", name, paths.error());
  }
  int64_t commands = 0;
  for (const velasketch::ScenePath& path : *paths) {
    commands += static_cast<int64_t>(path.path.commands.size());
  }
  // The command count is known only after conversion. Refusing before any counter moves leaves all
  // three as they were: with 10 left, 10 commands pass and 11 do not.
  if (commands > commands_left) return no_commands;

  // Charge every set given, drawn or not.
  int64_t operations = 0;
  for (const roughgen::OpSet& set : drawable.sets)
    operations += static_cast<int64_t>(set.ops.size());
  builder.Sketch().sets_used += static_cast<int64_t>(drawable.sets.size());
  builder.Sketch().ops_used += operations;
  // The same comparison passed just above, so this call is here for adding the commands to the
  // counter.
  if (base::Error err = ChargeSketchPathCommands(builder, name, commands)) return err;
  return paths;
}

base::Result<velaodara::Path> SketchConnectionPath(Builder& builder, const velaodara::Path& route,
                                                   const v2irizoz::Connection& connection) {
  const std::string name = base::Sprintf("connection %s route", Quote(connection.id));
  const SketchBudget& budget = builder.Options().sketch_budget;
  const SketchState& sketch = builder.Sketch();
  // One bound stands for two budgets, so the tighter one wins: 500 commands and 200 operations
  // left give 200. Nothing is charged until the drawable is compiled below.
  const int64_t operation_limit = std::min(budget.max_path_commands - sketch.commands_used,
                                           budget.max_operations - sketch.ops_used);
  base::Result<roughgen::Drawable> drawable = velasketch::ConnectionDrawable(
      &builder.Context(), route, budget.max_operation_sets - sketch.sets_used, operation_limit);
  if (!drawable.ok()) {
    if (base::Error err = builder.Cancelled()) return err;
    return base::Errorf("scene: %s sketch geometry: %w", name, drawable.error());
  }
  std::vector<velasketch::ScenePath> paths = TRY(CompileSketchDrawable(builder, name, *drawable));

  // The route's own paints over the hand-drawn commands.
  velaodara::Path out;
  out.fill_rule = route.fill_rule;
  out.fill = route.fill;
  out.stroke = route.stroke;
  // However many paths the drawable gives, their commands are appended in order to one path, so
  // the route stays a single path with one fill and one stroke.
  for (velasketch::ScenePath& path : paths) {
    for (velaodara::PathCommand& command : path.path.commands) {
      out.commands.push_back(command);
    }
  }
  // Sets that yield no commands were still charged by now; the route fails rather than vanish from
  // the drawing.
  if (out.commands.empty()) return base::Errorf("scene: %s sketch geometry is empty", name);
  return out;
}

base::Result<NodePtr> SketchArrowhead(Builder& builder, std::string_view kind, bool destination,
                                      const std::vector<double>& tangent, double x, double y,
                                      const v2irizoz::Connection& connection) {
  // The kind's figures in the connection's stroke.
  const std::string_view end = destination ? "dst" : "src";
  const double width =
      static_cast<double>(connection.stroke_width) + connection.stroke_width_offset;
  base::Result<velasketch::ArrowheadDrawables> heads =
      velasketch::ArrowheadDrawablesWithWidth(kind, connection.stroke, width);
  if (!heads.ok()) {
    return base::Errorf("scene: connection %s %s sketch arrowhead: %w", Quote(connection.id), end,
                        heads.error());
  }
  // A kind without figures is reported as unsupported, apart from a failure to generate them.
  if (!heads->found) {
    return Unsupported(ConnectionLabel(connection), "sketch arrowhead " + std::string(kind));
  }

  // The first path is the node's own primitive, the others its children.
  NodePtr node = velaodara::NewNode(base::Sprintf("%s:%s-arrowhead", connection.id, end), {});
  // Counts painted paths across all drawables, unlike j, which restarts nothing and only names the
  // drawable in errors.
  size_t index = 0;
  for (size_t j = 0; j < heads->drawables.size(); ++j) {
    const std::string name =
        base::Sprintf("connection %s %s arrowhead drawable %d", Quote(connection.id), end, j);
    std::vector<velasketch::ScenePath> paths =
        TRY(CompileSketchDrawable(builder, name, heads->drawables[j]));
    for (velasketch::ScenePath& path : paths) {
      velaodara::Path painted =
          TRY(SketchScenePath(builder, name, std::move(path.path), path.fill, path.stroke,
                              path.stroke_width, path.dash, path.dash_offset));
      if (index == 0) {
        node->primitive = std::move(painted);
      } else {
        // Index 0 went to the node itself, so child names start at 1, as in
        // "c1:dst-arrowhead:rough:1".
        node->children.push_back(
            PrimitiveNode(base::Sprintf("%s:rough:%d", node->id, index), std::move(painted)));
      }
      ++index;
    }
  }
  if (index == 0) {
    return base::Errorf("scene: connection %s %s sketch arrowhead is empty", Quote(connection.id),
                        end);
  }

  // Turned along the route (half a turn more at the source) and placed at
  // the tip.
  double theta = std::atan2(tangent[1], tangent[0]);
  if (!destination) theta += std::numbers::pi;
  // Only the tangent's direction matters, not its length. A tangent of {0, 1} gives theta pi/2
  // and, up to rounding, {0, 1, -1, 0, x, y}; at the source the added half turn makes it {0, -1,
  // 1, 0, x, y}.
  node->SetTransform({std::cos(theta), std::sin(theta), -std::sin(theta), std::cos(theta), x, y});
  return node;
}

}  // namespace vela::velaodarabuild
