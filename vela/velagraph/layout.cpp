// Geometry that the layouts share: moving objects with their contents and
// route ends with them, cutting containers out of a board and putting them
// back, the room around a box, and the outline and its label and icon
// points.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "vela/lib/label/position.h"
#include "vela/lib/shape/shape.h"
#include "vela/velaast/text.h"
#include "vela/velagraph/graph.h"
#include "vela/velagraph/graph_internal.h"

namespace vela::velagraph {

namespace layout_detail {

constexpr double kLabelPadding = 5;
constexpr double kIconSize = 64;
constexpr double kOutsideIconMargin = 69;  // the icon and its padding
constexpr double kBorderIconMargin = 32;   // half an icon straddles the border

// Moves points by one offset, each point record once however many boxes
// and routes hold it.
class PointMover {
 public:
  // Points are told apart by address, not by coordinates, so two separate points at the same place
  // both move. One mover stands for one shift: a second Move of the same point through it does
  // nothing.
  PointMover(double dx, double dy) : dx_(dx), dy_(dy) {}
  void Move(const geo::PointRef& p) {
    // A null point is let through as a no-op, so callers can pass the result of TopLeftOf without
    // a test. The insert both asks and records whether this point has been moved.
    if (p == nullptr || !moved_.insert(p.get()).second) return;
    p->x += dx_;
    p->y += dy_;
  }
  // Marks a point as moved already.
  void Skip(const geo::PointRef& p) {
    if (p != nullptr) moved_.insert(p.get());
  }
  void MoveRoute(const geo::Route& route) {
    for (const geo::PointRef& p : route) Move(p);
  }

