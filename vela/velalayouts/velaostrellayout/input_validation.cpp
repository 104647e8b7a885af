// The input checks of a board graph: object walk, structure, objects,
// styles, edges, lifeline edges and the near-key lookup.
#include <cmath>
#include <unordered_map>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/label/position.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velair/config.h"
#include "vela/velalayouts/velaostrellayout/input_validation_internal.h"
#include "vela/velalayouts/velasequence/sequence.h"

namespace vela::velaostrellayout {

namespace input_validation_detail {

using velagraph::Edge;
using velagraph::Object;

size_t SQLColumnCount(const Object& o) {
  if (!o.sql_table().has_value() || !o.sql_table()->columns.has_value()) return 0;
  return o.sql_table()->columns->size();
}

// The font size translation gives the node: the text's, less 4 for class
// and table content (whose text adds 4 for the header row).
int64_t EffectiveFontSize(const Object& o) {
  int64_t size = o.Text().font_size;
  if (o.class_members().has_value() || o.sql_table().has_value()) size -= 4;
  return size;
}

// Whether the style sets a value the style check reads; the subject of its
// messages is only made then.
bool HasCheckedStyleValues(const velagraph::Style& s) {
  // This list has to name every field that ValidateD2Style reads. ValidateObject and ValidateEdge
  // skip that check when this returns false, so a field added there but not here would go
  // unchecked on objects and edges that set nothing else. Arrowheads call ValidateD2Style directly
  // and don't depend on it.
  return s.opacity || s.stroke_width || s.font_size || s.animated || s.bold || s.double_border ||
         s.filled || s.italic || s.multiple || s.shadow || s.three_dee || s.underline;
}

// Reads o.box() without a null test, so ValidateObject rejects a missing box first. Width and
// height must be above zero, while label dimensions may be zero.
base::Result<void> ValidateObjectGeometry(const Object& o) {
  TRY(ValidateResultDimension("width", false, o.box()->width));
  TRY(ValidateResultDimension("height", false, o.box()->height));
  // The position is optional here; ValidateObject insists on it only when geometry is kept. Both
  // corners are tested because each part can be in range while the sum is not: x = 1000000000 with
  // width 5 passes as top-left but gives a right side of 1000000005, which is refused.
  if (const geo::PointRef& p = o.box()->top_left) {
    TRY(ValidateResultCoordinate("top-left x", p->x));
    TRY(ValidateResultCoordinate("top-left y", p->y));
    TRY(ValidateResultCoordinate("bottom-right x", p->x + o.box()->width));
    TRY(ValidateResultCoordinate("bottom-right y", p->y + o.box()->height));
  }
  const velagraph::LabelDimensions& label = o.attributes().label_dimensions;
  return ValidateD2TextDimensions("label", label.width, label.height);
}

// `name` is the position's text, read only for the message.
base::Result<void> ValidatePositionName(const Object& o, const std::optional<std::string>& name,
                                        label::Position value, std::string_view what) {
  if (!name.has_value()) return base::Ok();
  if (label::IsShapePosition(value)) return base::Ok();
  return base::Errorf("Vela object %s has invalid %s position %s", base::Quote(o.id()), what,
                      base::Quote(*name));
}

base::Result<void> ValidateObjectAttributes(const Object& o) {
  const velagraph::Attributes& a = o.attributes();
  // True when exactly one of the two is present, so neither or both pass.
  if (a.top.has_value() != a.left.has_value()) {
    return base::Errorf("Vela object %s must set top and left together for a locked position",
                        base::Quote(o.id()));
  }
  // Rows bind by reference to the scalars in the object's attributes, so a row must not outlive
  // them. Positions may be negative, sizes start at 1: a left of "0" passes and a width of "0"
  // fails.
  struct Attribute {
    const velagraph::OptionalScalar& scalar;
    std::string_view name;
    int64_t lowest;
    int64_t highest;
  };
  for (const Attribute& attribute : {
           Attribute{a.top, "top", -kMaxVelaCoordinate, kMaxVelaCoordinate},
           Attribute{a.left, "left", -kMaxVelaCoordinate, kMaxVelaCoordinate},
           Attribute{a.width_attr, "width", 1, kMaxVelaSize},
           Attribute{a.height_attr, "height", 1, kMaxVelaSize},
       }) {
    if (!attribute.scalar.has_value()) continue;
    TRY(ParseD2IntegerAttribute(o.id(), attribute.name, *attribute.scalar, attribute.lowest,
                                attribute.highest));
  }
  return base::Ok();
}

// The box is tested first, then the top-left, then the geometry that reads them. `index` is the
// place in the visit list and appears only in the message for a missing box. `sql_columns` is a
// running total owned by ValidateD2Objects, so the objects of one graph must share one variable
// that starts at zero.
base::Result<void> ValidateObject(const Object& o, size_t index, bool keep_geometry,
                                  int64_t& sql_columns) {
  if (o.box() == nullptr)
    return base::Errorf("Vela object %d (%s) has no box", index, base::Quote(o.id()));
  if (keep_geometry && o.box()->top_left == nullptr) {
    return base::Errorf("Vela object %s has no top-left position", base::Quote(o.id()));
  }
  if (base::Result<void> geometry = ValidateObjectGeometry(o); !geometry.ok()) {
    return base::Errorf("Vela object %s: %w", base::Quote(o.id()), geometry.error());
  }
  if (HasCheckedStyleValues(o.attributes().style)) {
    TRY(ValidateD2Style("Vela object " + base::Quote(o.id()), o.attributes().style));
  }
  TRY(ValidatePositionName(o, o.label_position(), o.LabelPositionValue(), "label"));
  TRY(ValidatePositionName(o, o.icon_position(), o.IconPositionValue(), "icon"));
  TRY(ValidateObjectAttributes(o));
  // The limit applies after the reduction for tables and classes: a table whose text size is 4
  // comes out as 0 and is refused, while a plain object with 4 passes.
  int64_t font_size = EffectiveFontSize(o);
  if (font_size < 1 || font_size > kMaxVelaSize) {
    return base::Errorf("Vela object %s has unsupported effective font size %d",
                        base::Quote(o.id()), font_size);
  }
  if (o.sql_table().has_value()) {
    if (o.attributes().shape.value != "sql_table") {
      return base::Errorf("Vela object %s has SQL columns but is not an SQL table",
                          base::Quote(o.id()));
    }
    int64_t columns = static_cast<int64_t>(SQLColumnCount(o));
    // Compares with the room left, before adding, so the total never passes the limit: with 9990
    // columns counted, a table of 10 still fits and one of 11 is refused.
    if (columns > kMaxVelaSQLColumns - sql_columns) {
      return base::Errorf("Vela SQL table column count exceeds limit %d", kMaxVelaSQLColumns);
    }
    sql_columns += columns;
  }
  return base::Ok();
}

// An edge without an arrowhead record passes. ValidateD2Arrowhead puts the edge index in its own
// messages, but the text dimension check knows only the label name, so its error is wrapped here.
base::Result<void> ValidateArrowheadRecord(int64_t index, std::string_view side,
                                           std::string_view label_name,
                                           const velagraph::Attributes* arrowhead) {
  if (arrowhead == nullptr) return base::Ok();
  TRY(ValidateD2Arrowhead(index, side, *arrowhead));
  const velagraph::LabelDimensions& d = arrowhead->label_dimensions;
  if (base::Result<void> dims = ValidateD2TextDimensions(label_name, d.width, d.height);
      !dims.ok()) {
    return base::Errorf("Vela edge %d: %w", index, dims.error());
  }
  return base::Ok();
}

// Checks one route and adds its length to `route_points`, the total that ValidateD2Edges keeps
// over the edge list. The budget is tested before the loop, so an oversized route is refused
// without visiting its points.
base::Result<void> ValidateRoute(const base::Context* ctx, const Edge& e, int64_t index,
                                 int64_t& route_points) {
  int64_t count = static_cast<int64_t>(e.route().size());
  if (count > kMaxVelaRoutePoints - route_points) {
    return base::Errorf("Vela route point count exceeds limit %d", kMaxVelaRoutePoints);
  }
  route_points += count;
  if (count == 1) {
    return base::Errorf("Vela edge %d route requires either zero or at least two points", index);
  }
  for (int64_t j = 0; j < count; ++j) {
    // Polls at index 0, 256, 512 and so on, so a long route can be interrupted in the middle of
    // one edge.
    if (j % kPollStride == 0) TRY(CheckContext(ctx));
    const geo::PointRef& p = e.route()[static_cast<size_t>(j)];
    if (p == nullptr)
      return base::Errorf("Vela edge %d has a nil route point at index %d", index, j);
    base::Result<void> x = ValidateResultCoordinate("route x", p->x);
    base::Result<void> y = x.ok() ? ValidateResultCoordinate("route y", p->y) : base::Ok();
    if (!x.ok() || !y.ok()) {
      return base::Errorf("Vela edge %d route point %d: %w", index, j,
                          !x.ok() ? x.error() : y.error());
    }
    // Only neighbours are compared, and exactly. The route (0,0), (10,0), (10,0) fails at index 2,
    // while (0,0), (10,0), (0,0) passes, because coming back to an earlier point still gives
    // segments with length.
    if (j > 0) {
      const geo::PointRef& before = e.route()[static_cast<size_t>(j - 1)];
      if (before != nullptr && before->x == p->x && before->y == p->y) {
        return base::Errorf("Vela edge %d has a degenerate route segment ending at index %d", index,
                            j);
      }
    }
  }
  return base::Ok();
}

// ValidateD2Edges has ruled out a null edge and null endpoints before calling this, so an endpoint
// missing from `visited` is a real object outside the tree. The walk leaves the root out of that
// set, so an edge that starts at the root is refused as well.
base::Result<void> ValidateEdge(const base::Context* ctx, const Edge& e, int64_t index,
                                const std::unordered_set<const Object*>& visited,
                                int64_t& route_points) {
  const velagraph::LabelDimensions& d = e.attributes().label_dimensions;
  if (base::Result<void> dims = ValidateD2TextDimensions("label", d.width, d.height); !dims.ok()) {
    return base::Errorf("Vela edge %d: %w", index, dims.error());
  }
  if (HasCheckedStyleValues(e.attributes().style)) {
    TRY(ValidateD2Style(base::Sprintf("Vela edge %d", index), e.attributes().style));
  }
  if (e.label_position().has_value() && !label::IsEdgePosition(e.LabelPositionValue())) {
    return base::Errorf("Vela edge %d has invalid label position %s", index,
                        base::Quote(*e.label_position()));
  }
  if (e.label_percentage.has_value()) {
    double p = *e.label_percentage;
    // The finite test is what stops NaN, for which both range comparisons are false. The bounds 0
    // and 1 themselves pass.
    if (!std::isfinite(p) || p < 0 || p > 1) {
      return base::Errorf(
          "Vela edge %d has invalid label percentage %v: must be finite and between 0 and 1", index,
          p);
    }
  }
  TRY(ValidateArrowheadRecord(index, "source", "source arrowhead label", e.src_arrowhead()));
  TRY(ValidateArrowheadRecord(index, "destination", "destination arrowhead label",
                              e.dst_arrowhead()));
  // The source must be in the tree without exception. The destination has one exception, an
  // actor's lifeline end, and testing the source first means that such an edge still starts from a
  // known object.
  if (visited.count(e.src()) == 0) {
    return base::Errorf("Vela edge %d has a source outside the object tree", index);
  }
  if (visited.count(e.dst()) == 0 && !IsSupportedLifelineEdge(&e)) {
    return base::Errorf("Vela edge %d has a destination outside the object tree", index);
  }
  TRY(ValidateD2TableColumnIndex(index, "source", e.src(), e.src_table_column_index));
  TRY(ValidateD2TableColumnIndex(index, "destination", e.dst(), e.dst_table_column_index));
  return ValidateRoute(ctx, e, index, route_points);
}

}  // namespace input_validation_detail

std::optional<bool> ParseD2Boolean(std::string_view text) { return velair::ParseConfigBool(text); }

// Walks the tree with an explicit stack instead of recursion, so deep input meets the depth limit
// and does not use up the call stack. Meeting an object again is an error, so each one is expanded
// at most once and the walk ends on cyclic input too. Later checks take their non-null and
// no-repeat guarantees from a successful result.
base::Result<ObjectWalk> CollectD2ObjectVisits(const base::Context* ctx, velagraph::Object* root) {
  using velagraph::Object;
  if (root == nullptr) return base::Error::New("ostrel requires a Vela graph with a root object");
  ObjectWalk walk;
  walk.visits.reserve(64);
  std::vector<VelaObjectVisit> stack{{root, nullptr, 0}};
  // Maps each object already taken from the stack to the parent it was reached by. It serves both
  // as the seen set and as the chain to climb when telling a cycle from a repeat.
  std::unordered_map<const Object*, const Object*> parents;
  int64_t pushed = 0;
  while (!stack.empty()) {
    VelaObjectVisit entry = stack.back();
    stack.pop_back();
    TRY(CheckContext(ctx));
    Object* o = entry.object;
    if (o == nullptr) {
      return base::Errorf("Vela object tree contains a nil object at depth %d", entry.depth);
    }
    // Reached before: a cycle when the object is among this entry's
    // ancestors, else a second listing.
    if (parents.count(o) != 0) {
      // With A listing B and B listing A, the second A arrives with parent B; the climb goes from
      // B to A and reports a cycle. If siblings A and B both list C, the climb from B reaches the
      // root without meeting C, so C is reported as repeated.
      for (const Object* up = entry.parent; up != nullptr;) {
        if (up == o)
          return base::Errorf("Vela object %s forms a ChildrenArray cycle", base::Quote(o->id()));
        auto it = parents.find(up);
        up = it == parents.end() ? nullptr : it->second;
      }
      return base::Errorf("Vela object %s is referenced more than once in ChildrenArray",
                          base::Quote(o->id()));
    }
    // For the root the entry's parent is null, so the root itself must have no parent.
    if (o->parent() != entry.parent) {
      return base::Errorf(
          "Vela object %s has a Parent that does not match its ChildrenArray parent",
          base::Quote(o->id()));
    }
    if (entry.depth > kMaxVelaNestingDepth) {
      return base::Errorf("Vela object nesting depth exceeds limit %d", kMaxVelaNestingDepth);
    }
    parents[o] = entry.parent;
    if (entry.parent != nullptr) {
      if (static_cast<int64_t>(walk.visits.size()) >= kMaxVelaObjects) {
        return base::Errorf("Vela object count exceeds limit %d", kMaxVelaObjects);
      }
      walk.visits.push_back(entry);
      walk.visited.insert(o);
    }
    int64_t children = static_cast<int64_t>(o->children_array().size());
    // Tested before the push, so one object with a huge child list can't grow the stack past the
    // limit. Children count when they go on the stack, not when they are visited: with 9000
    // pushed, a list of 1001 is refused at once.
    if (children > kMaxVelaObjects - pushed) {
      return base::Errorf("Vela object count exceeds limit %d", kMaxVelaObjects);
    }
    pushed += children;
    // Pushed last to first, so the first child is popped next and visits come out in ChildrenArray
    // order. Null children are pushed as well and fail when popped.
    for (size_t i = o->children_array().size(); i-- > 0;) {
      stack.push_back({o->children_array()[i], o, entry.depth + 1});
    }
  }
  return walk;
}

// Expects `visits` and `visited` from one successful walk of this graph. That walk has ruled out
// null and repeated children, and the code below reads child IDs without testing for null.
base::Result<void> ValidateD2GraphStructure(
    const velagraph::Graph& graph, std::span<const VelaObjectVisit> visits,
    const std::unordered_set<const velagraph::Object*>& visited) {
  using velagraph::Object;
  if (graph.root == nullptr || graph.root->graph() != &graph) {
    return base::Error::New("Vela root object belongs to a different graph");
  }
  auto check = [&](const Object& o) -> base::Result<void> {
    if (o.graph() != &graph)
      return base::Errorf("Vela object %s belongs to a different graph", base::Quote(o.id()));
    // Equal sizes plus a match for each array entry prove that map and array hold the same
    // children, as the array has no repeats. Keys are lowercased IDs: siblings "A" and "a" share
    // the key "a", which can hold only one of them, so such a pair is reported as inconsistent.
    bool consistent = o.children().size() == o.children_array().size();
    for (size_t i = 0; consistent && i < o.children_array().size(); ++i) {
      const Object* child = o.children_array()[i];
      auto it = o.children().find(velaast::ToLower(child->id()));
      consistent = it != o.children().end() && it->second == child;
    }
    if (!consistent) {
      return base::Errorf("Vela object %s has inconsistent Children and ChildrenArray sets",
                          base::Quote(o.id()));
    }
    return base::Ok();
  };
  TRY(check(*graph.root));
  for (const VelaObjectVisit& visit : visits) TRY(check(*visit.object));
  // With equal counts, no null, no repeat and each entry found in `visited`, the Objects list and
  // the tree must hold the same set. The order of the list is not compared.
  if (graph.objects.size() != visits.size()) {
    return base::Error::New("Vela graph Objects and object tree contain different sets");
  }
  std::unordered_set<const Object*> listed;
  listed.reserve(graph.objects.size());
  for (size_t i = 0; i < graph.objects.size(); ++i) {
    const Object* o = graph.objects[i];
    if (o == nullptr) return base::Errorf("Vela graph Objects contains nil at index %d", i);
    if (!listed.insert(o).second)
      return base::Errorf("Vela graph Objects repeats object %s", base::Quote(o->id()));
    if (visited.count(o) == 0) {
      return base::Errorf("Vela graph Objects contains object %s outside the object tree",
                          base::Quote(o->id()));
    }
  }
  return base::Ok();
}

base::Result<void> ValidateD2Objects(const base::Context* ctx,
                                     std::span<const VelaObjectVisit> visits, bool keep_geometry) {
  int64_t sql_columns = 0;
  for (size_t i = 0; i < visits.size(); ++i) {
    TRY(CheckContext(ctx));
    TRY(input_validation_detail::ValidateObject(*visits[i].object, i, keep_geometry, sql_columns));
  }
  return base::Ok();
}

// Style values are held as text, so each one that is set gets parsed just to see whether it is
// acceptable, and the result is dropped. Unset fields pass. The caller supplies `subject`, which
// opens each message, so objects, edges and arrowheads can share this check.
base::Result<void> ValidateD2Style(std::string_view subject, const velagraph::Style& style) {
  if (style.opacity.has_value()) {
    std::optional<double> opacity = velair::ParseConfigFloat(style.opacity->value);
    if (!opacity.has_value() || !std::isfinite(*opacity) || *opacity < 0 || *opacity > 1) {
      return base::Errorf("%s has invalid opacity %s", subject, base::Quote(style.opacity->value));
    }
  }
  struct Integer {
    const velagraph::OptionalScalar& scalar;
    std::string_view name;
    int64_t lowest;
  };
  // A stroke width of 0 is valid, while a font size must be at least 1.
  for (const Integer& i :
       {Integer{style.stroke_width, "stroke-width", 0}, Integer{style.font_size, "font-size", 1}}) {
    if (!i.scalar.has_value()) continue;
    std::optional<int64_t> n = velair::ParseConfigInt(i.scalar->value);
    if (!n.has_value() || *n < i.lowest || *n > kMaxVelaSize) {
      return base::Errorf("%s has invalid %s %s", subject, i.name, base::Quote(i.scalar->value));
    }
  }
  struct Flag {
    const velagraph::OptionalScalar& scalar;
    std::string_view name;
  };
  for (const Flag& flag : {Flag{style.animated, "animated"}, Flag{style.bold, "bold"},
                           Flag{style.double_border, "double-border"}, Flag{style.filled, "filled"},
                           Flag{style.italic, "italic"}, Flag{style.multiple, "multiple"},
                           Flag{style.shadow, "shadow"}, Flag{style.three_dee, "3d"},
                           Flag{style.underline, "underline"}}) {
    if (flag.scalar.has_value() && !ParseD2Boolean(flag.scalar->value).has_value()) {
      return base::Errorf("%s has invalid %s boolean %s", subject, flag.name,
                          base::Quote(flag.scalar->value));
    }
  }
  return base::Ok();
}

base::Result<int64_t> ParseD2IntegerAttribute(std::string_view object_id,
                                              std::string_view attribute,
                                              const velagraph::Scalar& scalar, int64_t lowest,
                                              int64_t highest) {
  std::optional<int64_t> n = velair::ParseConfigInt(scalar.value);
  if (!n.has_value()) {
    return base::Errorf("Vela object %s has invalid integer %s attribute %s",
                        base::Quote(object_id), attribute, base::Quote(scalar.value));
  }
  if (*n < lowest || *n > highest) {
    return base::Errorf("Vela object %s %s attribute must be between %d and %d",
                        base::Quote(object_id), attribute, lowest, highest);
  }
  return *n;
}

base::Result<void> ValidateD2TextDimensions(std::string_view name, int64_t width, int64_t height) {
  // Zero is accepted for both, and so is exactly kMaxVelaSize. The messages don't say whose label
  // it is; the callers add the object or edge.
  if (width < 0 || height < 0) return base::Errorf("%s dimensions must be nonnegative", name);
  if (width > kMaxVelaSize || height > kMaxVelaSize) {
    return base::Errorf("%s dimensions exceed supported limit %d", name, kMaxVelaSize);
  }
  return base::Ok();
}

base::Error CoordinateOutOfRange(std::string_view name, double value) {
  return base::Errorf("%s is outside the finite supported range: %v", name, value);
}

base::Error DimensionOutOfRange(std::string_view name, double value) {
  return base::Errorf("%s is outside the supported range: %v", name, value);
}

base::Result<void> ValidateD2Edges(const base::Context* ctx,
                                   std::span<velagraph::Edge* const> edges,
                                   const std::unordered_set<const velagraph::Object*>& visited) {
  if (static_cast<int64_t>(edges.size()) > kMaxVelaEdges) {
    return base::Errorf("Vela edge count exceeds limit %d", kMaxVelaEdges);
  }
  // Repeats are found by pointer, so two separate edges between the same objects are fine and only
  // one edge listed twice is refused.
  std::unordered_set<const velagraph::Edge*> seen;
  seen.reserve(edges.size());
  int64_t route_points = 0;
  for (size_t i = 0; i < edges.size(); ++i) {
    TRY(CheckContext(ctx));
    const velagraph::Edge* e = edges[i];
    if (e == nullptr) return base::Errorf("Vela edge %d is nil", i);
    if (!seen.insert(e).second) return base::Errorf("Vela edge %d is repeated", i);
    if (e->src() == nullptr || e->dst() == nullptr) {
      return base::Errorf("Vela edge %d has a nil endpoint", i);
    }
    TRY(input_validation_detail::ValidateEdge(ctx, *e, static_cast<int64_t>(i), visited,
                                              route_points));
  }
  return base::Ok();
}

base::Result<void> ValidateD2Arrowhead(int64_t edge_index, std::string_view side,
                                       const velagraph::Attributes& arrowhead) {
  const std::string& shape = arrowhead.shape.value;
  // An empty shape names no arrowhead and passes.
  if (!shape.empty() && v2irizoz::ArrowheadShapeKeywords().count(shape) == 0) {
    return base::Errorf("Vela edge %d has unsupported %s arrowhead %s", edge_index, side,
                        base::Quote(shape));
  }
  return ValidateD2Style(base::Sprintf("Vela edge %d %s arrowhead", edge_index, side),
                         arrowhead.style);
}

// Valid indexes run from 0 to the column count less one. A table without a column list counts as 0
// columns, so any index on it is refused.
base::Result<void> ValidateD2TableColumnIndex(int64_t edge_index, std::string_view side,
                                              const velagraph::Object* object,
                                              std::optional<int> column_index) {
  if (!column_index.has_value()) return base::Ok();
  if (object == nullptr || !object->sql_table().has_value()) {
    return base::Errorf("Vela edge %d has a %s table column index for a non-table object",
                        edge_index, side);
  }
  int64_t columns = static_cast<int64_t>(input_validation_detail::SQLColumnCount(*object));
  if (*column_index < 0 || *column_index >= columns) {
    return base::Errorf("Vela edge %d %s table column index %d is outside table with %d columns",
                        edge_index, side, *column_index, columns);
  }
  return base::Ok();
}

// Tolerates a null edge or endpoint. It does not look at the object tree; whether the source
// belongs to it is left to ValidateEdge.
bool IsSupportedLifelineEdge(const velagraph::Edge* edge) {
  if (edge == nullptr || edge->src() == nullptr || edge->dst() == nullptr) return false;
  if (edge->src_arrow || edge->dst_arrow || edge->src_arrowhead() || edge->dst_arrowhead()) {
    return false;
  }
  // Being a lifeline end is not enough: the ID must be the one derived from this edge's own
  // source, so an edge from one actor to another actor's lifeline end is refused.
  return velasequence::IsLifelineEnd(edge->dst()) &&
         edge->dst()->id() == velasequence::LifelineEndID(edge->src()->id());
}

// Takes one part per tree level, starting from the children of `root`. An empty key never enters
// the loop and yields `root` itself.
base::Result<FoundObject> FindD2Object(const base::Context* ctx, velagraph::Object* root,
                                       std::span<const std::string> parts) {
  if (static_cast<int64_t>(parts.size()) > kMaxVelaNearKeyParts) {
    return base::Errorf("Vela near key depth exceeds limit %d", kMaxVelaNearKeyParts);
  }
  velagraph::Object* at = root;
  for (const std::string& part : parts) {
    TRY(CheckContext(ctx));
    if (at == nullptr)
      return base::Errorf("Vela near key traverses a nil object before %s", base::Quote(part));
    auto it = at->children().find(velaast::ToLower(part));
    if (it == at->children().end() && part.size() > 1 && part[0] == '"') {
      // A double-quoted reserved keyword names the child held under the
      // keyword itself, as the graph's own lookup reads it.
      if (std::optional<std::string> unquoted = base::Unquote(part)) {
        std::string lower = velaast::ToLower(*unquoted);
        // For a quoted word that is no reserved keyword, `it` stays at the end, so the lookup
        // reports not found instead of dropping the quotes.
        if (velaast::kReservedKeywords.count(lower) != 0) it = at->children().find(lower);
      }
    }
    // A missing child is a normal answer, while a null child entry means a broken graph and is an
    // error.
    if (it == at->children().end()) return FoundObject{};
    if (it->second == nullptr) {
      return base::Errorf("Vela object %s has a nil child for near key part %s",
                          base::Quote(at->id()), base::Quote(part));
    }
    at = it->second;
  }
  return FoundObject{at, true};
}

}  // namespace vela::velaostrellayout
