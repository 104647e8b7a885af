// Edges: edge statements into edges between their ends, the per-map edge
// index, indexed edges and edge deletion.
#include "vela/velair/compiler_internal.h"

namespace vela::velair::internal {

namespace edges_detail {

// Maps with at most this many edges count the edges between two ends by
// reading their records in turn rather than through an edge index: the
// index lies apart from the map, and reaching it takes two reads, one after
// the other, before any edge.
constexpr size_t kLinearCountEdges = 16;

struct ResolvedEdgeID {
  EdgeID id;
  Map* map = nullptr;
  std::vector<NodePtr> common;
  std::string err;
};

// One end of an edge in the index key, from the last of its parts: their
// folded texts' hashes (NameTextHash, which a field keeps of its name), their
// count and the arrowhead.
class EdgeEndHasher {
 public:
  void Add(uint32_t part_hash) {
    h_ = (h_ + part_hash) * 0x9e3779b97f4a7c15ULL;
    h_ ^= h_ >> 29;
    ++parts_;
  }
  uint64_t End(bool arrow) const {
    return ((h_ ^ (uint64_t{parts_} << 1 | (arrow ? 1 : 0))) * 0x100000001b3ULL);
  }

 private:
  uint64_t h_ = internal::kFoldHashSeed;
  uint32_t parts_ = 0;
};

uint64_t EdgeEndHash(const SyntaxPath& end, bool arrow) {
  EdgeEndHasher h;
  for (size_t i = end.size(); i-- > 0;) h.Add(NameTextHash(velaast::ScalarStringView(*end[i])));
  return h.End(arrow);
}

// EdgeEndHash of `end`, RelFieldPath(base, field), from the hashes the
// fields keep of their names: the names lie in their statements' syntax,
// mostly long out of the cache when an edge joins the fields.
uint64_t RelFieldEndHash(const Map* base, const Field* field, const SyntaxPath& end, bool arrow) {
  EdgeEndHasher h;
  bool fields_only = internal::WalkRelIDA(
      base, field, [&](const Field* f) { h.Add(FieldNameHash(*f)); },
      [](const Edge*) { return false; });
  if (!fields_only) return EdgeEndHash(end, arrow);
  assert(h.End(arrow) == EdgeEndHash(end, arrow));
  return h.End(arrow);
}

// The key of an edge in its map's index: its source end, then its
// destination end (the order counts).
uint32_t EdgeEndsHash(uint64_t src, uint64_t dst) {
  return IndexHash((src ^ (src >> 31)) * 0x9e3779b97f4a7c15ULL + dst);
}

uint32_t EdgeEndsHash(const EdgeID& id) {
  return EdgeEndsHash(EdgeEndHash(id.src_path, id.src_arrow),
                      EdgeEndHash(id.dst_path, id.dst_arrow));
}

uint32_t EdgeEndsHash(const Edge& e) {
  if (!e.ends_hashed) {
    e.ends_hash = EdgeEndsHash(e.id);
    e.ends_hashed = true;
  }
  return e.ends_hash;
}

bool SameEdgeEnds(const EdgeID& a, const EdgeID& b) {
  return a.src_arrow == b.src_arrow && a.dst_arrow == b.dst_arrow &&
         internal::FoldedPathEqual(a.src_path, b.src_path) &&
         internal::FoldedPathEqual(a.dst_path, b.dst_path);
}

size_t CountUnderscores(const SyntaxPath& path) {
  size_t n = 0;
  while (n < path.size() && IsUnderscore(path[n])) ++n;
  return n == path.size() ? 0 : n;
}

ResolvedEdgeID ResolveEdge(Arena& arena, const EdgeID& in, Map* map) {
  ResolvedEdgeID r;
  r.id = in;
  r.map = map;
  size_t n = std::max(CountUnderscores(in.src_path), CountUnderscores(in.dst_path));
  if (n > 0) {
    std::vector<NodePtr> src = in.src_path.Counted();
    std::vector<NodePtr> dst = in.dst_path.Counted();
    for (size_t k = 0; k < n; ++k) {
      if (src.empty() || dst.empty()) {
        r.err = "field key must contain more than underscores";
        return r;
      }
      Field* owner = ParentField(r.map);
      for (auto* path : {&src, &dst}) {
        if (IsUnderscore(path->front())) {
          path->erase(path->begin());
        } else {
          path->insert(path->begin(),
                       owner == nullptr ? velaast::RawString("root", true) : owner->name);
        }
      }
      r.map = ParentMap(r.map);
      if (r.map == nullptr) {
        r.err = "invalid underscore";
        return r;
      }
    }
    r.id.src_path = arena.KeepPath(src);
    r.id.dst_path = arena.KeepPath(dst);
  }
  while (r.id.src_path.size() > 1 && r.id.dst_path.size() > 1 &&
         internal::FoldEqual(velaast::ScalarStringView(*r.id.src_path[0]),
                             velaast::ScalarStringView(*r.id.dst_path[0])) &&
         velaast::ScalarStringView(*r.id.src_path[0]).find('*') == std::string_view::npos) {
    r.common.push_back(r.id.src_path.front());
    r.id.src_path.DropFront();
    r.id.dst_path.DropFront();
  }
  return r;
}

}  // namespace edges_detail

// RelIDA(base, field) as a path of the arena, for a field reached through
// fields only: their names are kept already, so nothing is kept again.
SyntaxPath RelFieldPath(Arena& arena, const Map* base, const Field* field) {
  boost::container::small_vector<SyntaxRef<velaast::Node>, 8> names;
  bool fields_only = internal::WalkRelIDA(
      base, field, [&](const Field* f) { names.push_back(f->name); },
      [](const Edge*) { return false; });
  // an edge is named by a text made for it
  if (!fields_only) return arena.KeepPath(RelIDA(base, field));
  std::reverse(names.begin(), names.end());
  return arena.KeptPath(names);
}

int64_t Compiler::CountEdgesBetween(Map* m, const EdgeID& id, uint32_t h) {
  if (m->edges.size() <= edges_detail::kLinearCountEdges) {
    int64_t count = 0;
    for (const Edge* e : m->edges) {
      if (edges_detail::EdgeEndsHash(*e) == h && edges_detail::SameEdgeEnds(e->id, id)) ++count;
    }
    return count;
  }
  NodeIndex<Edge>& index = IndexesOf(m).edges;
  RestartIndex(index, m->edges.size());
  if (index.covered < m->edges.size()) GrowIndex(arena_, index, m->edges.size() - index.covered);
  for (; index.covered < m->edges.size(); ++index.covered) {
    Edge* e = m->edges[index.covered];
    GrowIndex(arena_, index);
    uint32_t h = edges_detail::EdgeEndsHash(*e);
    uint32_t at = h & (index.capacity - 1);
    while (!index.slots[at].Free()) at = (at + 1) & (index.capacity - 1);
    index.slots[at].hash = h;
    index.slots[at].entry = static_cast<uint32_t>(index.covered + 1);
    ++index.count;
  }
  if (index.count == 0) return 0;
  int64_t count = 0;
  for (uint32_t at = h & (index.capacity - 1); !index.slots[at].Free();
       at = (at + 1) & (index.capacity - 1)) {
    const auto& slot = index.slots[at];
    assert(slot.entry <= index.covered && index.covered == m->edges.size());
    if (slot.hash == h && edges_detail::SameEdgeEnds(m->edges[slot.entry - 1]->id, id)) ++count;
  }
  return count;
}

void Compiler::DeleteEdgesForReferences(Map* m, const RefList<FieldReference>& refs,
                                        const FieldOrder* limit) {
  if (ParentEdge(m) != nullptr) return;
  for (const FieldReference& r : refs) {
    if (r.context == nullptr || r.context->edge == nullptr) continue;
    if (limit != nullptr && limit->Before(r.order)) continue;
    for (Map* cur = m; cur != nullptr; cur = ParentMap(cur)) {
      for (size_t i = cur->edges.size(); i-- > 0;) {
        Edge* e = cur->edges[i];
        bool hit = false;
        for (const EdgeReference& er : e->references) hit = hit || er.context == r.context;
        // Kept edges are changed in place: a board holding its base's
        // edge gets its own first.
        if (hit && limit != nullptr && RecreatedAfter(OwnEdgeAt(cur, i), *limit)) continue;
        if (hit) {
          Touch(cur);
          cur->edges.erase(cur->edges.begin() + static_cast<ptrdiff_t>(i));
          Dirty(cur);
          Bump(cur);
        }
      }
      if (IsBoard(cur)) break;
    }
  }
}

Compiler::EdgeIDs Compiler::NewEdgeIDs(const velaast::Key& k) {
  EdgeIDs out;
  for (const auto& e : k.edges) {
    EdgeID id;
    id.src_path = KeepKeyPath(*e->src);
    id.src_arrow = e->src_arrow == "<";
    id.dst_path = KeepKeyPath(*e->dst);
    id.dst_arrow = e->dst_arrow == ">";
    if (k.edge_index != nullptr) {
      if (k.edge_index->integer != nullptr) id.index = *k.edge_index->integer;
      id.glob = k.edge_index->glob;
    }
    out.push_back(std::move(id));
  }
  return out;
}

void Compiler::CompileEdges(Map* m, const RefContext* ctx) {
  ++edge_statements_;
  CompileEdgesShared(m, ctx);
  --edge_statements_;
}

void Compiler::CompileEdgesShared(Map* m, const RefContext* ctx) {
  const velaast::Key& k = *ctx->key;
  // A statement the parser could not read whole (an end left out) has
  // been reported there; it makes no edge.
  for (const auto& e : k.edges) {
    if (e == nullptr || !CompletePath(e->src) || !CompletePath(e->dst)) return;
  }
  if ((k.key != nullptr && !CompletePath(k.key)) ||
      (k.edge_key != nullptr && !CompletePath(k.edge_key))) {
    return;
  }
  boost::container::small_vector<Map*, 2> targets;
  if (k.key != nullptr && !k.key->path.empty()) {
    ReachedFields prefix;
    if (auto err = EnsureField(m, k.key, ctx, true, prefix)) {
      errors_->errors.push_back(*err);
      return;
    }
    for (Field* p : prefix) {
      if (p->composite != nullptr && p->composite->kind == NodeKind::kArray) {
        Add(*k.key, "cannot index into array");
        return;
      }
      if (p->map() == nullptr) OpenFieldMap(p);
      if (Stopped()) return;
      targets.push_back(p->map());
    }
  } else {
    targets.push_back(m);
  }
  bool is_null = IsNullBox(k.primary, k.value);
  EdgeIDs ids = NewEdgeIDs(k);
  for (Map* sm : targets) {
    for (size_t j = 0; j < ids.size() && !Stopped(); ++j) {
      // Each edge and target has a context naming them; the statement's
      // own names its first edge in its map already (CompileKeyIn).
      const RefContext* ctx2 = ctx;
      if (ctx->edge != k.edges[j] || ctx->scope_map != sm) {
        RefContext* own = arena_.Make<RefContext>(*ctx);
        own->NameEdge(arena_, j);
        own->scope_map = sm;
        ctx2 = own;
      }
      const EdgeID& id = ids[j];
      if (id.index.has_value() || id.glob || is_null) {
        std::vector<Edge*> found = FindEdges(sm, id, ctx2);
        // A null for an edge, or for a key of an edge that the statement
        // does not reach now, acts on what spreads before it bring.
        if (is_null && spread_count_ > 0 && (k.edge_key == nullptr || id.glob || found.empty())) {
          RecordSpreadEdgeDeletion(sm, id, k, ctx->order);
        }
        if (found.empty()) {
          if (!is_null) Add(*k.edges[j], "indexed edge does not exist");
          continue;
        }
        for (Edge* e : found) {
          if (Stopped()) return;
          ApplyEdgeStatement(e, ctx2, k, false);
        }
        continue;
      }
      CreatedEdges created;
      if (auto err = CreateEdge(sm, id, ctx2, created)) {
        errors_->errors.push_back(*err);
        continue;
      }
      for (Edge* e : created) ApplyEdgeValue(e, ctx2, k);
    }
  }
}

void Compiler::ResumeEndpoints(Edge* e) {
  Map* m = ParentMap(e);
  UnshareFieldsOf(m);
  for (const auto* path : {&e->id.src_path, &e->id.dst_path}) {
    std::vector<NodePtr> p = path->Counted();
    for (Field* f = m->GetField(p); f != nullptr && !IsBoard(f); f = ParentField(f)) {
      f->suspended = false;
    }
  }
}

void Compiler::ApplyEdgeValue(Edge* e, const RefContext* ctx, const velaast::Key& k) {
  if (Stopped()) return;
  if (k.edge_key != nullptr) {
    if (e->map == nullptr) {
      e->map = arena_.New<Map>();
      e->map->parent = e;
    }
    ReachedFields fields;
    if (auto err = EnsureField(e->map, k.edge_key, ctx, true, fields)) {
      errors_->errors.push_back(*err);
      return;
    }
    for (Field* f : fields) CompileFieldValue(f, ctx, k);
    return;
  }
  if (auto p = k.primary.Unbox(); p != nullptr && p->kind() != velaast::Kind::kSuspension) {
    if (KeepsValueAgainstGlob(e->primary)) return;
    SetEdgePrimary(e, p);
  }
  const NodePtr& v = k.value.Unbox();
  if (v == nullptr) return;
  if (v->kind() == velaast::Kind::kArray) {
    Add(*v, "edges cannot be assigned arrays");
  } else if (v->kind() == velaast::Kind::kMap) {
    if (e->map == nullptr) {
      e->map = arena_.New<Map>();
      e->map->parent = e;
    }
    auto vm = velaast::PtrCast<velaast::Map>(v);
    CompileMap(e->map, *vm, vm, ctx->scope_ast);
  } else if (velaast::IsScalarKind(v->kind()) && v->kind() != velaast::Kind::kSuspension) {
    SetEdgePrimary(e, v);
  }
}

void Compiler::SetEdgePrimary(Edge* e, const NodePtr& value) {
  auto* s = arena_.New<Scalar>();
  s->order = NextOrder();
  s->parent = e;
  s->SetValue(arena_.Keep(value));
  e->primary = s;
}

std::vector<Edge*> Compiler::FindEdges(Map* m, const EdgeID& id, const RefContext* ctx) {
  std::vector<Edge*> out;
  edges_detail::ResolvedEdgeID r = edges_detail::ResolveEdge(arena_, id, m);
  if (!r.err.empty()) return out;
  Map* at = r.map;
  if (!r.common.empty()) {
    UnshareFieldsOf(at);
    Field* f = at->GetField(r.common);
    if (f == nullptr || f->map() == nullptr) return out;
    at = f->map();
  }
  for (size_t i = 0; i < at->edges.size(); ++i) {
    if (at->edges[i]->id.Match(r.id)) out.push_back(OwnEdgeAt(at, i));
  }
  (void)ctx;
  return out;
}

std::optional<velaast::Error> Compiler::CheckEdgeKeyword(const velaast::KeyPath& kp,
                                                         const SyntaxPath& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    std::string_view kw = KeywordOf(*path[i]);
    if (kw.empty()) continue;
    if (velaast::kSimpleReservedKeywords.count(kw) != 0 || kw == "style") {
      int64_t pos = static_cast<int64_t>(i) + static_cast<int64_t>(kp.path.size()) -
                    static_cast<int64_t>(path.size());
      if (pos < 0) return velaparser::Errorf(kp, "reserved keywords are prohibited in edges");
      return velaparser::Errorf(*kp.path[static_cast<size_t>(pos)].Unbox(),
                                "reserved keywords are prohibited in edges");
    }
  }
  return std::nullopt;
}

