// Grid motion: cells of grid boards slide from their old slot to their new
// one, cells that come in or vanish pop about the centre of the subtree
// that pops with them, and the containers around the grids follow.
#include <algorithm>
#include <cmath>

#include "vela/velalib/grid_motion_internal.h"

namespace vela::velalib::internal {
namespace grid_motion_detail {

using v2irizoz::Shape;

// Plans the slide between two grid boards once, then samples it for each frame. NewGridMotion
// builds a node map for each board, stores the affected shapes as items with a `from` and a `to`,
// and then adds bands, surroundings, folds, hand-offs, paint order, pop origins and connections,
// where later steps read what earlier ones stored. SampleGridMotion reads the finished plan
// without changing it: items with both ends are interpolated, and items with one end go through
// FrameState::Pop. Connections come last because they attach to the shapes already placed in the
// frame.
bool HasGridAttribute(const velagraph::Object* o) {
  return o->attributes().grid_rows.has_value() || o->attributes().grid_columns.has_value();
}

// Depth-first walk of the object tree, children in their order.
void WalkGridTree(const velagraph::Object* parent, GridNode* parent_node, const std::string& prefix,
                  bool parent_is_grid, bool parent_in_grid, bool parent_is_root, GridNodeMap& map,
                  int depth) {
  // Nodes below the depth limit stay in the map but keep their default flags and a null parent.
  if (depth >= v2irizoz::kMaxHashBoardDepth) return;
  for (const velagraph::Object* child : parent->children_array()) {
    std::string key = prefix + child->id();
    auto found = map.find(key);
    // A child without a shape on the board ends the walk there, so its whole subtree stays
    // unflagged as well.
    if (found == map.end()) continue;
    GridNode& node = found->second;
    // A child of the root with a constant near is not laid out as a cell of the root's grid, so it
    // counts as in a grid only if it is one itself.
    bool constant_near = parent_is_root && child->IsConstantNear();
    node.parent = parent_node;
    if (parent_node != nullptr) parent_node->children.push_back(&node);
    node.is_grid = HasGridAttribute(child);
    node.grid_cell = parent_is_grid && !constant_near;
    node.in_grid = node.is_grid || (parent_in_grid && !constant_near);
    WalkGridTree(child, &node, key + ".", node.is_grid, node.in_grid, false, map, depth + 1);
    // This has to follow the recursive call, because only then is the child's own contains_grid
    // final. A grid sets the flag on its ancestors, not on itself.
    if (parent_node != nullptr && (node.is_grid || node.contains_grid)) {
      parent_node->contains_grid = true;
    }
  }
}

bool SameBox(const Shape* a, const Shape* b) { return SameSlot(*a, *b); }

// Step 7 of the planning: where a one-sided item pops from.
void BubbleOrigin(GridMotionDetail& d, const std::string& id, GridMotionItem& item,
                  const GridNodeMap& own, const GridNodeMap& other) {
  const GridNode* node = FindGridNode(own, id);
  if (node == nullptr) {
    // With no node to climb from, the item pops about its own centre and its parent stays null.
    item.pivot = item.to != nullptr ? item.to : item.from;
    return;
  }
  // Climbs while the parent lies in a grid and is also one-sided, so a whole subtree shares one
  // pivot. If "g" is on both boards and "g.a" and "g.a.b" are new, both pop about "g.a" and take
  // the item of "g" as parent.
  while (node->parent != nullptr && node->parent->in_grid &&
         FindGridNode(other, node->parent->shape->id) == nullptr) {
    node = node->parent;
  }
  item.pivot = node->shape;
  if (node->parent != nullptr) {
    // The pointer leads to an element of d.items, so the containers must already have been added.
    // A parent that stays put has no item, and the pop then needs no shift.
    auto it = d.items.find(node->parent->shape->id);
    item.parent = it == d.items.end() ? nullptr : &it->second;
  }
}

// Decides whether two boards with equal slots still need a motion because their tween frames draw
// some item elsewhere or smaller. It reads the items that NewGridMotion stored for unmoved shapes,
// and one mismatch rejects the whole case.
bool PaintReflowsSlots(const GridMotionDetail& d, const v2irizoz::Diagram& previous,
                       const v2irizoz::Diagram& next, const GridNodeMap& next_map) {
  if (next.tween_frames.empty()) return false;
  const std::vector<Shape> none;
  const std::vector<Shape>& ps = previous.shapes ? *previous.shapes : none;
  const std::vector<Shape>& ns = next.shapes ? *next.shapes : none;
  size_t pc = previous.connections ? previous.connections->size() : 0;
  size_t nc = next.connections ? next.connections->size() : 0;
  if (ps.size() != ns.size() || pc != nc) return false;
  for (const Shape& s : ps) {
    const GridNode* n = FindGridNode(next_map, s.id);
    if (n == nullptr || !SameSlot(*n->shape, s)) return false;
  }
  // Connections are compared by position, so the same IDs in another order count as a difference.
  for (size_t i = 0; i < pc; ++i) {
    if ((*previous.connections)[i].id != (*next.connections)[i].id) return false;
  }
  bool reflowed = false;
  for (const v2irizoz::DiagramRef& frame : next.tween_frames) {
    if (!frame->shapes) continue;
    for (const Shape& s : *frame->shapes) {
      auto it = d.items.find(s.id);
      if (it == d.items.end()) {
        const GridNode* n = FindGridNode(next_map, s.id);
        // A tween shape without an item would not be animated, so it must already sit in its final
        // slot.
        if (n == nullptr || !SameSlot(*n->shape, s)) return false;
        continue;
      }
      const Shape* to = it->second.to;
      if (to == nullptr) return false;
      // Tween shapes may only be smaller than or as large as their target: 120 wide against a
      // target of 100 ends the check with false.
      if (s.width > to->width || s.height > to->height) return false;
      if (!SameSlot(s, *to)) reflowed = true;
    }
  }
  return reflowed;
}

// Shapes outside the grids have no band of their own, so they borrow the one the changing items
// agree on. That band is worked out before any surrounding shape is added, so the additions can't
// influence it.
void AddGridSurroundings(GridMotion& m, GridMotionDetail& d, const GridNodeMap& previous,
                         const GridNodeMap& next) {
  // 1. The band that every changing item shares, if any.
  int common = 0;
  // Kinds 1 and 1 give 1. Kinds 1 and 2, or one changing item without a band, give 0, which means
  // no shared band. Unmoved items have no say.
  for (const auto& [id, item] : d.items) {
    bool changes = item.from == nullptr || item.to == nullptr || !SameBox(item.from, item.to);
    if (!changes) continue;
    auto band = m.bands.find(id);
    int kind = band == m.bands.end() ? 0 : band->second;
    if (kind == 0 || (common != 0 && kind != common)) {
      common = 0;
      break;
    }
    common = kind;
  }
  // 2. Shapes outside every grid that move.
  for (const auto& [id, n] : next) {
    const GridNode* p = FindGridNode(previous, id);
    // Shapes in a grid on either board were handled by the caller, and a shape outside the grids
    // that has no previous node gets no item.
    if (p == nullptr || p->in_grid || n.in_grid || SameSlot(*p->shape, *n.shape)) continue;
    bool translation = p->shape->width == n.shape->width && p->shape->height == n.shape->height;
    // A shape that changes size is followed only if it holds a grid on one of the boards; others
    // must keep their size and merely shift.
    if (!(p->contains_grid || n.contains_grid || translation)) continue;
    d.items.insert_or_assign(id, GridMotionItem{p->shape, n.shape, nullptr, nullptr});
    m.moves = true;
    // Sharing the band keeps a container in step with the cells that move inside it.
    if (common != 0) m.bands.insert_or_assign(id, common);
  }
}

// Step 6 of the planning: the previous paint order while the slide runs.
void PlanPaintOrder(const GridMotion& m, GridMotionDetail& d, const v2irizoz::Diagram& previous,
                    const v2irizoz::Diagram& next, const GridNodeMap& next_map) {
  if (!m.moves || m.has_enter || m.has_exit || !previous.shapes || !next.shapes) return;
  const std::vector<Shape>& ps = *previous.shapes;
  const std::vector<Shape>& ns = *next.shapes;
  if (ps.size() != ns.size()) return;
  bool differ = false;
  // An unchanged order needs no plan, which spares each frame the sort.
  for (size_t i = 0; i < ps.size(); ++i) differ = differ || ps[i].id != ns[i].id;
  if (!differ) return;
  std::map<std::string, int64_t, std::less<>> order;
  for (size_t i = 0; i < ps.size(); ++i) {
    // has_enter and has_exit cover grid shapes only, so a shape outside the grids can still have
    // been replaced while the counts match. In that case no order is stored.
    if (FindGridNode(next_map, ps[i].id) == nullptr) return;
    order.insert_or_assign(ps[i].id, static_cast<int64_t>(i));
  }
  d.paint_order = std::move(order);
}

}  // namespace grid_motion_detail

using grid_motion_detail::HasGridAttribute;

// Returns null for an unknown ID. The std::less<> of the map lets a string view be looked up
// without building a string.
const GridNode* FindGridNode(const GridNodeMap& map, std::string_view id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

GridNodeMap GridShapeNodes(const v2irizoz::Diagram& board) {
  GridNodeMap map;
  if (!board.shapes) return map;
  const std::vector<v2irizoz::Shape>& shapes = *board.shapes;
  // A later shape with the same ID replaces the earlier one, so the node points at the last of
  // them.
  for (const v2irizoz::Shape& s : shapes) map[s.id] = GridNode{.shape = &s};
  return map;
}

std::optional<GridNodeMap> GridNodes(const v2irizoz::Diagram& board,
                                     const velagraph::Graph* graph) {
  if (graph == nullptr || graph->root == nullptr) return std::nullopt;
  bool any = HasGridAttribute(graph->root);
  for (const velagraph::Object* o : graph->objects) any = any || HasGridAttribute(o);
  if (!any) return std::nullopt;
  GridNodeMap map = GridShapeNodes(board);
  bool root_grid = HasGridAttribute(graph->root);
  // The root has no node, hence the null parent, but its grid attribute still makes its children
  // cells.
  grid_motion_detail::WalkGridTree(graph->root, nullptr, "", root_grid, root_grid, true, map, 0);
  // Moving a std::map leaves its elements where they are, so the parent and children pointers set
  // by the walk stay valid. A copy would still point at the nodes of the first map.
  return map;
}

// Needs both ends; callers check `from` and `to` first.
std::pair<int64_t, int64_t> GridMotionItem::Position(double p) const {
  return {GridLerpInt(from->pos.x, to->pos.x, p), GridLerpInt(from->pos.y, to->pos.y, p)};
}

int64_t GridNearest(double v) { return static_cast<int64_t>(std::round(v)); }

int64_t GridScaledInt(int64_t v, double scale) {
  if (v == 0) return 0;
  // 40 at scale 0.5 gives 20, while 3 at scale 0.1 rounds to 0 and is raised to 1.
  return std::max<int64_t>(1, GridNearest(static_cast<double>(v) * scale));
}

v2irizoz::Shape ScaleMotionShape(double x, double y, double scale, double opacity,
                                 v2irizoz::Shape s) {
  ScaleMotionShapeInPlace(x, y, scale, opacity, s);
  return s;
}

// The position is taken as given, and only sizes are multiplied by the scale. Callers must work
// out the scaled position themselves, as FrameState::Bubble does.
void ScaleMotionShapeInPlace(double x, double y, double scale, double opacity, v2irizoz::Shape& s) {
  s.pos = {GridNearest(x), GridNearest(y)};
  s.width = GridScaledInt(s.width, scale);
  s.height = GridScaledInt(s.height, scale);
  s.font_size = GridScaledInt(s.font_size, scale);
  s.label_width = GridScaledInt(s.label_width, scale);
  s.label_height = GridScaledInt(s.label_height, scale);
  if (s.language == "latex" && scale != 1) s.motion_scale = scale;
  if (scale != 1) {
    // The drawn width is the integer plus its offset, and it must be read before the integer is
    // overwritten. Width 2 with offset 0 at scale 0.6 becomes width 1 with offset 0.2, so the sum
    // is still the exact 1.2.
    double drawn = static_cast<double>(s.stroke_width) + s.stroke_width_offset;
    s.stroke_width = GridScaledInt(s.stroke_width, scale);
    s.stroke_width_offset = drawn * scale - static_cast<double>(s.stroke_width);
  }
  s.border_radius = GridScaledInt(s.border_radius, scale);
  s.icon_border_radius = GridScaledInt(s.icon_border_radius, scale);
  if (scale != 1 && s.columns) {
    for (v2irizoz::SQLColumn& c : *s.columns) {
      c.name.label_width = GridScaledInt(c.name.label_width, scale);
      c.type.label_width = GridScaledInt(c.type.label_width, scale);
    }
  }
  // Multiplying keeps the shape's own opacity: a shape at 0.5 that is 0.4 visible is drawn at 0.2.
  s.opacity *= opacity;
}

// Returns null when neither board has a grid or when nothing would change. The order of the
// numbered steps matters, since each reads items, bands or flags left by those before it.
std::shared_ptr<const GridMotion> NewGridMotion(const v2irizoz::Diagram& previous,
                                                const v2irizoz::Diagram& board,
                                                const velagraph::Graph* previous_graph,
                                                const velagraph::Graph* graph) {
  using grid_motion_detail::SameBox;
  // 1. Both trees; a board without a grid gets the plain map.
  std::optional<GridNodeMap> pm = GridNodes(previous, previous_graph);
  std::optional<GridNodeMap> nm = GridNodes(board, graph);
  if (!pm && !nm) return nullptr;
  // Nodes of a plain map are never in_grid, so the board that does have a grid decides which
  // shapes become items.
  if (!pm) pm = GridShapeNodes(previous);
  if (!nm) nm = GridShapeNodes(board);
  const GridNodeMap& pmap = *pm;
  const GridNodeMap& nmap = *nm;
  auto motion = std::make_shared<GridMotion>();
  auto detail = std::make_shared<GridMotionDetail>();
  GridMotion& m = *motion;
  GridMotionDetail& d = *detail;
  // 2. Shapes of the next board.
  const v2irizoz::Diagram& next = board;
  if (next.shapes) {
    const std::vector<v2irizoz::Shape>& shapes = *next.shapes;
    for (const v2irizoz::Shape& s : shapes) {
      const GridNode* n = FindGridNode(nmap, s.id);
      const GridNode* p = FindGridNode(pmap, s.id);
      // Being in a grid on one of the two boards is enough, so a cell that leaves its grid is
      // still animated.
      if (n == nullptr || !(n->in_grid || (p != nullptr && p->in_grid))) continue;
      if (p != nullptr) {
        if (!SameBox(p->shape, n->shape)) {
          m.moves = true;
        } else if (next.tween_frames.empty()) {
          continue;
        }
        d.items.insert_or_assign(s.id, GridMotionItem{p->shape, n->shape, nullptr, nullptr});
      } else {
        d.items.insert_or_assign(s.id, GridMotionItem{nullptr, n->shape, nullptr, nullptr});
        m.has_enter = true;
      }
    }
  }
  // 3. Vanishing shapes.
  if (previous.shapes) {
    const std::vector<v2irizoz::Shape>& shapes = *previous.shapes;
    for (const v2irizoz::Shape& s : shapes) {
      const GridNode* p = FindGridNode(pmap, s.id);
      if (FindGridNode(nmap, s.id) != nullptr || p == nullptr || !p->in_grid) continue;
      // Items so far all come from the next board, so only an ID repeated in the previous list can
      // be found here. It is then added to `removed` once.
      if (d.items.contains(s.id)) continue;
      d.items.emplace(s.id, GridMotionItem{p->shape, nullptr, nullptr, nullptr});
      d.removed.push_back(*p->shape);
      m.has_exit = true;
    }
  }
  // 4. Nothing to animate.
  if (!m.moves && !m.has_enter && !m.has_exit &&
      !grid_motion_detail::PaintReflowsSlots(d, previous, next, nmap)) {
    return nullptr;
  }
  // 5. Bands, surroundings, folds and hand-offs.
  if (std::optional<GridBandMap> bands = PlanGridBands(pmap, nmap)) m.bands = std::move(*bands);
  grid_motion_detail::AddGridSurroundings(m, d, pmap, nmap);
  PlanGridFolds(d, pmap, nmap);
  d.handoffs = DetectGridHandoffs(pmap, nmap);
  if (d.handoffs != nullptr) {
    m.has_handoffs = true;
    m.handoff_pairs = static_cast<int64_t>(d.handoffs->pairs.size());
  }
  // 6. Paint order.
  grid_motion_detail::PlanPaintOrder(m, d, previous, next, nmap);
  // 7. Where one-sided items pop from.
  for (auto& [id, item] : d.items) {
    if (item.from != nullptr && item.to != nullptr) continue;
    if (item.to != nullptr) {
      grid_motion_detail::BubbleOrigin(d, id, item, nmap, pmap);
    } else {
      grid_motion_detail::BubbleOrigin(d, id, item, pmap, nmap);
    }
  }
  // 8. Connections.
  std::set<std::string, std::less<>> moving;
  // Includes the surroundings added in step 5, so connections are told about moving containers as
  // well as cells.
  for (const auto& [id, item] : d.items) moving.insert(id);
  d.edges = NewGridMotionEdges(previous, next, previous_graph, graph, moving);
  m.detail = std::move(detail);
  return motion;
}

namespace grid_motion_detail {

// What one frame needs while its shapes are placed. It borrows the plan and the opacity map, so it
// must not outlive the SampleGridMotion call that makes it.
struct FrameState {
  const GridMotion& m;
  const GridMotionDetail& d;
  int64_t t = 0;
  int64_t duration = 0;
  double a = 0;  // linear progress
  double l = 0;  // main eased progress
  GridOpacityMap* opacity = nullptr;

  // None tells the caller to fall back on the main progress.
  std::optional<GridBandSample> Band(std::string_view id) const {
    auto it = m.bands.find(id);
    if (it == m.bands.end() || it->second == 0) return std::nullopt;
    return SampleGridBand(it->second, t, duration);
  }

  // Places a popping shape; false when it is not visible.
  bool Pop(const std::string& id, const GridMotionItem& item, double scale, double visible,
           Shape& s) const;
  void Bubble(const GridMotionItem& item, double scale, double visible, double parent_progress,
              Shape& s) const;
};

// Scales the shape's place and size about the pivot's centre, then adds the distance by which the
// pivot's parent is away from its end of the slide.
void FrameState::Bubble(const GridMotionItem& item, double scale, double visible,
                        double parent_progress, Shape& s) const {
  const Shape& base = item.to != nullptr ? *item.to : s;
  const Shape& pivot = *item.pivot;
  double cx = static_cast<double>(pivot.pos.x) + static_cast<double>(pivot.width) * 0.5;
  double cy = static_cast<double>(pivot.pos.y) + static_cast<double>(pivot.height) * 0.5;
  // With a pivot at x 100 and 40 wide, the centre is 120. A shape at x 130 then lands on 125 at
  // scale 0.5.
  double x = cx + (static_cast<double>(base.pos.x) - cx) * scale;
  double y = cy + (static_cast<double>(base.pos.y) - cy) * scale;
  const GridMotionItem* parent = item.parent;
  if (parent != nullptr && parent->from != nullptr && parent->to != nullptr) {
    auto [px, py] = parent->Position(parent_progress);
    // A new shape is placed relative to the parent's final slot and a vanishing one relative to
    // the old slot. For a parent now at x 25 on its way from 0 to 100, the shift is -75 for the
    // new shape and +25 for the vanishing one.
    const Shape& anchor = item.to != nullptr ? *parent->to : *parent->from;
    x += static_cast<double>(px - anchor.pos.x);
    y += static_cast<double>(py - anchor.pos.y);
  }
  ScaleMotionShapeInPlace(x, y, scale, visible, s);
}

bool FrameState::Pop(const std::string& id, const GridMotionItem& item, double scale,
                     double visible, Shape& s) const {
  // A fold detail replaces both the pop and the band, and places the shape itself.
  if (auto detail = d.details.find(id); detail != d.details.end()) {
    visible = detail->second.Sample(a, l, s);
  } else {
    if (std::optional<GridBandSample> band = Band(id)) {
      scale = band->scale;
      visible = band->opacity;
    }
    double parent_progress = l;
    if (item.parent != nullptr && item.parent->to != nullptr) {
      const std::string& pid = item.parent->to->id;
      // A folding parent follows the main progress even if it has a band, as in SampleGridMotion.
      // Using the band here would pull the child away from its container.
      if (!d.folds.contains(pid)) {
        if (std::optional<GridBandSample> band = Band(pid)) parent_progress = band->progress;
      }
    }
    if (visible > 0) Bubble(item, scale, visible, parent_progress, s);
  }
  // Stored even at 0, so that connections to a hidden shape can read it. The map's key is only a
  // view of `id`, which therefore has to outlive the frame's sampling; callers pass the key held
  // in d.items.
  if (opacity != nullptr) (*opacity)[id] = visible;
  return visible > 0;
}

}  // namespace grid_motion_detail

// `duration` must not be zero, as the progress is divided by it. Shapes come from `base` with its
// styling, and only the planned properties are overwritten.
v2irizoz::Diagram SampleGridMotion(const GridMotion& m, const v2irizoz::Diagram& base, int64_t t,
                                   int64_t duration) {
  using v2irizoz::Shape;
  v2irizoz::Diagram frame = FrameCopy(base);
  if (m.detail == nullptr) return frame;
  const GridMotionDetail& d = *m.detail;
  grid_motion_detail::FrameState st{m, d, t, duration};
  st.a = static_cast<double>(t) / static_cast<double>(duration);
  // With folds, the main progress is measured over the fold window instead of the full duration.
  st.l = d.folds.empty() ? GridEase(st.a) : GridEase(GridPhase(st.a, d.fold_start, d.fold_end));
  // Pop windows and curves.
  GridMotion::PopWindows w = m.Windows(duration);
  double td = static_cast<double>(t);
  // Without new shapes no item uses this pair, but its opacity still goes to the connections,
  // which then fade in with the main progress.
  auto [enter_scale, enter_opacity] =
      m.has_enter ? GridPop(GridPhase(td, static_cast<double>(w.enter_start),
                                      static_cast<double>(w.enter_end)))
                  : std::pair<double, double>{1, st.l};
  // Vanishing shapes run the pop curve backwards, from 1 down to 0.
  auto [exit_scale, exit_opacity] =
      m.has_exit ? GridPop(1 - GridPhase(td, 0, static_cast<double>(w.exit_end)))
                 : std::pair<double, double>{1, GridEase(1 - st.a)};
  // 1-2. The frame's own shape list and opacity map.
  GridOpacityMap opacity;
  // Opacities are only collected when there are connections to read them.
  if (d.edges != nullptr && !d.edges->pairs.empty()) st.opacity = &opacity;
  const std::vector<Shape> none;
  const std::vector<Shape>& shapes = base.shapes ? *base.shapes : none;
  std::vector<Shape> out;
  out.reserve(shapes.size() + d.removed.size());
  // 3. The board's shapes.
  for (const Shape& s : shapes) {
    auto found = d.items.find(s.id);
    if (found == d.items.end()) {
      out.push_back(s);
      continue;
    }
    const GridMotionItem& item = found->second;
    if (item.from != nullptr && item.to != nullptr) {
      Shape copy = s;
      double progress = st.l;
      // A fold outranks a band, and its container then keeps the main progress.
      if (auto fold = d.folds.find(s.id); fold != d.folds.end()) {
        fold->second.Caption(copy, st.l);
      } else if (std::optional<GridBandSample> band = st.Band(s.id)) {
        progress = band->progress;
      }
      auto [x, y] = item.Position(progress);
      copy.pos = {x, y};
      copy.width = GridLerpInt(item.from->width, item.to->width, progress);
      copy.height = GridLerpInt(item.from->height, item.to->height, progress);
      out.push_back(std::move(copy));
    } else if (item.to != nullptr) {
      Shape copy = s;
      if (st.Pop(found->first, item, enter_scale, enter_opacity, copy)) {
        out.push_back(std::move(copy));
      }
    }
  }
  // 4. Vanishing shapes.
  for (const Shape& s : d.removed) {
    auto found = d.items.find(s.id);
    if (found == d.items.end()) continue;
    Shape copy = s;
    if (st.Pop(found->first, found->second, exit_scale, exit_opacity, copy)) {
      out.push_back(std::move(copy));
    }
  }
  // 5. The previous paint order while the slide runs.
  if (d.paint_order && st.a < 1) {
    const auto& order = *d.paint_order;
    auto rank = [&order](const Shape& s) {
      auto it = order.find(s.id);
      return it == order.end() ? int64_t{0} : it->second;
    };
    std::stable_sort(out.begin(), out.end(),
                     [&rank](const Shape& a, const Shape& b) { return rank(a) < rank(b); });
  }
  // 6-7. Hand-offs.
  if (d.handoffs != nullptr) {
    out = d.handoffs->Apply(std::move(out), t, duration);
    if (st.opacity != nullptr) {
      // The crossover takes the whole duration or 420, whichever is shorter. The two opacities add
      // up to 1 and overwrite what Pop stored for the same IDs.
      double n = GridEase(GridPhase(td, 0, static_cast<double>(std::min<int64_t>(duration, 420))));
      for (const GridHandoff& pair : d.handoffs->pairs) {
        opacity[pair.from->id] = 1 - n;
        opacity[pair.to->id] = n;
      }
    }
  }
  // The list must be in its final place before the index below is built, since the index holds
  // pointers into it.
  frame.shapes = std::move(out);
  // 8-9. Connections, against the frame's shapes and both shapes of every
  // hand-off.
  if (d.edges != nullptr && !d.edges->pairs.empty()) {
    const std::vector<Shape>& placed = *std::as_const(frame).shapes;
    GridShapeIndex index;
    index.reserve(placed.size() + (d.handoffs ? 2 * d.handoffs->pairs.size() : 0));
    for (const Shape& s : placed) index.insert_or_assign(s.id, &s);
    if (d.handoffs != nullptr) {
      for (const GridHandoff& pair : d.handoffs->pairs) {
        index.insert_or_assign(pair.from->id, pair.from);
        index.insert_or_assign(pair.to->id, pair.to);
      }
    }
    frame.connections =
        d.edges->Sample(base.connections, index, st.opacity, st.l, enter_opacity, exit_opacity);
  }
  // Binding works on the connections as just sampled, so it has to come after that step.
  if (d.handoffs != nullptr && frame.connections && !frame.connections->empty()) {
    frame.connections = d.handoffs->BindEdges(*std::as_const(frame).connections, t, duration);
  }
  return frame;
}

}  // namespace vela::velalib::internal
