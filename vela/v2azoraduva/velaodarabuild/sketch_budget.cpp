// The sketch budget: every piece of hand-drawn geometry is charged here
// before it becomes part of the scene. Budgets are spent by comparing with
// what is left (limit minus counter), so no sum can overflow; the counters
// only grow.
#include <utility>

#include "vela/lib/label/position.h"
#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"

namespace vela::velaodarabuild {

base::Error ChargeSketchPathCommands(Builder& builder, std::string_view name, int64_t count) {
  SketchState& sketch = builder.Sketch();
  const int64_t limit = builder.Options().sketch_budget.max_path_commands;
  if (count < 0 || limit - sketch.commands_used < count) {
    return base::Errorf("scene: %s sketch path command count exceeds limit %d", name, limit);
  }
  sketch.commands_used += count;
  return {};
}

base::Result<velaodara::Path> SketchScenePath(Builder& builder, std::string_view name,
                                              velaodara::Path path, std::string_view fill_color,
                                              std::string_view stroke_color, double stroke_width,
                                              const std::vector<double>& dashes,
                                              double dash_offset) {
  Paint fill = TRY(builder.PaintOf(fill_color, std::string(name) + " fill"));
  Paint stroke_paint = TRY(builder.PaintOf(stroke_color, std::string(name) + " stroke"));
  path.fill = std::move(fill);
  if (!std::holds_alternative<std::monostate>(stroke_paint) && stroke_width > 0) {
    auto stroke = std::make_shared<velaodara::Stroke>();
    stroke->paint = std::move(stroke_paint);
    stroke->width = stroke_width;
    stroke->cap = velaodara::LineCap::kCapRound;
    stroke->join = velaodara::LineJoin::kJoinRound;
    stroke->miter_limit = 0;
    stroke->dashes = dashes;
    stroke->dash_offset = dash_offset;
    path.stroke = std::move(stroke);
  }
  return path;
}

void MaskSketchShapeNode(const Builder& builder, const NodePtr& node,
                         const v2irizoz::Shape& shape) {
  if (!node || !builder.LabelMask() || shape.label.empty()) return;
  if (!label::IsBorder(label::FromString(shape.label_position))) return;
  // The mask lies in scene coordinates; a figure drawn in the shape's own
  // frame takes it through the inverse of its transform.
  if (node->Transform() == velaodara::Identity()) {
    node->SetMask(builder.LabelMask());
    return;
  }
  base::Result<velaodara::Matrix> inverse = node->Transform().Inverse();
  if (!inverse.ok()) return;  // a singular figure draws nothing to cut
  auto mask = std::make_shared<velaodara::Mask>(*builder.LabelMask());
  mask->transform = inverse->Mul(mask->transform);
  node->SetMask(std::move(mask));
}

}  // namespace vela::velaodarabuild
