// The write-back patch: built in full first, then applied in one pass.
#include <tsl/ordered_map.h>

#include <cmath>
#include <unordered_map>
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

std::string NumberText(int64_t value) { return std::to_string(value); }

base::Result<void> NoPosition(const layoutgraph::Node& node) {
  return base::Errorf("node %s reconnected with no position", node.DebugID());
}

// Engine records by ID in one open-addressed table whose entries sit in a
// single vector: a build makes two allocations and no per-record nodes.
// Lookups try the record at the caller's own list position first, which is
// where the translation put it.
template <typename T>
class IdIndex {
 public:
  explicit IdIndex(std::span<T* const> records) : records_(records) {}

  // Checks and indexes records in list order; the first failed check or
  // repeated ID (`duplicate`, formatted with the ID) ends the build.
  template <typename Check>
  base::Result<void> Build(std::string_view duplicate, const Check& check) {
    positions_.reserve(records_.size());
    for (size_t i = 0; i < records_.size(); ++i) {
      TRY(check(records_[i]));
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
  tsl::ordered_map<int64_t, size_t, std::hash<int64_t>, std::equal_to<int64_t>,
                   std::allocator<std::pair<int64_t, size_t>>,
                   std::vector<std::pair<int64_t, size_t>>>
      positions_;
};

// The engine's nodes by ID, each placed and listed once.
base::Result<IdIndex<layoutgraph::Node>> IndexNodes(const base::Context* ctx,
                                                    const layoutgraph::Graph& engine) {
  IdIndex<layoutgraph::Node> nodes(engine.nodes);
  TRY(nodes.Build("ostrel result contains duplicate node ID %d",
                  [&](const layoutgraph::Node* n) -> base::Result<void> {
                    TRY(CheckContext(ctx));
                    if (n == nullptr) return base::Error::New("ostrel result contains a nil node");
                    if (n->box.top_left == nullptr) TRY(NoPosition(*n));
                    return base::Ok();
                  }));
  return nodes;
}

base::Result<IdIndex<layoutgraph::Edge>> IndexEdges(const base::Context* ctx,
                                                    std::span<layoutgraph::Edge* const> edges,
                                                    std::string_view nil,
                                                    std::string_view duplicate) {
  IdIndex<layoutgraph::Edge> index(edges);
  TRY(index.Build(duplicate, [&](const layoutgraph::Edge* e) -> base::Result<void> {
    TRY(CheckContext(ctx));
    if (e == nullptr) return base::Error::New(std::string(nil));
    return base::Ok();
  }));
  return index;
}

std::optional<FontSizePatch> FontPatch(const velagraph::Object& object,
                                       const layoutgraph::Node& node) {
  if (!node.font_size.has_value()) return std::nullopt;
  FontSizePatch font;
  font.value = NumberText(*node.font_size);
  const std::optional<velagraph::Scalar>& current = object.attributes.style.font_size;
  font.existing = current.has_value() ? &*current : nullptr;
  // The scalar holds the size already and is recorded as the layout's.
  if (font.existing != nullptr && object.layout_font == font.existing &&
      font.existing->value == font.value && object.layout_font_value == font.value) {
    font.unchanged = true;
    return font;
  }
  font.recorded_value = font.value;
  if (font.existing == nullptr) {
    font.replacement = velagraph::Scalar{font.value, nullptr, 0};
    return font;
  }
  // A scalar the last write-back installed is replaced when the size
  // changed; one from the source is overwritten in place.
  bool installed_by_layout = font.existing->map_key == nullptr &&
                             object.layout_font == font.existing &&
                             font.existing->value == object.layout_font_value;
  if (installed_by_layout && font.existing->value != font.value) {
    font.replacement = *font.existing;
    font.replacement->value = font.value;
  }
  return font;
}

}  // namespace write_back_detail

void VelaPatch::Apply() noexcept {
  for (VelaObjectPatch& p : objects) {
    p.box->top_left = std::move(p.top_left);
    p.box->width = p.width;
    p.box->height = p.height;
    velagraph::Object& o = *p.object;
    if (p.label.has_value()) {
      o.label_position = std::move(p.label->position);
      o.attributes.label_dimensions = p.label->dimensions;
    }
    if (p.icon.has_value()) o.icon_position = std::move(*p.icon);
    if (p.font.has_value() && !p.font->unchanged) {
      std::optional<velagraph::Scalar>& size = o.attributes.style.font_size;
      if (p.font->replacement.has_value()) {
        size = std::move(*p.font->replacement);
      } else {
        size->value = std::move(p.font->value);
      }
      o.layout_font = &*size;
      o.layout_font_value = std::move(p.font->recorded_value);
    }
  }
  for (VelaEdgePatch& p : edges) {
    velagraph::Edge& e = *p.edge;
    if (p.label.has_value()) {
      e.label_position = std::move(p.label->position);
      e.label_percentage = p.label->percentage;
      if (p.label->dimensions.has_value()) e.attributes.label_dimensions = *p.label->dimensions;
    }
    e.route = std::move(p.route);
    e.is_curve = p.curve;
  }
  for (const VelaEdgeDestinationPatch& p : destinations) p.edge->dst = p.destination;
  if (replace_edges) graph->edges = std::move(edge_list);
  // The graph's equivalent-edge counts are made afresh from the new ends.
  graph->edge_counts.reset();
}

namespace write_back_detail {

// The patch is filled in place, straight into the patch list.
base::Result<void> FillObjectPatch(const base::Context* ctx, velagraph::Object* object,
                                   const layoutgraph::Node* node, VelaObjectPatch& patch) {
  TRY(CheckContext(ctx));
  if (object->box == nullptr)
    return base::Errorf("Vela object %s has no box", base::Quote(object->AbsID()));
  if (node->box.top_left == nullptr) TRY(write_back_detail::NoPosition(*node));
  TRY(ValidateResultNode(node));
  patch.object = object;
  patch.box = object->box.get();
  patch.top_left = geo::NewPoint(node->box.top_left->x, node->box.top_left->y);
  patch.width = node->box.width;
  patch.height = node->box.height;
  if (const layoutgraph::Label* label = node->label) {
    patch.label = VelaObjectLabelPatch{std::string(label::String(label->position)),
                                       {write_back_detail::TruncatedDimension(label->width),
                                        write_back_detail::TruncatedDimension(label->height)}};
  }
  if (node->icon.has_value()) patch.icon = std::string(label::String(node->icon->position));
  patch.font = FontPatch(*object, *node);
  return base::Ok();
}

base::Result<void> FillEdgePatch(const base::Context* ctx, velagraph::Edge* edge,
                                 const layoutgraph::Edge* engine_edge, bool with_label_dimensions,
                                 VelaEdgePatch& patch) {
  static const base::Context background = base::Background();  // for a call without one
  TRY(ValidateResultEdge(ctx != nullptr ? *ctx : background, engine_edge));
  patch.edge = edge;
  patch.curve = engine_edge->is_curve;
  bool reversed = edge->src_arrow && !edge->dst_arrow;
  if (const layoutgraph::Label* label = engine_edge->label) {
    label::Position position = label->position;
    double percentage = engine_edge->label_percentage;
    if (reversed) {
      position = label::Mirrored(position);
      percentage = 1 - percentage;
    }
    patch.label =
        VelaEdgeLabelPatch{std::string(label::String(position)), percentage, std::nullopt};
    if (with_label_dimensions) {
      patch.label->dimensions =
          velagraph::LabelDimensions{write_back_detail::TruncatedDimension(label->width),
                                     write_back_detail::TruncatedDimension(label->height)};
    }
  }
  // The route from the board edge's source; straight routes lose repeats.
  const geo::Route& points = engine_edge->points;
  size_t count = points.size();
  patch.route.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    if (k % kPollStride == 0) TRY(CheckContext(ctx));
    const geo::Point& p = *points[reversed ? count - 1 - k : k];
    if (!patch.curve && !patch.route.empty() && patch.route.back()->x == p.x &&
        patch.route.back()->y == p.y) {
      continue;
    }
    patch.route.push_back(geo::NewPoint(p.x, p.y));
  }
  if (patch.route.size() < 2) {
    return base::Errorf("edge %d has no non-zero route segment", engine_edge->id);
  }
  return base::Ok();
}

}  // namespace write_back_detail