std::optional<velaast::Error> Compiler::CreateEdge(Map* m, const EdgeID& id, const RefContext* ctx,
                                                   CreatedEdges& out) {
  const velaast::Edge& se = *ctx->edge;
  if (ParentEdge(m) != nullptr) return velaparser::Errorf(se, "cannot create edge inside edge");
  edges_detail::ResolvedEdgeID r = edges_detail::ResolveEdge(arena_, id, m);
  if (!r.err.empty()) return velaparser::Errorf(se, "%s", r.err);
  if (!r.common.empty()) {
    auto kp = velaast::MakeNode<velaast::KeyPath>();
    for (const NodePtr& c : r.common) kp->path.push_back(velaast::StringBox(c));
    ReachedFields scope_fields;
    if (auto err = EnsureField(r.map, kp, nullptr, true, scope_fields)) return err;
    for (Field* f : scope_fields) {
      if (Stopped()) return std::nullopt;
      if (f->composite != nullptr && f->composite->kind == NodeKind::kArray) {
        return velaparser::Errorf(*se.src, "cannot index into array");
      }
      if (f->map() == nullptr) OpenFieldMap(f);
      if (Stopped()) return std::nullopt;
      auto err = CreateEdge(f->map(), r.id, ctx, out);
      // A field made only to hold the edge (its statement did not name
      // it, or failed before it could): the substitution pass drops it
      // first when nothing else refers to it or fills it.
      if (f->references.empty()) unreferenced_fields_ = true;
      if (err) return err;
    }
    return std::nullopt;
  }
  if (auto err = CheckEdgeKeyword(*se.src, r.id.src_path)) return err;
  if (auto err = CheckEdgeKeyword(*se.dst, r.id.dst_path)) return err;
  ReachedFields srcs;
  ReachedFields dsts;
  if (auto err = EnsureField(ctx->scope_map, se.src, ctx, true, srcs)) return err;
  if (auto err = EnsureField(ctx->scope_map, se.dst, ctx, true, dsts)) return err;
  for (Field* sf : srcs) {
    for (Field* df : dsts) {
      if (Stopped()) return std::nullopt;
      if (IsBoard(sf)) return velaparser::Errorf(*se.src, "cannot create edges between boards");
      if (IsBoard(df)) return velaparser::Errorf(*se.dst, "cannot create edges between boards");
      if (ParentBoard(sf) != ParentBoard(df)) {
        return velaparser::Errorf(se, "cannot create edges between boards");
      }
      out.push_back(NumberAndAppendEdge(r.map, sf, df, r.id, ctx));
    }
  }
  return std::nullopt;
}

