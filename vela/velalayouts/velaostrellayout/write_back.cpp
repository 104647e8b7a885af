// The write-back patch: built in full first, then applied in one sweep.
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/input_validation_internal.h"
#include "vela/velalayouts/velaostrellayout/result_validation_internal.h"
#include "vela/velalayouts/velaostrellayout/write_back_internal.h"

namespace vela::velaostrellayout {

namespace write_back_detail {

int TruncatedDimension(double value) {
  // Validated label sizes lie in [0, 1e9]: the truncation fits an int.
  return static_cast<int>(std::trunc(value));
}

base::Result<void> NoPosition(const layoutgraph::Node& node) {
  return base::Errorf("node %s reconnected with no position", node.DebugID());
}

// Engine records by ID in one open-addressed table whose entries sit in a
// single vector, the patch store's, which a new patch gets empty: a build
// allocates nothing for it once a patch of its size has run. Lookups try the record at the
// caller's own list position first, which is where the translation put it.
template <typename T>
class IdIndex {
 public:
  IdIndex(std::span<T* const> records, VelaIdPositions& positions)
      : records_(records), positions_(positions) {}

  // Checks and indexes records in list order; the first failed check or
  // repeated ID (`duplicate`, formatted with the ID) ends the build.
  template <typename Check>
  base::Result<void> Build(std::string_view duplicate, const Check& check) {
    positions_.reserve(records_.size());
    for (size_t i = 0; i < records_.size(); ++i) {
      TRY(check(i, records_[i]));
      if (!positions_.emplace(records_[i]->id, i).second) {
        return base::Errorf(duplicate, records_[i]->id);
      }
    }
    return base::Ok();
  }

  const T* Find(int64_t id, size_t hint) const {
    if (hint < records_.size() && records_[hint] != nullptr && records_[hint]->id == id) {
      return records_[hint];
    }
    auto it = positions_.find(id);
    return it == positions_.end() ? nullptr : records_[it->second];
  }