base::Result<VelaObjectPatch> BuildObjectPatch(const base::Context* ctx, velagraph::Object* object,
                                               const layoutgraph::Node* node) {
  VelaObjectPatch patch;
  TRY(write_back_detail::FillObjectPatch(ctx, object, node, patch));
  return patch;
}

base::Result<VelaEdgePatch> BuildEdgePatch(const base::Context* ctx, velagraph::Edge* edge,
                                           const layoutgraph::Edge* engine_edge,
                                           bool with_label_dimensions) {
  VelaEdgePatch patch;
  TRY(write_back_detail::FillEdgePatch(ctx, edge, engine_edge, with_label_dimensions, patch));
  return patch;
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
  VelaPatch patch;
  patch.graph = graph;
  patch.objects.reserve(graph->objects.size());
  patch.edges.reserve(graph->edges.size());
  patch.edge_list.reserve(graph->edges.size());
  patch.replace_edges = true;
  // Destinations of lifeline edges.
  if (!bindings.edge_destinations.empty()) {
    for (velagraph::Edge* e : graph->edges) {
      auto it = bindings.edge_destinations.find(e);
      if (it != bindings.edge_destinations.end()) patch.destinations.push_back({e, it->second});
    }
  }
  // Objects.
  auto nodes = TRY(write_back_detail::IndexNodes(ctx, *engine));
  for (size_t i = 0; i < graph->objects.size(); ++i) {
    velagraph::Object* o = graph->objects[i];
    TRY(CheckContext(ctx));
    auto id = bindings.object_ids.find(o);
    if (id == bindings.object_ids.end()) {
      return base::Errorf("could not reassociate graph object %s", base::Quote(o->AbsID()));
    }
    const layoutgraph::Node* node = nodes.Find(id->second, i);
    if (node == nullptr) {
      return base::Errorf("could not reassociate graph node %d, object ID: %s", id->second,
                          o->AbsID());
    }
    TRY(write_back_detail::FillObjectPatch(ctx, o, node, patch.objects.emplace_back()));
  }
  // Edges; those absorbed into a step sequence leave the list.
  auto edges =
      TRY(write_back_detail::IndexEdges(ctx, engine->edges, "ostrel result contains a nil edge",
                                        "ostrel result contains duplicate edge ID %d"));
  for (size_t i = 0; i < graph->edges.size(); ++i) {
    velagraph::Edge* e = graph->edges[i];
    TRY(CheckContext(ctx));
    auto id = bindings.edge_ids.find(e);
    if (id == bindings.edge_ids.end()) {
      return base::Errorf("could not reassociate Vela edge %s", base::Quote(e->AbsID()));
    }
    if (!sequence_edges.empty() && sequence_edges.count(id->second) != 0) continue;
    const layoutgraph::Edge* edge = edges.Find(id->second, patch.edges.size());
    if (edge == nullptr) return base::Errorf("could not reassociate graph edge %d", id->second);
    TRY(write_back_detail::FillEdgePatch(ctx, e, edge, true, patch.edges.emplace_back()));
    patch.edge_list.push_back(e);
  }
  return patch;
}

