// The refinement switch.
#include "vela/velalayouts/velaostrellayout/route_refinements_internal.h"

namespace vela::velaostrellayout {

bool SupportsRouteRefinements(const velagraph::Graph& graph) {
  int64_t edges = static_cast<int64_t>(graph.edges.size());
  int64_t objects = static_cast<int64_t>(graph.objects.size());
  return edges >= 1 && edges <= kMaxRefinedEdges && objects <= kMaxRefinedObjects &&
         SupportsRefinementStyles(graph);
}

bool SupportsRefinementStyles(const velagraph::Graph& graph) {
  for (const velagraph::Object* o : graph.objects) {
    if (o == nullptr) return false;
    const velagraph::Attributes& a = o->attributes;
    const velagraph::Style& s = a.style;
    if (a.icon.has_value() || a.link.has_value() || a.tooltip.has_value() ||
        s.border_radius.has_value() || s.double_border.has_value() || s.stroke_width.has_value() ||
        s.shadow.has_value() || s.three_dee.has_value() || s.multiple.has_value()) {
      return false;
    }
  }
  for (const velagraph::Edge* e : graph.edges) {
    if (e == nullptr) return false;
    const velagraph::Attributes& a = e->attributes;
    const velagraph::Style& s = a.style;
    if (a.icon.has_value() || a.tooltip.has_value() || a.link.has_value() || s.shadow.has_value() ||
        s.border_radius.has_value() || e->z_index != 0 ||
        (s.stroke_width.has_value() && s.stroke_width->value != "2")) {
      return false;
    }
  }
  return true;
}

}  // namespace vela::velaostrellayout