 private:
  double dx_, dy_;
  std::unordered_set<const geo::Point*> moved_;
};

// The top-left point of the object's box, made at the origin when the box
// has none; null when the object has no box.
geo::PointRef TopLeftOf(Object& o) {
  // The reference returned is the box's own point, not a copy, so writing through it moves the
  // object.
  if (o.box() == nullptr) return nullptr;
  if (o.box()->top_left == nullptr) o.box()->top_left = geo::NewPoint(0, 0);
  return o.box()->top_left;
}

// Every object below `o` (not `o`), each child before its own children,
// children in order.
std::vector<Object*> Descendants(const Object& o) {
  // An explicit stack replaces recursion, and children go on in reverse so that the first one is
  // popped first. With children a and b, and c below a, the stack runs [b, a], [b, c], [b] and the
  // result is a, c, b.
  std::vector<Object*> out;
  std::vector<Object*> pending(o.children_array().rbegin(), o.children_array().rend());
  while (!pending.empty()) {
    Object* next = pending.back();
    pending.pop_back();
    out.push_back(next);
    pending.insert(pending.end(), next->children_array().rbegin(), next->children_array().rend());
  }
  return out;
}

// Returns a reference, since the shift methods add to it in place. Cross reads the other
// coordinate, the one that stays the same along a straight run on this axis.
double& Coordinate(geo::Point& p, Edge::Axis axis) {
  return axis == Edge::Axis::kHorizontal ? p.x : p.y;
}
double Cross(const geo::Point& p, Edge::Axis axis) {
  return axis == Edge::Axis::kHorizontal ? p.y : p.x;
}

// `remove` must be as long as the route. A dropped point leaves this route only; a box or another
// route that holds the same point keeps it.
void RemoveMarked(geo::Route& route, const std::vector<bool>& remove) {
  if (std::find(remove.begin(), remove.end(), true) == remove.end()) return;
  geo::Route kept;
  kept.reserve(route.size());
  for (size_t i = 0; i < route.size(); ++i) {
    if (!remove[i]) kept.push_back(route[i]);
  }
  route = std::move(kept);
}

// The box sits at the origin so that GetMargin can read an overhang straight from coordinates: a
// negative x or y sticks out to the left or above. A missing box counts as 0 by 0 before the
// extras are added.
geo::Box SizedBox(const Object& o, double extra_width, double extra_height) {
  double width = o.box() ? o.box()->width : 0;
  double height = o.box() ? o.box()->height : 0;
  return geo::Box{geo::NewPoint(0, 0), width + extra_width, height + extra_height};
}

}  // namespace layout_detail

// ASCII is lowered byte by byte. The first byte of 0x80 or more drops the partial result and
// lowers the whole keyword again from the untouched input. The cast to unsigned char matters
// because plain char may be signed, and such bytes would then compare as negative.
std::string internal::LowerKeyword(std::string_view keyword) {
  std::string out(keyword);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return velaast::ToLower(keyword);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An empty keyword counts as a rectangle. A keyword the table lacks gives an empty string, not an
// error, and ToShape and SizeToContent hand that on to NewShape as it is.
std::string internal::OutlineType(std::string_view shape_keyword) {
  if (shape_keyword.empty() || shape_keyword == "rectangle") return std::string(shape::kSquareType);
  const auto& table = v2irizoz::KeywordToOutlineType();
  auto found = table.find(LowerKeyword(shape_keyword));
  return found == table.end() ? std::string() : found->second;
}

// ---- Moving objects ----

void Translate(std::span<Object* const> objects, std::span<Edge* const> edges, double dx,
               double dy) {
  // One mover serves both loops, so a point held by a box and by a route shifts once. Only the
  // objects listed move, not their children, and a box without a top-left point is left without
  // one.
  layout_detail::PointMover mover(dx, dy);
  for (Object* o : objects) {
    if (o->box() != nullptr) mover.Move(o->box()->top_left);
  }
  for (Edge* e : edges) mover.MoveRoute(e->route());
}

// Routes stay where they are; a caller that needs them moved must do it separately. A box without
// a top-left point gets one at the origin first, so it ends at (dx, dy).
void Object::MoveWithDescendants(double dx, double dy) {
  layout_detail::PointMover mover(dx, dy);
  mover.Move(layout_detail::TopLeftOf(*this));
  for (Object* d : layout_detail::Descendants(*this)) mover.Move(layout_detail::TopLeftOf(*d));
}

// The target is assigned rather than reached by adding the offset, so the object lands on x and y
// exactly, without rounding. The offset has to be taken before the point is overwritten.
void Object::MoveWithDescendantsTo(double x, double y) {
  geo::PointRef top_left = layout_detail::TopLeftOf(*this);
  // Without a box there is no position to measure the offset from, so the descendants stay put as
  // well.
  if (top_left == nullptr) return;
  double dx = x - top_left->x;
  double dy = y - top_left->y;
  top_left->x = x;
  top_left->y = y;
  layout_detail::PointMover mover(dx, dy);
  // The point already stands at its target. Skipping it keeps a descendant that shares it from
  // pushing it on by the offset a second time.
  mover.Skip(top_left);
  for (Object* d : layout_detail::Descendants(*this)) mover.Move(layout_detail::TopLeftOf(*d));
}

// Moves what is below the object and leaves its own box in place. Edges with both ends inside
// shift whole; an edge that crosses the boundary has just its inner end moved, so the outer end
// stays attached where it was.
void Object::ShiftDescendants(double dx, double dy) {
  layout_detail::PointMover mover(dx, dy);
  std::unordered_set<const Edge*> moved;
  // Edges wholly inside move with everything.
  for (Edge* e : graph()->edges) {
    if (e->src()->IsDescendantOf(this) && e->dst()->IsDescendantOf(this)) {
      mover.MoveRoute(e->route());
      moved.insert(e);
    }
  }
  // Each descendant, and the ends of the edges that leave it.
  for (Object* d : layout_detail::Descendants(*this)) {
    mover.Move(layout_detail::TopLeftOf(*d));
    for (Edge* e : graph()->edges) {
      if (moved.contains(e)) continue;
      bool from = e->src() == d;
      bool to = e->dst() == d;
      if (!from && !to) continue;
      moved.insert(e);
      if (from && to) {
        mover.MoveRoute(e->route());
        continue;
      }
      // With fewer than two points there are no separate ends to shift, so whatever the route
      // holds moves as a whole; an empty route is a no-op.
      if (e->route().size() < 2) {
        mover.MoveRoute(e->route());
        continue;
      }
      // A shift along one axis goes through ShiftStart or ShiftEnd, which also drop bends the end
      // has passed. For dx 0 and dy 30 the distance is 30 on the vertical axis. A diagonal shift
      // moves the end point alone and keeps every bend.
      if (dx == 0 || dy == 0) {
        double distance = dx == 0 ? dy : dx;
        Edge::Axis axis = dx == 0 ? Edge::Axis::kVertical : Edge::Axis::kHorizontal;
        from ? e->ShiftStart(distance, axis) : e->ShiftEnd(distance, axis);
      } else {
        mover.Move(from ? e->route().front() : e->route().back());
      }
    }
  }
}

// ---- Moving one end of a route ----

void Edge::ShiftStart(double distance, Axis axis) {
  using layout_detail::Coordinate;
  using layout_detail::Cross;
  // Moves the first point along the axis and then drops the bends it has overtaken, so the route
  // doesn't double back. Moving by 15 along x, the route (0,0) (10,0) (20,0) (20,30) becomes
  // (15,0) (20,0) (20,30).
  if (route().size() < 2 || distance == 0) return;
  geo::Route& points = *route_;
  geo::Point& first = *points.front();
  // Both coordinates are read before the point moves, because the direction test below compares
  // the old start with its neighbour.
  double start = Coordinate(first, axis);
  double next = Coordinate(*points[1], axis);
  Coordinate(first, axis) += distance;
  double moved_to = Coordinate(first, axis);
  if ((distance < 0) == (next > start)) return;  // moving away from the route
  std::vector<bool> remove(points.size(), false);
  // The last point is not a candidate, so the route keeps both ends. The walk stops at the first
  // point off the starting line, since bends beyond a turn belong to another segment.
  for (size_t i = 1; i + 1 < points.size(); ++i) {
    geo::Point& p = *points[i];
    if (Cross(p, axis) != Cross(first, axis)) break;
    double c = Coordinate(p, axis);
    remove[i] = distance > 0 ? c < moved_to : c > moved_to;
  }
  layout_detail::RemoveMarked(points, remove);
}

void Edge::ShiftEnd(double distance, Axis axis) {
  using layout_detail::Coordinate;
  using layout_detail::Cross;
  // Mirrors ShiftStart from the other end. Moving by -15 along x, the route (0,0) (10,0) (20,0)
  // has its end at 5, the bend at 10 now lies beyond it and goes, and (0,0) (5,0) is left.
  if (route().size() < 2 || distance == 0) return;
  geo::Route& points = *route_;
  geo::Point& last = *points.back();
  double end = Coordinate(last, axis);
  double previous = Coordinate(*points[points.size() - 2], axis);
  Coordinate(last, axis) += distance;
  double moved_to = Coordinate(last, axis);
  if ((distance > 0) == (end > previous)) return;  // moving away from the route
  std::vector<bool> remove(points.size(), false);
  // Walks back from the point before the end and stops at index 1, which protects the first point.
  // With two points i starts at 0, so the loop doesn't run and the unsigned index can't wrap.
  for (size_t i = points.size() - 2; i >= 1; --i) {
    geo::Point& p = *points[i];
    if (Cross(p, axis) != Cross(last, axis)) break;
    double c = Coordinate(p, axis);
    remove[i] = distance > 0 ? c < moved_to : c > moved_to;
  }
  layout_detail::RemoveMarked(points, remove);
}

// ---- Detaching, cutting out and putting back ----

void Object::RemoveChild(const Object* child) {
  // The map is keyed by the lower-cased id and the array is searched by address, so both must be
  // updated together. The id must still be the one the child was entered under. A child in neither
  // is ignored.
  MutableChildren().erase(velaast::ToLower(child->id()));
  std::vector<Object*>& array = MutableChildrenArray();
  auto it = std::find(array.begin(), array.end(), child);
  if (it != array.end()) array.erase(it);
}

namespace layout_detail {

// Takes out of the board the edges between objects at or below `o`, then
// `o` and the objects below it; both lists keep the order of the rest.
std::pair<std::vector<Object*>, std::vector<Edge*>> PluckObjAndEdges(Graph& g, const Object* o) {
  // Both ends must be inside for an edge to be taken. With a and b below `o` and x elsewhere, a ->
  // b leaves the board while a -> x stays on it.
  std::vector<Edge*> taken_edges, kept_edges;
  for (Edge* e : g.edges) {
    bool inside = e->src()->IsDescendantOf(o) && e->dst()->IsDescendantOf(o);
    (inside ? taken_edges : kept_edges).push_back(e);
  }
  g.edges = std::move(kept_edges);
  std::vector<Object*> taken_objects, kept_objects;
  for (Object* x : g.objects) (x->IsDescendantOf(o) ? taken_objects : kept_objects).push_back(x);
  g.objects = std::move(kept_objects);
  return {std::move(taken_objects), std::move(taken_edges)};
}

}  // namespace layout_detail

// Cuts the container, everything below it and their inner edges out into a new graph, where the
// container is the root's one child. An edge that crosses the boundary stays in this graph's list,
// although its inner end now belongs to the nested graph.
Graph* Graph::ExtractAsNestedGraph(Object* container) {
  auto [taken_objects, taken_edges] = layout_detail::PluckObjAndEdges(*this, container);
  Graph* nested = NewGraph();
  nested->is_partial_layout = true;
  nested->theme = theme;
  // Read while the container still hangs in the old tree, so that the nested root takes the level
  // just above it: a container at level 3 gives a root level of 2.
  nested->root_level = container->Level() - 1;
  nested->root->MutableChildrenArray() = {container};
  nested->root->MutableChildren().clear();
  nested->root->MutableChildren()[velaast::ToLower(container->id())] = container;
  for (Object* o : taken_objects) o->SetGraph(nested);
  nested->objects = std::move(taken_objects);
  nested->edges = std::move(taken_edges);
  // Must come before SetParent: afterwards parent() would be the nested root, and the container
  // would be removed from its new place and left in the old one.
  container->parent()->RemoveChild(container);
  container->SetParent(nested->root);
  return nested;
}

void Graph::InjectNestedGraph(Graph* nested, Object* new_parent) {
  // The nested root must have at least one child, as front() on an empty array is undefined. The
  // first child is the one hung under the new parent.
  Object* o = nested->root->children_array().front();
  geo::PointRef top_left = layout_detail::TopLeftOf(*o);
  // Copied out before anything moves, since the mover writes to this very point. A container at
  // (40, 25) with a child at (50, 45) ends at (0, 0) with the child at (10, 20).
  double x = top_left ? top_left->x : 0;
  double y = top_left ? top_left->y : 0;
  // The container to the origin, its contents and routes with it (each
  // point once: a route may hold a box's corner).
  layout_detail::PointMover mover(-x, -y);
  mover.Move(top_left);
  for (Object* d : layout_detail::Descendants(*o)) mover.Move(layout_detail::TopLeftOf(*d));
  for (Edge* e : nested->edges) mover.MoveRoute(e->route());
  o->SetParent(new_parent);
  for (Object* x_object : nested->objects) x_object->SetGraph(this);
  objects.insert(objects.end(), nested->objects.begin(), nested->objects.end());
  // The map entry and the array entry are made as a pair, the map under the lower-cased id, which
  // is the key RemoveChild erases by.
  new_parent->MutableChildren()[velaast::ToLower(o->id())] = o;
  new_parent->MutableChildrenArray().push_back(o);
  edges.insert(edges.end(), nested->edges.begin(), nested->edges.end());
  // The edge list has just grown, so counts taken before it are dropped.
  edge_counts.reset();
}

// ---- Decorations, margins and positions ----

std::pair<double, double> Object::GetModifierElementAdjustments() const {
  // The extra width and height that the 3D or multiple look adds. 3D is tested first and wins when
  // both are set.
  if (Is3D()) return {15, attributes().shape.value == "hexagon" ? 7 : 15};
  if (IsMultiple()) return {10, 10};
  return {0, 0};
}

// Room needed outside the box on each side. The label sets the sides first, the icon can only
// raise them, and the 3D or multiple extra is added last, so it comes on top of either: an icon
// outside right on a 3D object gives 69 + 15 = 84.
geo::Spacing Object::GetMargin() const {
  using namespace label;
  geo::Spacing m;
  auto [across, down] = GetModifierElementAdjustments();
  const std::string& shape = attributes().shape.value;
  bool labelled_shape = shape != "code" && shape != "text" && shape != "class" &&
                        shape != "sql_table" && !attributes().label.value.empty();
  double width = box() ? box()->width : 0;
  double height = box() ? box()->height : 0;
  if (labelled_shape && label_position().has_value()) {
    Position p = LabelPositionValue();
    double w = attributes().label_dimensions.width + layout_detail::kLabelPadding;
    double h = attributes().label_dimensions.height + layout_detail::kLabelPadding;
    // These range tests, and the icon's below, rely on the positions of one side being declared
    // next to each other and in order. A new position put inside a range would silently join that
    // side.
    if (p >= kOutsideTopLeft && p <= kOutsideTopRight) m.top = h;
    if (p >= kOutsideLeftTop && p <= kOutsideLeftBottom) m.left = w;
    if (p >= kOutsideRightTop && p <= kOutsideRightBottom) m.right = w;
    if (p >= kOutsideBottomLeft && p <= kOutsideBottomRight) m.bottom = h;
    // A label wider than its box hangs over the end it isn't aligned to, or over both when
    // centred. A padded label of 121 over a width of 80 needs 41 on one side, or 21 on each when
    // centred, rounded up.
    if (w > width) {
      double d = w - width;
      if (p == kOutsideTopLeft || p == kOutsideBottomLeft) m.right = d;
      if (p == kOutsideTopCenter || p == kOutsideBottomCenter) m.left = m.right = std::ceil(d / 2);
      if (p == kOutsideTopRight || p == kOutsideBottomRight) m.left = d;
    }
    if (h > height) {
      double d = h - height;
      if (p == kOutsideLeftTop || p == kOutsideRightTop) m.bottom = d;
      if (p == kOutsideLeftMiddle || p == kOutsideRightMiddle) m.top = m.bottom = std::ceil(d / 2);
      if (p == kOutsideLeftBottom || p == kOutsideRightBottom) m.top = d;
    }
    // A border label can stick out on several sides, so each is measured from its placed corner. A
    // box 100 wide with 10 across is sized at 110; a label reaching 125 gives a right margin of
    // 15, and the 10 added at the end makes 25.
    if (IsBorder(p)) {
      geo::Box sized = layout_detail::SizedBox(*this, across, down);
      geo::PointRef q = GetPointOnBox(p, sized, layout_detail::kLabelPadding, w, h);
      m.left = std::max(-q->x, 0.0);
      m.right = std::max(q->x + w - sized.width, 0.0);
      m.top = std::max(-q->y, 0.0);
      m.bottom = std::max(q->y + h - sized.height, 0.0);
    }
  }
  if (attributes().icon.has_value() && shape != "image" && icon_position().has_value()) {
    Position p = IconPositionValue();
    // Label and icon share the room on a side instead of stacking: a label needing 21 above and an
    // icon outside the top give 69, not 90.
    auto raise = [](double& side, double at_least) { side = std::max(side, at_least); };
    double border = layout_detail::kBorderIconMargin;
    double outside = layout_detail::kOutsideIconMargin;
    if (p >= kBorderTopLeft && p <= kBorderTopRight) raise(m.top, border);
    if (p >= kBorderLeftTop && p <= kBorderLeftBottom) raise(m.left, border);
    if (p >= kBorderRightTop && p <= kBorderRightBottom) raise(m.right, border);
    if (p >= kBorderBottomLeft && p <= kBorderBottomRight) raise(m.bottom, border);
    if (p >= kOutsideTopLeft && p <= kOutsideTopRight) raise(m.top, outside);
    if (p >= kOutsideLeftTop && p <= kOutsideLeftBottom) raise(m.left, outside);
    if (p >= kOutsideRightTop && p <= kOutsideRightBottom) raise(m.right, outside);
    if (p >= kOutsideBottomLeft && p <= kOutsideBottomRight) raise(m.bottom, outside);
  }
  m.right += across;
  m.top += down;
  return m;
}

shape::Shape Object::ToShape() const {
  std::string type = internal::OutlineType(attributes().shape.value);
  // The corner is copied, so the shape has its own point and changing it can't move the object. A
  // missing box or corner is replaced by the origin and zero sizes, without being stored on the
  // object.
  geo::PointRef top_left = box() && box()->top_left
                               ? geo::NewPoint(box()->top_left->x, box()->top_left->y)
                               : geo::NewPoint(0, 0);
  geo::BoxRef outline_box =
      geo::NewBox(top_left, box() ? box()->width : 0, box() ? box()->height : 0);
  shape::Shape s = shape::NewShape(type, outline_box);
  // The ratio is stored by SizeToContentWith when a cloud is fitted. It has to be passed on here,
  // because a new shape knows nothing of the content it was fitted to.
  if (type == shape::kCloudType && content_aspect_ratio().has_value()) {
    s.SetInnerBoxAspectRatio(*content_aspect_ratio());
  }
  return s;
}

geo::BoxRef Object::LayoutInnerBox() const {
  shape::Shape s = ToShape();
  if (IsGridDiagram()) return shape::GridContentBox(s);
  return s.GetInnerBox();
}

namespace layout_detail {

// Null for an absent position (`placed` false).
geo::PointRef TopLeftAt(const Object& o, bool placed, label::Position p, double width,
                        double height) {
  // The test comes first because callers pass a position value even when none is set, and that
  // value must not be used. Outside positions are placed against the whole box, the others against
  // the inner box.
  if (!placed) return nullptr;
  shape::Shape s = o.ToShape();
  geo::BoxRef reference = label::IsOutside(p) ? s.GetBox() : s.GetInnerBox();
  return label::GetPointOnBox(p, *reference, kLabelPadding, width, height);
}

}  // namespace layout_detail

geo::PointRef Object::GetLabelTopLeft() const {
  return layout_detail::TopLeftAt(*this, label_position().has_value(), LabelPositionValue(),
                                  attributes().label_dimensions.width,
                                  attributes().label_dimensions.height);
}

geo::PointRef Object::GetIconTopLeft() const {
  // The icon is placed as a 64 by 64 square whatever the size of the box, which matches the 69 and
  // 32 that GetMargin reserves for it.
  return layout_detail::TopLeftAt(*this, icon_position().has_value(), IconPositionValue(),
                                  layout_detail::kIconSize, layout_detail::kIconSize);
}

}  // namespace vela::velagraph