base::Result<VelaPatch> BuildRoutePatch(const base::Context* ctx, velagraph::Graph* graph,
                                        const Translation& bindings,
                                        std::span<layoutgraph::Edge* const> routed) {
  VelaPatch patch;
  patch.graph = graph;
  patch.replace_edges = true;
  patch.edges.reserve(routed.size());
  patch.edge_list.reserve(graph->edges.size());
  auto index =
      TRY(write_back_detail::IndexEdges(ctx, routed, "ostrel route result contains a nil edge",
                                        "ostrel route result contains duplicate edge ID %d"));
  for (velagraph::Edge* e : graph->edges) {
    auto id = bindings.edge_ids.find(e);
    if (id == bindings.edge_ids.end() || index.Find(id->second, routed.size()) == nullptr) continue;
    auto it = bindings.edge_destinations.find(e);
    if (it != bindings.edge_destinations.end()) patch.destinations.push_back({e, it->second});
  }
  for (velagraph::Edge* e : graph->edges) {
    TRY(CheckContext(ctx));
    patch.edge_list.push_back(e);
    auto id = bindings.edge_ids.find(e);
    if (id == bindings.edge_ids.end()) {
      return base::Errorf("could not reassociate Vela edge %s", base::Quote(e->AbsID()));
    }
    if (const layoutgraph::Edge* edge = index.Find(id->second, patch.edges.size())) {
      patch.edges.push_back(TRY(BuildEdgePatch(ctx, e, edge, false)));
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
