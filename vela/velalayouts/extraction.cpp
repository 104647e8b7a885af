// Cutting containers out of a board into nested graphs and putting them
// back, sizing containers to their contents, and the final position check.
#include "vela/velalayouts/extraction.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <unordered_set>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/velaast/text.h"
#include "vela/velalayouts/layout_nested.h"
#include "vela/velalayouts/velasequence/sequence.h"

namespace vela::velalayouts {

using velagraph::Edge;
using velagraph::Graph;
using velagraph::Object;

namespace extraction_detail {

// A new partial-layout graph for the container's contents, in the board's
// store, its root standing for the container.
Graph* NewNestedGraph(Object* container, bool include_self) {
  Graph& board = *container->graph();
  Graph* nested = board.NewGraph();
  nested->is_partial_layout = true;
  nested->theme = board.theme;
  // The data is cloned down through its nested maps and lists, so a layout that edits those in the
  // nested graph leaves the board's own as they were.
  nested->data = CloneGraphData(board.data);
  // With include_self the container becomes a child of the root, so the root stands one level
  // above it: for a container at level 2 the root gets 1. Otherwise the root takes the container's
  // own place at level 2.
  nested->root_level = container->Level() - (include_self ? 1 : 0);
  Object& root = *nested->root;
  root.MutableAttributes() = container->attributes();
  // The root starts without a top-left and with zero size. FitToGraph and PositionNested read a
  // zero width or height as a root that the layout gave no box.
  root.SetBox(geo::NewBox(nullptr, 0, 0));
  root.SetLabelPosition(container->label_position());
  root.SetIconPosition(container->icon_position());
  return nested;
}

// Links both ways: the parent pointer, the map keyed by lower-case id and the ordered array. The
// former parent's lists are not touched, so taking the child out of them is left to the caller.
void Adopt(Object* root, Object* child) {
  child->SetParent(root);
  root->MutableChildren()[velaast::ToLower(child->id())] = child;
  root->MutableChildrenArray().push_back(child);
}

// The container, or its children, under the nested root.
void MoveUnderRoot(Object* container, bool include_self, Graph* nested) {
  if (include_self) {
    // This must come before Adopt, which overwrites the parent pointer read here. Objects deeper
    // down keep their parents and so travel with the container.
    if (container->parent() != nullptr) container->parent()->RemoveChild(container);
    nested->root->MutableChildrenArray().clear();
    nested->root->MutableChildren().clear();
    Adopt(nested->root, container);
    return;
  }
  // Direct children alone need a new parent. The container's lists are emptied after the loop that
  // reads them, so a later InjectNested fills them again without duplicates.
  for (Object* child : container->children_array()) Adopt(nested->root, child);
  container->MutableChildren().clear();
  container->MutableChildrenArray().clear();
}

// Both forms depend on IsDescendantOf counting an object as its own descendant. Without
// include_self the test starts at the parent, which takes in direct children but leaves out the
// container itself.
bool Inside(const Object* o, const Object* container, bool include_self) {
  if (include_self) return o->IsDescendantOf(container);
  return o->parent() != nullptr && o->parent()->IsDescendantOf(container);
}

EdgeIDs IDsOf(const Edge* e) { return {e->src()->AbsID(), e->dst()->AbsID()}; }

// A number as a six-decimal text; infinities as "+Inf" and "-Inf".
std::string SixDecimals(double v) {
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (std::isnan(v)) return "NaN";
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%.6f", v);
  // snprintf returns the length of the full text, so a value too long for the buffer is caught
  // here instead of being cut short: 1e60 needs 61 digits, a point and six decimals, 68 characters
  // in all.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return base::Sprintf("%v", v);
  return buffer;
}

}  // namespace extraction_detail

// Edges and objects are sorted first and the parents relinked last, because Inside and the
// absolute ids of cross edges depend on the parent chain that MoveUnderRoot changes. Both sides
// keep the relative order of the board's lists.
Extracted ExtractSubgraph(Object* container, bool include_self) {
  using extraction_detail::Inside;
  Graph& board = *container->graph();
  Extracted out;
  out.nested = extraction_detail::NewNestedGraph(container, include_self);
  std::vector<Edge*> staying;
  for (Edge* e : board.edges) {
    bool src_inside = Inside(e->src(), container, include_self);
    // An edge to a lifeline end follows its source alone, so it is not counted as a cross edge.
    if (velasequence::IsLifelineEnd(e->dst())) {
      (src_inside ? out.nested->edges : staying).push_back(e);
      continue;
    }
    bool dst_inside = Inside(e->dst(), container, include_self);
    if (src_inside && dst_inside) {
      out.nested->edges.push_back(e);
    } else if (src_inside || dst_inside) {
      out.cross_edge_ids.push_back(extraction_detail::IDsOf(e));
      out.cross_edges.push_back(e);
    } else {
      staying.push_back(e);
    }
  }
  board.edges = std::move(staying);
  // The counts were made for the old edge list and must not outlive it.
  board.edge_counts.reset();
  std::vector<Object*> kept;
  for (Object* o : board.objects) {
    if (Inside(o, container, include_self)) {
      o->SetGraph(out.nested);
      out.nested->objects.push_back(o);
    } else {
      kept.push_back(o);
    }
  }
  board.objects = std::move(kept);
  extraction_detail::MoveUnderRoot(container, include_self, out.nested);
  return out;
}

// The board is read from `container`, which must therefore still be on it. After an extraction
// with include_self that means the old parent, since the container's own graph() is then the
// nested graph. The nested graph keeps its object and edge lists, and PositionNested relies on
// them afterwards.
void InjectNested(Object* container, Graph* nested, bool copy_attributes) {
  Graph& board = *container->graph();
  for (Object* child : nested->root->children_array()) extraction_detail::Adopt(container, child);
  for (Object* o : nested->objects) o->SetGraph(&board);
  board.objects.insert(board.objects.end(), nested->objects.begin(), nested->objects.end());
  board.edges.insert(board.edges.end(), nested->edges.begin(), nested->edges.end());
  board.edge_counts.reset();
  if (copy_attributes) {
    const Object& root = *nested->root;
    // An unset position on the root does not erase the one the container has.
    if (root.label_position()) container->SetLabelPosition(root.label_position());
    if (root.icon_position()) container->SetIconPosition(root.icon_position());
    container->MutableAttributes() = root.attributes();
  }
}

void PositionNested(Object* container, Graph* nested) {
  geo::Point offset;
  // The contents are taken as laid out from (0, 0), so the container's top-left is the whole
  // shift; without one they stay where they are.
  if (container->box() && container->box()->top_left) offset = *container->box()->top_left;
  const Object& root = *nested->root;
  // A grid cell may have another size than the root box its contents were laid out in. Then the
  // inner boxes are lined up instead: inner corners at (130, 70) and (20, 20) give a shift of
  // (110, 50).
  if (container->parent() != nullptr && container->parent()->IsGridDiagram() && root.box() &&
      root.box()->width > 0 && root.box()->height > 0 &&
      (root.box()->width != container->box()->width ||
       root.box()->height != container->box()->height)) {
    geo::BoxRef inner = container->LayoutInnerBox();
    geo::BoxRef root_inner = root.LayoutInnerBox();
    offset = {inner->top_left->x - root_inner->top_left->x,
              inner->top_left->y - root_inner->top_left->y};
  }
  if (offset.x == 0 && offset.y == 0) return;
  // Edge routes move along with the objects. Cross edges are not in the nested graph's list, so
  // this does not shift them.
  velagraph::Translate(nested->objects, nested->edges, offset.x, offset.y);
}

base::Error FitToGraph(Object* container, const Graph& nested, const geo::Spacing& spacing) {
  const Object& root = *nested.root;
  if (root.content_aspect_ratio()) container->SetContentAspectRatio(root.content_aspect_ratio());
  if (container->box() == nullptr) container->SetBox(geo::NewBox(nullptr, 0, 0));
  geo::Box& box = *container->box();
  // The root box counts only when both sides are non-zero. A width of 200 with 60 of spacing left
  // and right gives 320.
  if (root.box() && root.box()->width != 0 && root.box()->height != 0) {
    box.width = spacing.right + (spacing.left + root.box()->width);
    box.height = spacing.bottom + (spacing.top + root.box()->height);
    return base::Error();
  }
  // An unplaced object ends the call here, before width or height is changed. A graph without
  // objects has a zero extent, so the container becomes as large as the spacing alone.
  auto [top_left, bottom_right] = TRY(BoundingBox(nested));
  box.width = spacing.right + (spacing.left + (bottom_right.x - top_left.x));
  box.height = spacing.bottom + (spacing.top + (bottom_right.y - top_left.y));
  return base::Error();
}

base::Result<std::pair<geo::Point, geo::Point>> BoundingBox(const Graph& g) {
  // Without this return the infinite starting corners below would come back as the extent.
  if (g.objects.empty()) return std::pair<geo::Point, geo::Point>{};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The corners start inside out so that the first object sets both. Boxes of 50 by 40 at (10, 20)
  // and 20 by 10 at (-5, 30) end as (-5, 20) and (60, 60).
  geo::Point top_left{kInf, kInf};
  geo::Point bottom_right{-kInf, -kInf};
  for (const Object* o : g.objects) {
    if (o->box() == nullptr || o->box()->top_left == nullptr) {
      return base::Errorf("object %s has no position after layout", base::Quote(o->AbsID()));
    }
    const geo::Box& b = *o->box();
    top_left = {std::min(top_left.x, b.top_left->x), std::min(top_left.y, b.top_left->y)};
    bottom_right = {std::max(bottom_right.x, b.top_left->x + b.width),
                    std::max(bottom_right.y, b.top_left->y + b.height)};
  }
  return std::pair{top_left, bottom_right};
}

base::Error ValidateObjectPositions(const std::vector<Object*>& objects) {
  using extraction_detail::SixDecimals;
  for (const Object* o : objects) {
    // An object without a position is passed over here, while BoundingBox refuses it.
    if (o->box() == nullptr || o->box()->top_left == nullptr) continue;
    double x = o->box()->top_left->x;
    double y = o->box()->top_left->y;
    // Infinity is tested first, so a point with one infinite and one NaN coordinate gets this
    // message.
    if (std::isinf(x) || std::isinf(y)) {
      return base::Errorf("object %s has invalid position with infinity value: x=%s, y=%s",
                          base::Quote(o->AbsID()), SixDecimals(x), SixDecimals(y));
    }
    // A NaN passes every comparison a later step makes, so the board would
    // render broken: it is refused here too.
    if (std::isnan(x) || std::isnan(y)) {
      return base::Errorf("object %s has invalid position with NaN value: x=%s, y=%s",
                          base::Quote(o->AbsID()), SixDecimals(x), SixDecimals(y));
    }
  }
  return base::Error();
}

// Calls itself for list items and goes through CloneGraphData for maps, so containers are rebuilt
// at any depth. A value of another type gets base::Any's own copy.
base::Any CloneGraphDataValue(const base::Any& value) {
  if (const auto* map = value.Get<std::map<std::string, base::Any>>()) {
    return CloneGraphData(*map);
  }
  if (const auto* list = value.Get<std::vector<base::Any>>()) {
    std::vector<base::Any> copy;
    copy.reserve(list->size());
    for (const base::Any& item : *list) copy.push_back(CloneGraphDataValue(item));
    return copy;
  }
  return value;
}

std::map<std::string, base::Any> CloneGraphData(const std::map<std::string, base::Any>& data) {
  std::map<std::string, base::Any> copy;
  for (const auto& [key, value] : data) copy.emplace(key, CloneGraphDataValue(value));
  return copy;
}

// ---- Batches ----

namespace internal {

const Extraction* ExtractionBatch::Find(const Object* container) const {
  auto it = extractions.find(container);
  return it == extractions.end() ? nullptr : &it->second;
}

void ExtractionBatch::RollbackAfter(int index) {
  // The extraction at `index` itself stays out. An index of -1 puts all of them back, since the
  // unsigned sum wraps round to 0.
  for (size_t i = static_cast<size_t>(index) + 1; i < specs.size(); ++i) {
    Extraction& ex = extractions.at(specs[i].container);
    // Attributes are not copied: with include_self the target is the parent, which would otherwise
    // take over its child's.
    InjectNested(ex.restore_into, ex.out.nested, false);
    // InjectNested returns just the inner edges, so the cross edges are added here.
    // ExtractSubgraphs files an edge between two extractions under the lower index, so when it
    // returns, both its ends are back too.
    g->edges.insert(g->edges.end(), ex.out.cross_edges.begin(), ex.out.cross_edges.end());
  }
  g->edge_counts.reset();
  // Runs last because InjectNested appends a returned container behind its siblings.
  for (const auto& restore : restore_parent_order) restore();
}

std::vector<ExtractionSpec> CollectNestedExtractions(Graph& g) {
  std::vector<ExtractionSpec> specs;
  std::deque<Object*> queue(g.root->children_array().begin(), g.root->children_array().end());
  while (!queue.empty()) {
    Object* c = queue.front();
    queue.pop_front();
    GraphInfo info = NestedGraphInfo(*c);
    // Children are queued only under a container without a layout of its own, so no collected
    // container lies inside another. The queue makes the order level by level.
    if (info.IsDefault()) {
      queue.insert(queue.end(), c->children_array().begin(), c->children_array().end());
      continue;
    }
    // A diagram without children has nothing to lay out, but a constant-near object goes out by
    // itself even when empty.
    if (!info.is_constant_near && c->children_array().empty()) continue;
    specs.push_back({c, info.is_constant_near, info});
  }
  return specs;
}

ExtractionBatch ExtractSubgraphs(Graph& g, std::vector<ExtractionSpec> specs) {
  ExtractionBatch batch;
  batch.g = &g;
  batch.specs = std::move(specs);
  std::unordered_map<const Object*, int> spec_of;
  std::unordered_set<const Object*> parents_seen;
  // This loop prepares the nested graphs and saves each affected parent's child order once, before
  // anything moves.
  for (size_t i = 0; i < batch.specs.size(); ++i) {
    const ExtractionSpec& spec = batch.specs[i];
    Object* c = spec.container;
    spec_of[c] = static_cast<int>(i);
    Object* restore_into = c;
    if (spec.include_self) {
      restore_into = c->parent();
      if (c->parent() != nullptr && parents_seen.insert(c->parent()).second) {
        batch.restore_parent_order.push_back(SaveChildrenOrder(*c->parent()));
      }
    }
    Extraction& ex = batch.extractions[c];
    ex.out.nested = extraction_detail::NewNestedGraph(c, spec.include_self);
    ex.info = spec.info;
    ex.index = static_cast<int>(i);
    ex.restore_into = restore_into;
  }
  // The ExtractionSpec an object goes out with, or -1; remembered per object.
  std::unordered_map<const Object*, int> owner_of;
  auto owner = [&](const Object* o) {
    auto known = owner_of.find(o);
    if (known != owner_of.end()) return known->second;
    int found = -1;
    // Climbs to the nearest listed container. For a grid cut out without itself, the grid gets -1
    // and stays while its child gets the grid's index.
    for (const Object* x = o; x != nullptr; x = x->parent()) {
      auto it = spec_of.find(x);
      if (it == spec_of.end()) continue;
      if (batch.specs[it->second].include_self || x != o) found = it->second;
      break;
    }
    owner_of.emplace(o, found);
    return found;
  };
  auto nested_of = [&](int i) { return batch.extractions.at(batch.specs[i].container).out.nested; };

  std::vector<Object*> kept_objects;
  for (Object* o : g.objects) {
    int i = owner(o);
    (i >= 0 ? nested_of(i)->objects : kept_objects).push_back(o);
  }
  g.objects = std::move(kept_objects);
  std::vector<Edge*> kept_edges;
  for (Edge* e : g.edges) {
    int from = owner(e->src());
    if (velasequence::IsLifelineEnd(e->dst())) {
      (from >= 0 ? nested_of(from)->edges : kept_edges).push_back(e);
      continue;
    }
    int to = owner(e->dst());
    if (from >= 0 && from == to) {
      nested_of(from)->edges.push_back(e);
    } else if (from >= 0 || to >= 0) {
      // One-by-one extraction in spec order would cut the edge at the first container it meets,
      // hence the lower index: 2 and 0 give 0. With one end on the board the maximum drops the -1:
      // -1 and 3 give 3.
      int i = from >= 0 && to >= 0 ? std::min(from, to) : std::max(from, to);
      Extracted& out = batch.extractions.at(batch.specs[i].container).out;
      out.cross_edge_ids.push_back(extraction_detail::IDsOf(e));
      out.cross_edges.push_back(e);
    } else {
      kept_edges.push_back(e);
    }
  }
  g.edges = std::move(kept_edges);
  g.edge_counts.reset();
  // Parents change only now, after the last owner lookup, which climbs the old parent chain.
  for (const ExtractionSpec& spec : batch.specs) {
    Graph* nested = batch.extractions.at(spec.container).out.nested;
    for (Object* o : nested->objects) o->SetGraph(nested);
    extraction_detail::MoveUnderRoot(spec.container, spec.include_self, nested);
  }
  return batch;
}

}  // namespace internal

}  // namespace vela::velalayouts