Edge* Compiler::NumberAndAppendEdge(Map* at, Field* sf, Field* df, EdgeID nid,
                                    const RefContext* ctx) {
  nid.src_path = RelFieldPath(arena_, at, sf);
  nid.dst_path = RelFieldPath(arena_, at, df);
  nid.index.reset();
  nid.glob = false;
  // An edge of the same ends, either way round, matches `nid`.
  uint64_t src = edges_detail::RelFieldEndHash(at, sf, nid.src_path, nid.src_arrow);
  uint64_t dst = edges_detail::RelFieldEndHash(at, df, nid.dst_path, nid.dst_arrow);
  uint32_t h = edges_detail::EdgeEndsHash(src, dst);
  int64_t count = CountEdgesBetween(at, nid, h);
  EdgeID reversed = nid;
  std::swap(reversed.src_path, reversed.dst_path);
  std::swap(reversed.src_arrow, reversed.dst_arrow);
  // Ends of different hashes differ (most do), without a read of their names.
  if (src != dst || !edges_detail::SameEdgeEnds(reversed, nid)) {
    count += CountEdgesBetween(at, reversed, edges_detail::EdgeEndsHash(dst, src));
  }
  nid.index = count;
  auto* e = arena_.New<Edge>();
  e->id = std::move(nid);
  e->ends_hash = h;
  e->ends_hashed = true;
  EdgeReference& ref = e->references.emplace_back(arena_);
  ref.order = ctx->order;
  ref.context = ctx;
  ref.due_to_glob = !applying_.empty();
  ref.due_to_lazy_glob = lazy_;
  AppendEdge(at, e);
  if (glob_count_ > 0) LazyApplyToEdge(e);
  return e;
}