 private:
  std::span<T* const> records_;
  VelaIdPositions& positions_;
};

// The binding of a board object or edge, tried first at the position it
// has in the board's list, where the translation usually entered it.
template <typename Key>
const int64_t* FindBinding(const layoutgraph::OrderedMap<const Key*, int64_t>& ids, const Key* key,
                           size_t hint) {
  if (hint < ids.size()) {
    auto at = ids.nth(hint);
    if (at->first == key) return &at->second;
  }
  auto it = ids.find(key);
  return it == ids.end() ? nullptr : &it->second;
}

// The engine's nodes by ID, each placed and listed once.
base::Result<IdIndex<layoutgraph::Node>> IndexNodes(const base::Context* ctx,
                                                    const layoutgraph::Graph& engine,
                                                    VelaIdPositions& positions) {
  IdIndex<layoutgraph::Node> nodes(engine.nodes, positions);
  TRY(nodes.Build("ostrel result contains duplicate node ID %d",
                  [&](size_t i, const layoutgraph::Node* n) -> base::Result<void> {
                    if (i % kPollStride == 0) TRY(CheckContext(ctx));
                    if (n == nullptr) return base::Error::New("ostrel result contains a nil node");
                    if (n->box.top_left == nullptr) TRY(NoPosition(*n));
                    return base::Ok();
                  }));
  return nodes;
}

base::Result<IdIndex<layoutgraph::Edge>> IndexEdges(const base::Context* ctx,
                                                    std::span<layoutgraph::Edge* const> edges,
                                                    VelaIdPositions& positions,
                                                    std::string_view nil,
                                                    std::string_view duplicate) {
  IdIndex<layoutgraph::Edge> index(edges, positions);
  TRY(index.Build(duplicate, [&](size_t i, const layoutgraph::Edge* e) -> base::Result<void> {
    if (i % kPollStride == 0) TRY(CheckContext(ctx));
    if (e == nullptr) return base::Error::New(std::string(nil));
    return base::Ok();
  }));
  return index;
}

// The font-size change the node's size makes; none when the scalar already
// holds it as the layout's.
std::optional<FontSizeWrite> FontWrite(const velagraph::Object& object,
                                       const layoutgraph::Node& node) {
  if (!node.FontSize().has_value()) return std::nullopt;
  char digits[24];
  std::to_chars_result printed =
      std::to_chars(std::begin(digits), std::end(digits), *node.FontSize());
  std::string_view value(digits, static_cast<size_t>(printed.ptr - digits));
  const velagraph::OptionalScalar& current = object.attributes().style.font_size;
  const velagraph::Scalar* existing = current.has_value() ? &*current : nullptr;
  if (existing != nullptr && object.layout_font() == existing && existing->value == value &&
      object.layout_font_value() == value) {
    return std::nullopt;
  }
  FontSizeWrite font;
  font.value = std::string(value);
  font.recorded_value = font.value;
  if (existing == nullptr) {
    font.replacement = velagraph::Scalar{font.value, nullptr, 0};
    return font;
  }
  // A scalar the last write-back installed is replaced when the size
  // changed; one from the source is overwritten in place.
  bool installed_by_layout = existing->map_key == nullptr && object.layout_font() == existing &&
                             existing->value == object.layout_font_value();
  if (installed_by_layout && existing->value != font.value) {
    font.replacement = *existing;
    font.replacement->value = font.value;
  }
  return font;
}

// The write of `to` into a board slot holding `slot`.
VelaPointWrite PointWrite(const geo::PointRef& slot, const geo::Point& to) {
  if (slot != nullptr && slot.use_count() == 1) return {nullptr, to.x, to.y};
  return {geo::NewPoint(to.x, to.y), to.x, to.y};
}

base::Result<void> FillObjectWrite(velagraph::Object* object, const layoutgraph::Node* node,
                                   VelaPatchStore& store) {
  if (object->box() == nullptr)
    return base::Errorf("Vela object %s has no box", base::Quote(object->AbsID()));
  if (node->box.top_left == nullptr) TRY(NoPosition(*node));
  TRY(ValidateResultNode(node));
  VelaObjectWrite& w = store.objects.emplace_back();
  w.object = object;
  w.box = object->box().get();
  w.top_left = PointWrite(object->box()->top_left, *node->box.top_left);
  w.width = node->box.width;
  w.height = node->box.height;
  if (const layoutgraph::Label* label = node->label) {
    w.label = true;
    w.label_position = label->position;
    w.label_dimensions = {TruncatedDimension(label->width), TruncatedDimension(label->height)};
  }
  if (node->icon.has_value()) {
    w.icon = true;
    w.icon_position = node->icon->position;
  }
  if (std::optional<FontSizeWrite> font = FontWrite(*object, *node)) {
    w.font = static_cast<int32_t>(store.fonts.size());
    store.fonts.push_back(std::move(*font));
  }
  // What applying writes into the object it could not allocate: the
  // object's own attributes (the values stay) and the block of its font
  // mark.
  if (w.font >= 0 || (w.label && object->attributes().label_dimensions != w.label_dimensions))
    object->MutableAttributes();
  if (w.font >= 0) object->ReserveRare();
  return base::Ok();
}

// The route is checked while it is copied; a failed check is reported by the
// result check itself, so the message and its order are that check's.
base::Result<void> FillEdgeWrite(const base::Context* ctx, velagraph::Edge* edge,
                                 const layoutgraph::Edge* engine_edge, bool with_label_dimensions,
                                 VelaPatchStore& store) {
  static const base::Context background = base::Background();  // for a call without one
  const base::Context& checked = ctx != nullptr ? *ctx : background;
  if (engine_edge == nullptr || engine_edge->points.size() < 2 ||
      !ResultEdgeLabelsOk(*engine_edge)) {
    TRY(ValidateResultEdge(checked, engine_edge));
  }
  VelaEdgeWrite& w = store.edges.emplace_back();
  w.edge = edge;
  w.curve = engine_edge->is_curve;
  bool reversed = edge->src_arrow && !edge->dst_arrow;
  if (const layoutgraph::Label* label = engine_edge->label) {
    label::Position position = label->position;
    double percentage = engine_edge->label_percentage;
    if (reversed) {
      position = label::Mirrored(position);
      percentage = 1 - percentage;
    }
    w.label = true;
    w.label_position = position;
    w.label_percentage = percentage;
    if (with_label_dimensions) {
      w.with_label_dimensions = true;
      w.label_dimensions = {TruncatedDimension(label->width), TruncatedDimension(label->height)};
      // Applying writes into the edge's own attributes (the values stay).
      if (edge->attributes().label_dimensions != w.label_dimensions) edge->MutableAttributes();
    }
  }
  // The route from the board edge's source; straight routes lose repeats.
  // It is written over the edge's own route when that has room for every
  // point, else into a new one.
  const geo::Route& points = engine_edge->points;
  const geo::Route& old = edge->route();
  size_t count = points.size();
  geo::Route* side = nullptr;
  if (old.capacity() < count) {
    w.route = static_cast<int32_t>(store.routes.size());
    side = &store.routes.emplace_back();
    side->reserve(count);
  }
  w.points_begin = store.points.size();
  size_t kept = 0;
  double last_x = 0;
  double last_y = 0;
  for (size_t k = 0; k < count; ++k) {
    // The callers poll every so many edges; a long route polls on its own.
    if (k != 0 && k % kPollStride == 0) TRY(CheckContext(ctx));
    const geo::PointRef& ref = points[reversed ? count - 1 - k : k];
    if (!ResultRoutePointOk(ref)) return ValidateResultEdge(checked, engine_edge);
    const geo::Point& p = *ref;
    if (!w.curve && kept > 0 && last_x == p.x && last_y == p.y) continue;
    last_x = p.x;
    last_y = p.y;
    if (side != nullptr) {
      side->push_back(geo::NewPoint(p.x, p.y));
    } else if (kept < old.size()) {
      store.points.push_back(PointWrite(old[kept], p));  // no copy of the slot: it counts owners
    } else {
      store.points.push_back({geo::NewPoint(p.x, p.y), p.x, p.y});
    }
    ++kept;
  }
  if (kept < 2) return base::Errorf("edge %d has no non-zero route segment", engine_edge->id);
  w.points_end = store.points.size();
  return base::Ok();
}

void WritePoint(geo::PointRef& slot, VelaPointWrite& write) noexcept {
  if (write.fresh != nullptr) {
    slot = std::move(write.fresh);
  } else {
    slot->x = write.x;
    slot->y = write.y;
  }
}

// The store the calling thread's last patch left, emptied.
VelaPatchStore& KeptStore() {
  thread_local VelaPatchStore kept;
  return kept;
}

}  // namespace write_back_detail

void VelaPatchStore::Clear() noexcept {
  objects.clear();
  edges.clear();
  points.clear();
  routes.clear();
  fonts.clear();
  destinations.clear();
  edge_list.clear();
  node_positions.clear();
  edge_positions.clear();
}

void VelaPatchStore::Swap(VelaPatchStore& other) noexcept {
  objects.swap(other.objects);
  edges.swap(other.edges);
  points.swap(other.points);
  routes.swap(other.routes);
  fonts.swap(other.fonts);
  destinations.swap(other.destinations);
  edge_list.swap(other.edge_list);
  node_positions.swap(other.node_positions);
  edge_positions.swap(other.edge_positions);
}

size_t VelaPatchStore::CapacityBytes() const {
  auto positions = [](const VelaIdPositions& p) {
    return p.bucket_count() * sizeof(uint64_t) +
           p.values_container().capacity() * sizeof(std::pair<int64_t, size_t>);
  };
  return objects.capacity() * sizeof(VelaObjectWrite) + edges.capacity() * sizeof(VelaEdgeWrite) +
         points.capacity() * sizeof(VelaPointWrite) + routes.capacity() * sizeof(geo::Route) +
         fonts.capacity() * sizeof(FontSizeWrite) +
         destinations.capacity() * sizeof(VelaEdgeDestinationPatch) +
         edge_list.capacity() * sizeof(velagraph::Edge*) + positions(node_positions) +
         positions(edge_positions);
}

// The kept store is empty: every patch empties its store before leaving it.
VelaPatch::VelaPatch() { Swap(write_back_detail::KeptStore()); }

VelaPatch::VelaPatch(VelaPatch&& other) noexcept
    : graph(other.graph), replace_edges(other.replace_edges) {
  Swap(other);
}

VelaPatch& VelaPatch::operator=(VelaPatch&& other) noexcept {
  Swap(other);
  std::swap(graph, other.graph);
  std::swap(replace_edges, other.replace_edges);
  return *this;
}

VelaPatch::~VelaPatch() {
  Clear();
  VelaPatchStore& kept = write_back_detail::KeptStore();
  size_t bytes = CapacityBytes();
  if (bytes > kept.CapacityBytes() && bytes <= kMaxKeptPatchBytes) Swap(kept);
}

void VelaPatch::Apply() noexcept {
  using write_back_detail::WritePoint;
  for (VelaObjectWrite& w : objects) {
    WritePoint(w.box->top_left, w.top_left);
    w.box->width = w.width;
    w.box->height = w.height;
    velagraph::Object& o = *w.object;
    if (w.label) {
      o.SetLabelPosition(w.label_position);
      velagraph::SetLabelDimensions(o, w.label_dimensions);
    }
    if (w.icon) o.SetIconPosition(w.icon_position);
    if (w.font >= 0) {
      FontSizeWrite& font = fonts[static_cast<size_t>(w.font)];
      velagraph::OptionalScalar& size = o.MutableAttributes().style.font_size;
      if (font.replacement.has_value()) {
        if (size.has_value()) {
          *size = std::move(*font.replacement);
        } else {
          size = std::move(font.replacement);
        }
      } else {
        size->value = std::move(font.value);
      }
      o.SetLayoutFont(&*size, std::move(font.recorded_value));
    }
  }
  for (VelaEdgeWrite& w : edges) {
    velagraph::Edge& e = *w.edge;
    if (w.label) {
      e.SetLabelPosition(w.label_position);
      e.label_percentage = w.label_percentage;
      if (w.with_label_dimensions) velagraph::SetLabelDimensions(e, w.label_dimensions);
    }
    if (w.route >= 0) {
      e.MutableRoute() = std::move(routes[static_cast<size_t>(w.route)]);
    } else {
      // Within the route's capacity; a slot rewritten in place is one the
      // old route had.
      size_t n = w.points_end - w.points_begin;
      for (size_t k = 0; k < n; ++k) {
        VelaPointWrite& p = points[w.points_begin + k];
        if (k < e.route().size()) {
          WritePoint(e.MutableRoute()[k], p);
        } else {
          e.MutableRoute().push_back(std::move(p.fresh));
        }
      }
      if (e.route().size() > n)
        e.MutableRoute().erase(e.route().begin() + static_cast<std::ptrdiff_t>(n), e.route().end());
    }
    e.is_curve = w.curve;
  }
  for (const VelaEdgeDestinationPatch& p : destinations) p.edge->SetDst(p.destination);
  // A shorter list than the graph's: fits its capacity.
  if (replace_edges) graph->edges.assign(edge_list.begin(), edge_list.end());
  // The graph's equivalent-edge counts are made afresh from the new ends.
  graph->edge_counts.reset();
}

base::Result<void> ApplySeedResult(const base::Context* ctx, velagraph::Graph* graph,
                                   const SeedResult& result) {
  auto live = [&]() -> base::Result<void> {
    if (ctx == nullptr) return base::Ok();
    if (base::Error err = ctx->Err())
      return base::Errorf("OSTREL layout canceled before apply: %w", err);
    return base::Ok();
  };
  TRY(live());
  if (result.graph == nullptr) return base::Error::New("OSTREL evaluated seed is empty");
  if (result.bindings == nullptr)
    return base::Error::New("OSTREL evaluated seed has no Vela bindings");
  VelaPatch patch = TRY(
      BuildLayoutPatch(ctx, graph, result.graph.get(), *result.bindings, result.sequence_edges));
  TRY(live());
  return CommitLayoutPatch(ctx, std::move(patch));
}

base::Result<VelaPatch> BuildLayoutPatch(const base::Context* ctx, velagraph::Graph* graph,
                                         const layoutgraph::Graph* engine,
                                         const Translation& bindings,
                                         const SequenceEdgeSet& sequence_edges) {
  using write_back_detail::FindBinding;
  VelaPatch patch;
  patch.graph = graph;
  patch.objects.reserve(graph->objects.size());
  patch.edges.reserve(graph->edges.size());
  // Destinations of lifeline edges.
  if (!bindings.edge_destinations.empty()) {
    for (velagraph::Edge* e : graph->edges) {
      auto it = bindings.edge_destinations.find(e);
      if (it != bindings.edge_destinations.end()) patch.destinations.push_back({e, it->second});
    }
  }
  // Objects.
  auto nodes = TRY(write_back_detail::IndexNodes(ctx, *engine, patch.node_positions));
  for (size_t i = 0; i < graph->objects.size(); ++i) {
    velagraph::Object* o = graph->objects[i];
    if (i % kPollStride == 0) TRY(CheckContext(ctx));
    const int64_t* id = FindBinding(bindings.object_ids, o, i);
    if (id == nullptr) {
      return base::Errorf("could not reassociate graph object %s", base::Quote(o->AbsID()));
    }
    const layoutgraph::Node* node = nodes.Find(*id, i);
    if (node == nullptr) {
      return base::Errorf("could not reassociate graph node %d, object ID: %s", *id, o->AbsID());
    }
    TRY(write_back_detail::FillObjectWrite(o, node, patch));
  }
  // Edges; those absorbed into a step sequence leave the list.
  auto edges = TRY(write_back_detail::IndexEdges(ctx, engine->edges, patch.edge_positions,
                                                 "ostrel result contains a nil edge",
                                                 "ostrel result contains duplicate edge ID %d"));
  if (!sequence_edges.empty()) patch.edge_list.reserve(graph->edges.size());
  for (size_t i = 0; i < graph->edges.size(); ++i) {
    velagraph::Edge* e = graph->edges[i];
    if (i % kPollStride == 0) TRY(CheckContext(ctx));
    const int64_t* id = FindBinding(bindings.edge_ids, e, i);
    if (id == nullptr) {
      return base::Errorf("could not reassociate Vela edge %s", base::Quote(e->AbsID()));
    }
    if (!sequence_edges.empty()) {
      if (sequence_edges.count(*id) != 0) continue;
      patch.edge_list.push_back(e);
    }
    const layoutgraph::Edge* edge = edges.Find(*id, patch.edges.size());
    if (edge == nullptr) return base::Errorf("could not reassociate graph edge %d", *id);
    TRY(write_back_detail::FillEdgeWrite(ctx, e, edge, true, patch));
  }
  patch.replace_edges = !sequence_edges.empty() && patch.edge_list.size() != graph->edges.size();
  return patch;
}

base::Result<VelaPatch> BuildRoutePatch(const base::Context* ctx, velagraph::Graph* graph,
                                        const Translation& bindings,
                                        std::span<layoutgraph::Edge* const> routed) {
  using write_back_detail::FindBinding;
  VelaPatch patch;
  patch.graph = graph;
  patch.edges.reserve(routed.size());
  // Every edge stays in the list.
  auto index = TRY(write_back_detail::IndexEdges(
      ctx, routed, patch.edge_positions, "ostrel route result contains a nil edge",
      "ostrel route result contains duplicate edge ID %d"));
  for (size_t i = 0; i < graph->edges.size(); ++i) {
    velagraph::Edge* e = graph->edges[i];
    const int64_t* id = FindBinding(bindings.edge_ids, e, i);
    if (id == nullptr || index.Find(*id, routed.size()) == nullptr) continue;
    auto it = bindings.edge_destinations.find(e);
    if (it != bindings.edge_destinations.end()) patch.destinations.push_back({e, it->second});
  }
  for (size_t i = 0; i < graph->edges.size(); ++i) {
    velagraph::Edge* e = graph->edges[i];
    if (i % kPollStride == 0) TRY(CheckContext(ctx));
    const int64_t* id = FindBinding(bindings.edge_ids, e, i);
    if (id == nullptr) {
      return base::Errorf("could not reassociate Vela edge %s", base::Quote(e->AbsID()));
    }
    if (const layoutgraph::Edge* edge = index.Find(*id, patch.edges.size())) {
      TRY(write_back_detail::FillEdgeWrite(ctx, e, edge, false, patch));
    }
  }
  if (patch.edges.size() != routed.size()) {
    return base::Errorf("could not reassociate %d routed edges",
                        routed.size() - patch.edges.size());
  }
  return patch;
}

base::Result<void> CommitLayoutPatch(const base::Context* ctx, VelaPatch patch) {
  if (ctx != nullptr) {
    if (base::Error err = ctx->Err())
      return base::Errorf("ostrel layout stopped before commit: %w", err);
  }
  patch.Apply();
  return base::Ok();
}

base::Result<void> CommitRoutePatch(const base::Context* ctx, VelaPatch patch) {
  if (ctx != nullptr) {
    if (base::Error err = ctx->Err()) {
      return base::Errorf("ostrel edge routing canceled before commit: %w", err);
    }
  }
  patch.Apply();
  return base::Ok();
}

base::Error PreferContextError(const base::Context* ctx, std::string_view operation,
                               base::Error err) {
  if (ctx != nullptr) {
    if (base::Error ctx_err = ctx->Err())
      return base::Errorf("ostrel %s stopped: %w", operation, ctx_err);
  }
  return err;
}

}  // namespace vela::velaostrellayout
