// Boards that share subtrees with a board compiled before them. A step or a
// scenario holds its base's own IR nodes for the fields and edges it left
// as they were; compiling those again would build exactly the objects and
// edges the base built. So what a board's top fields and edges compile to
// is kept (as copies, in a graph of the compiler's own, as they stood when
// compiled), and a later board meeting the same nodes copies it instead,
// when nothing else that compile reads differs:
//  - a field: the same name, label value and statements; no object of its
//    id at the board's root yet; the root's shape the same. What is kept
//    was made from nothing (a new object and its subtree), linked only
//    within itself and to the root, applied no class (classes are the
//    board's own) and made no message;
//  - an edge: its ends, named by plain paths with no sequence diagram
//    above them, were both copied into this board; it has no map, made
//    no object and no message. Its number is what Connect would give it:
//    the board counts the copies of kept top edges between the same two
//    copies itself (apart from its table of counts) when no kept field's
//    own edge joins their ends alike, and through the table otherwise.
// Anything else is compiled. Tests compare every board with a compile over
// whole copies (internal::CompileWithoutSharing).
#include <algorithm>
#include <cassert>
#include <span>
#include <unordered_set>

#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velacompiler/compiler_internal.h"
#include "vela/velagraph/edge_copy.h"

namespace vela::velacompiler::internal {

namespace board_reuse_detail {

// The graph compile reads of a field its name, its label's value and its
// statements (not their order).
bool SameField(const velair::Field& a, const velair::Field& b) {
  if (a.name != b.name) return false;
  if ((a.primary == nullptr) != (b.primary == nullptr)) return false;
  if (a.primary != nullptr && a.primary->value != b.primary->value) return false;
  if (a.references.size() != b.references.size()) return false;
  if (a.references.data() == b.references.data()) return true;
  for (size_t i = 0; i < a.references.size(); ++i) {
    const velair::FieldReference& x = a.references[i];
    const velair::FieldReference& y = b.references[i];
    if (x.key_path != y.key_path || x.key_part != y.key_part || x.context != y.context ||
        x.due_to_glob != y.due_to_glob || x.due_to_lazy_glob != y.due_to_lazy_glob) {
      return false;
    }
  }
  return true;
}

// An edge end that Connect reaches from the root by plain child steps.
bool PlainPath(const velair::SyntaxPath& path) {
  for (const auto& part : path) {
    if (part == nullptr || !velaast::KeywordView(*part).empty()) return false;
    if (velaast::IsUnquoted(*part) && velaast::ScalarStringView(*part) == "_") return false;
  }
  return !path.empty();
}

bool UnderSequenceDiagram(const Object* o) { return o->OuterSequenceDiagram() != nullptr; }

// The source positions of `records` in `out`; none when one of them has no
// reference.
template <typename T>
void KnownPositionsOf(std::span<T* const> records,
                      std::vector<velagraph::SourcePositions::Known>& out) {
  out.clear();
  for (const T* record : records) {
    std::optional<velagraph::SourcePositions::Known> position =
        velagraph::SourcePositionOf(*record);
    if (!position.has_value()) {
      out.clear();
      return;
    }
    out.push_back(*position);
  }
}

// Adds list[first, first + count) to `runs`, joined to the last run when it
// goes on from it.
template <typename T>
void AddRun(std::vector<RecordRun>& runs, const std::vector<T*>& list, size_t first, size_t count) {
  if (count == 0) return;
  if (!runs.empty() && runs.back().first + runs.back().count == first) {
    runs.back().count += count;
  } else {
    runs.push_back(RecordRun{first, count, list[first], nullptr});
  }
  runs.back().last_record = list[first + count - 1];
}

}  // namespace board_reuse_detail

bool HasBoardFields(const velair::Map& map) {
  for (const velair::Field* f : map.fields) {
    if (IsBoardKeyword(*f)) return true;
  }
  return false;
}

void Compiler::BeginBoardReuse(Graph& graph, const velair::Map& map) {
  // Only a board with boards of its own, or a nested one (a step is the
  // base of the next), can be another's base.
  keep_shared_ = graph.parent != nullptr || HasBoardFields(map);
  copy_of_.assign(kept_objects_.size(), nullptr);
  next_shared_edge_ = 0;
  copied_tops_.clear();
  copied_fields_.clear();
  quiet_objects_.clear();
  quiet_edges_.clear();
  copied_objects_.clear();
  linkless_objects_.clear();
  object_positions_.clear();
  edge_positions_.clear();
  // Copies of kept top edges are numbered here, without the board's table.
  ends_counts_.assign(kept_top_ends_.size(), 0);
  if (!shared_edges_.empty()) graph.CountLentCopiesApart();
}

void Compiler::CompileTopField(Object& root, NodePath& path) {
  auto* field = static_cast<velair::Field*>(path.Back());
  velair::Map* map = field->map();
  if (map == nullptr || field->name == nullptr || !KeywordOf(*field).empty()) {
    CompileField(root, path);
    return;
  }
  if (CopyField(root, *field)) return;
  bool keep = keep_shared_ && shared_fields_.count(map) == 0;
  Graph& graph = *root.graph();
  size_t objects_before = graph.objects.size();
  size_t edges_before = graph.edges.size();
  size_t labels_before = explicit_labels_.size();
  size_t errors_before = errors_->errors.size();
  size_t lookups_before = class_lookups_;
  CompileField(root, path);
  if (!keep || Stopped() || errors_->errors.size() != errors_before ||
      class_lookups_ != lookups_before) {
    return;
  }
  RecordField(root, *field, objects_before, edges_before, labels_before);
}

bool Compiler::RecordField(Object& root, const velair::Field& field, size_t objects_before,
                           size_t edges_before, size_t labels_before) {
  Graph& graph = *root.graph();
  if (graph.objects.size() <= objects_before) return false;
  Object* top = graph.objects[objects_before];
  std::string id = velaast::ToLower(velagraph::ObjectID(field.name));
  auto found = root.children().find(id);
  if (top->parent() != &root || found == root.children().end() || found->second != top)
    return false;
  std::span<Object* const> made(graph.objects.data() + objects_before,
                                graph.objects.size() - objects_before);
  std::span<velagraph::Edge* const> made_edges(graph.edges.data() + edges_before,
                                               graph.edges.size() - edges_before);
  // Made from nothing, not laid out, and linked only within itself and to
  // the root (as CopyLinks::OfSubtree allows).
  for (const Object* o : made) {
    if (o->box() != nullptr || o->layout_font() != nullptr) return false;
  }
  for (const velagraph::Edge* e : made_edges) {
    if (!e->route().empty()) return false;
  }
  std::optional<velagraph::CopyLinks> links =
      velagraph::CopyLinks::OfSubtree(&root, made, made_edges, &kept_links_);
  if (!links.has_value()) return false;
  SharedField kept;
  kept.quiet = std::all_of(made.begin(), made.end(),
                           [](const Object* o) { return ObjectChecksQuiet(o->attributes()); }) &&
               std::all_of(made_edges.begin(), made_edges.end(),
                           [](const velagraph::Edge* e) { return EdgeChecksQuiet(*e); });
  kept.linkless = std::none_of(made.begin(), made.end(),
                               [](const Object* o) { return o->attributes().link.has_value(); });
  kept.field = &field;
  kept.name = field.name.get();
  kept.has_primary = field.primary != nullptr;
  kept.references = field.references.data();
  kept.root_shape = root.attributes().shape.value;
  kept.id = std::move(id);
  // Read once: this board's sort and those of the boards copying them
  // take them from here, each kind in the order kept.
  board_reuse_detail::KnownPositionsOf(made, positions_found_);
  kept.positions = kept_positions_.Add(positions_found_);
  board_reuse_detail::KnownPositionsOf(made_edges, positions_found_);
  kept.edge_positions = kept_edge_positions_.Add(positions_found_);
  if (kept_ == nullptr) kept_ = velagraph::NewGraph();
  // Kept records are only copied from: the document's boards borrow from
  // them, and its store keeps them.
  graph.BorrowFrom(kept_);
  size_t kept_edges = kept_->edges.size();
  kept.first = static_cast<uint32_t>(kept_objects_.size());
  kept.count = static_cast<uint32_t>(made.size());
  kept.links = std::move(*links);
  // The board's records borrow back what they share with the kept ones,
  // so that its store passes most of them by when it goes.
  velagraph::KeepObjects(*kept_, kept.links, made, made_edges, kept_objects_);
  for (uint32_t i = 0; i < made.size(); ++i) kept_of_.emplace(made[i], kept.first + i);
  // Only objects' labels are asked about (the rows of classes and tables);
  // the marks of edges' and arrowheads' labels are not carried.
  kept.places_at = static_cast<uint32_t>(kept_places_.size());
  for (size_t i = labels_before; i < explicit_labels_.size(); ++i) {
    auto at = kept_of_.find(explicit_labels_[i]);
    if (at != kept_of_.end() && at->second >= kept.first && at->second - kept.first < kept.count)
      kept_places_.push_back(at->second - kept.first);
  }
  kept.labelled = static_cast<uint32_t>(kept_places_.size() - kept.places_at);
  for (uint32_t i = 0; i < made.size(); ++i) {
    if (made[i]->attributes().shape.value.empty()) kept_places_.push_back(i);
  }
  kept.unshaped = static_cast<uint32_t>(kept_places_.size() - kept.places_at - kept.labelled);
  kept.edges_at = static_cast<uint32_t>(kept_field_edges_.size());
  kept_field_edges_.insert(kept_field_edges_.end(),
                           kept_->edges.begin() + static_cast<ptrdiff_t>(kept_edges),
                           kept_->edges.end());
  kept.edge_count = static_cast<uint32_t>(kept_field_edges_.size() - kept.edges_at);
  for (size_t i = kept.edges_at; i < kept_field_edges_.size(); ++i) {
    const velagraph::Edge* e = kept_field_edges_[i];
    kept_field_ends_.insert(velagraph::EdgeEnds(e->src(), e->src_arrow, e->dst(), e->dst_arrow));
  }
  auto [at, added] =
      shared_fields_.try_emplace(field.map(), static_cast<uint32_t>(shared_field_list_.size()));
  if (added) {
    const SharedField& positioned = shared_field_list_.emplace_back(std::move(kept));
    object_positions_.AddRun(objects_before, positioned.positions, made.front(), made.back());
    if (!made_edges.empty()) {
      edge_positions_.AddRun(edges_before, positioned.edge_positions, made_edges.front(),
                             made_edges.back());
    }
  }
  return true;
}

bool Compiler::CopyField(Object& root, const velair::Field& field) {
  auto it = shared_fields_.find(field.map());
  if (it == shared_fields_.end()) return false;
  const SharedField& kept = shared_field_list_[it->second];
  // A field of a board built on its base mostly shares the kept one's name
  // and statements: then the kept field's record is not read.
  bool same = field.name.get() == kept.name && field.primary == nullptr && !kept.has_primary &&
              field.references.data() == kept.references;
  if ((!same && !board_reuse_detail::SameField(field, *kept.field)) ||
      root.attributes().shape.value != kept.root_shape || root.children().count(kept.id) != 0) {
    return false;
  }
  // The copies go to their places in copy_of_; a place holds at most one
  // copy, since a board's root holds the field's object only once.
  std::span<Object* const> objects(kept_objects_.data() + kept.first, kept.count);
  if (copy_of_.size() < kept_objects_.size()) copy_of_.resize(kept_objects_.size(), nullptr);
  copies_.clear();
  Graph& graph = *root.graph();
  size_t objects_before = graph.objects.size();
  size_t edges_before = graph.edges.size();
  std::span<velagraph::Edge* const> edges(kept_field_edges_.data() + kept.edges_at,
                                          kept.edge_count);
  velagraph::CopyObjects(graph, kept.links, objects, edges, copies_);
  const uint32_t* places = kept_places_.data() + kept.places_at;
  board_reuse_detail::AddRun(copied_objects_, graph.objects, objects_before,
                             graph.objects.size() - objects_before);
  // What a copy's default shape depends on is as it stays: its content,
  // and its parents' shapes (its copied containers' and the root's, which
  // the board's compile sets first).
  for (uint32_t i = 0; i < kept.unshaped; ++i) SetDefaultShape(*copies_[places[kept.labelled + i]]);
  if (kept.linkless) {
    board_reuse_detail::AddRun(linkless_objects_, graph.objects, objects_before,
                               graph.objects.size() - objects_before);
  }
  if (kept.quiet) {
    board_reuse_detail::AddRun(quiet_objects_, graph.objects, objects_before,
                               graph.objects.size() - objects_before);
    board_reuse_detail::AddRun(quiet_edges_, graph.edges, edges_before,
                               graph.edges.size() - edges_before);
  }
  if (!copies_.empty())
    object_positions_.AddRun(objects_before, kept.positions, copies_.front(), copies_.back());
  if (graph.edges.size() > edges_before) {
    edge_positions_.AddRun(edges_before, kept.edge_positions, graph.edges[edges_before],
                           graph.edges.back());
  }
  std::copy(copies_.begin(), copies_.end(), copy_of_.begin() + kept.first);
  Object* top = copy_of_[kept.first];
  copied_tops_.insert(top);
  copied_fields_.push_back(&field);
  for (uint32_t i = 0; i < kept.labelled; ++i) MarkExplicitLabel(copy_of_[kept.first + places[i]]);
  if (copy_counts_ != nullptr) {
    ++copy_counts_->fields;
    copy_counts_->objects += kept.count;
  }
  return true;
}

const Compiler::SharedEdge* Compiler::FindSharedEdge(const velair::Edge* edge) {
  size_t at = next_shared_edge_;
  if (at >= shared_edges_.size() || shared_edges_[at].ir != edge) {
    auto it = shared_edge_at_.find(edge);
    if (it == shared_edge_at_.end()) return nullptr;
    at = it->second;
  }
  next_shared_edge_ = at + 1;
  return &shared_edges_[at];
}

void Compiler::CompileTopEdge(Object& root, velair::Edge* edge, NodePath& path) {
  Graph& graph = *root.graph();
  // A kept edge had no map, and boards compile from an IR that does not
  // change: it is looked up first, without reading the edge's record,
  // which a board built on its base meets long after it was compiled.
  const SharedEdge* found = FindSharedEdge(edge);
  assert(found == nullptr || edge->map == nullptr);
  if (found == nullptr && edge->map != nullptr) {
    CompileEdge(root, edge, path);
    return;
  }
  if (found != nullptr && root.attributes().shape.value == found->root_shape) {
    const SharedEdge& kept = *found;
    Object* src = kept.src < copy_of_.size() ? copy_of_[kept.src] : nullptr;
    Object* dst = kept.dst < copy_of_.size() ? copy_of_[kept.dst] : nullptr;
    if (src != nullptr && dst != nullptr) {
      velagraph::Edge* e = velagraph::CopyEdgeOf(graph, *kept_, *kept.edge, src, dst);
      for (size_t i = 0; i < e->ReferenceCount(); ++i) e->SetReferenceScope(i, &root);
      if (kept.counted_apart && kept.ends < ends_counts_.size()) {
        graph.AppendLentCopyEdge(e, ends_counts_[kept.ends]);
      } else {
        graph.AppendNumberedEdge(e);
      }
      if (kept.position.has_value()) edge_positions_.Add(graph.edges.size() - 1, e, *kept.position);
      if (kept.quiet)
        board_reuse_detail::AddRun(quiet_edges_, graph.edges, graph.edges.size() - 1, 1);
      if (copy_counts_ != nullptr) ++copy_counts_->edges;
      return;
    }
  }
  bool keep = keep_shared_ && found == nullptr;
  size_t objects_before = graph.objects.size();
  size_t edges_before = graph.edges.size();
  size_t labels_before = explicit_labels_.size();
  size_t errors_before = errors_->errors.size();
  CompileEdge(root, edge, path);
  if (!keep || Stopped() || graph.objects.size() != objects_before ||
      graph.edges.size() != edges_before + 1 || errors_->errors.size() != errors_before ||
      explicit_labels_.size() != labels_before) {
    return;
  }
  velagraph::Edge* made = graph.edges.back();
  auto src = kept_of_.find(made->src());
  auto dst = kept_of_.find(made->dst());
  if (src == kept_of_.end() || dst == kept_of_.end() || !made->route().empty() ||
      board_reuse_detail::UnderSequenceDiagram(made->src()) ||
      board_reuse_detail::UnderSequenceDiagram(made->dst()) ||
      !board_reuse_detail::PlainPath(edge->id.src_path) ||
      !board_reuse_detail::PlainPath(edge->id.dst_path)) {
    return;
  }
  for (size_t i = 0; i < made->ReferenceCount(); ++i) {
    if (made->ReferenceScope(i) != &root) return;
  }
  if (shared_edges_.size() >= UINT32_MAX) return;
  SharedEdge kept;
  kept.ir = edge;
  kept.src = src->second;
  kept.dst = dst->second;
  kept.edge = velagraph::KeepEdge(*kept_, *made, kept_objects_[kept.src], kept_objects_[kept.dst]);
  kept.root_shape = root.attributes().shape.value;
  kept.quiet = EdgeChecksQuiet(*made);
  velagraph::EdgeEnds ends(kept_objects_[kept.src], made->src_arrow, kept_objects_[kept.dst],
                           made->dst_arrow);
  kept.counted_apart = kept_field_ends_.count(ends) == 0;
  kept.ends =
      kept_top_ends_.try_emplace(ends, static_cast<uint32_t>(kept_top_ends_.size())).first->second;
  kept.position = velagraph::SourcePositionOf(*made);
  if (kept.position.has_value()) edge_positions_.Add(graph.edges.size() - 1, made, *kept.position);
  shared_edge_at_.emplace(edge, static_cast<uint32_t>(shared_edges_.size()));
  shared_edges_.push_back(std::move(kept));
}

}  // namespace vela::velacompiler::internal