void Compiler::ApplyEdgeStatement(Edge* e, const RefContext* ctx, const velaast::Key& k,
                                  bool due_to_glob) {
  if (IsNullBox(k.primary, k.value) && k.edge_key == nullptr) {
    Map* parent = ParentMap(e);
    auto it = std::find(parent->edges.begin(), parent->edges.end(), e);
    if (it != parent->edges.end()) {
      Dirty(parent);
      parent->edges.erase(it);
      Bump(parent);
    }
    return;
  }
  EdgeReference& ref = e->references.emplace_back(arena_);
  ref.order = ctx->order;
  ref.context = ctx;
  ref.due_to_glob = due_to_glob;
  ref.due_to_lazy_glob = due_to_glob && lazy_;
  if (k.edge_key == nullptr) {
    if (auto s = SuspensionOf(k)) {
      e->suspended = s->value;
      if (s->value) shared_->suspensions = true;
      if (!s->value) ResumeEndpoints(e);
      return;
    }
  }
  ApplyEdgeValue(e, ctx, k);
}

void Compiler::RecordSpreadEdgeDeletion(Map* m, const EdgeID& id, const velaast::Key& k,
                                        const FieldOrder& at) {
  edges_detail::ResolvedEdgeID r = edges_detail::ResolveEdge(arena_, id, m);
  if (!r.err.empty()) return;
  // The parts both ends share lead to the map that holds the edge: as far
  // as those fields exist, the deletion is recorded there.
  size_t shared = 0;
  while (shared < r.common.size()) {
    Field* f = Lookup(r.map, *r.common[shared]);
    if (f == nullptr || f->map() == nullptr) break;
    r.map = f->map();
    ++shared;
  }
  std::vector<SpreadStep> path;
  for (size_t i = shared; i < r.common.size(); ++i) path.push_back({r.common[i], std::nullopt});
  path.push_back({nullptr, r.id});
  if (k.edge_key != nullptr) {
    for (const auto& part : k.edge_key->path) path.push_back({part.Unbox(), std::nullopt});
  }
  RecordSpreadDeletion(r.map, std::move(path), at);
}

}  // namespace vela::velair::internal
