#include "morvex/pkg/graph/store.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "base/text/text_hash.h"
#include "morvex/pkg/graph/internal/edge_table.h"
#include "morvex/pkg/graph/internal/vertex_index.h"
#include "morvex/pkg/graph/internal/world.h"

namespace morvex::graph {
namespace store_detail {

using internal::Components;
using internal::EdgeKey;
using internal::EdgeTable;
using internal::Entity;
using internal::VertexIndex;
using internal::World;
using types::EdgeData;

// The component of a vertex entity: its record as the vertex's id gives it
// back. The id is kept once, in the vertex index: the machine id is its
// first `mach_size` bytes and a state or tag name what follows the
// separator. A state vertex that also names a tag (its id leaves the tag
// out) keeps its whole record beside, as a `types::Vertex` component.
struct VertexRecord {
  enum Kind : uint8_t { kMachine, kState, kTag, kWhole };
  uint32_t mach_size = 0;
  Kind kind = kMachine;
};

VertexRecord RecordOf(const types::Vertex& v) {
  VertexRecord::Kind kind = !v.StateName.empty()
                                ? (v.TagName.empty() ? VertexRecord::kState : VertexRecord::kWhole)
                            : !v.TagName.empty() ? VertexRecord::kTag
                                                 : VertexRecord::kMachine;
  return {static_cast<uint32_t>(v.MachId.size()), kind};
}

// Components of edge and pipe entities. Ends are vertex entity ids: an
// edge never outlives its vertices, so they stay valid while it exists. A
// pipe entity holds its ends as an `EdgeBase`; an edge entity's ends are its
// entry in the edge table, found by the entity's id, so they are kept once.
struct EdgeBase {
  uint32_t source = 0;
  uint32_t target = 0;
};
struct EdgeMachHas {
  types::MachineHas has;
};
struct EdgeMachPipe {
  types::MachPipeTo pipe;
};
struct EdgeMachHasTag {};
struct EdgeMachChildOf {};
struct EdgeMachConnectedTo {};
struct EdgeStateRequire {};
struct EdgeStateAdd {};
struct EdgeStateRemove {};
struct EdgeStateAfter {};

// The pairs a batch has made edges for among those with a new end: an
// open-addressing table kept from batch to batch, whose slots a stamp
// marks as the current batch's, so a batch neither allocates nor clears.
class BatchPairs {
 public:
  // Starts a batch of at most `count` pairs.
  void Begin(size_t count) {
    size_t size = std::bit_ceil(std::max<size_t>(16, 2 * count));
    if (slots_.size() < size) slots_.resize(size);
    if (++stamp_ == 0) {  // the stamps wrapped: no slot may look current
      for (Slot& slot : slots_) slot.stamp = 0;
      stamp_ = 1;
    }
    shift_ = 64 - std::countr_zero(size);
  }

  // The place recorded for the pair, or `place` recorded for it (true).
  std::pair<uint32_t, bool> FindOrAdd(uint64_t pair, uint32_t place) {
    size_t mask = (size_t{1} << (64 - shift_)) - 1;
    for (size_t at = (pair * 0x9E3779B97F4A7C15ull) >> shift_;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.stamp != stamp_) {
        slot = {pair, place, stamp_};
        return {place, true};
      }
      if (slot.pair == pair) return {slot.place, false};
    }
  }

 private:
  struct Slot {
    uint64_t pair = 0;
    uint32_t place = 0;
    uint32_t stamp = 0;  // the batch that wrote it
  };
  std::vector<Slot> slots_;
  uint32_t stamp_ = 0;
  int shift_ = 60;
};

struct EdgeKeyHash {
  size_t operator()(const EdgeKey& key) const { return std::hash<uint64_t>()(key.Packed()); }
};

// The accessor of one kind's component.
template <typename T>
struct EdgeComp {
  Components<T>* m = nullptr;

  const T* get(Entity e) const { return m->Get(e); }
  void set(Entity e, std::optional<T> value) {
    if (!value) return clear(e);
    if constexpr (std::is_empty_v<T>) {
      if (m->Has(e)) return;  // a marker stays as it is
    }
    m->Set(e, std::move(*value));
  }
  void clear(Entity e) { m->Remove(e); }
};

}  // namespace store_detail

using namespace store_detail;

struct Store::Impl {
  World world;
  Components<VertexRecord>& vm = world.Register<VertexRecord>();
  Components<types::Vertex>& whole = world.Register<types::Vertex>();  // kWhole records
  Components<EdgeBase>& em = world.Register<EdgeBase>();               // pipe entities
  EdgeComp<EdgeMachHas> has{&world.Register<EdgeMachHas>()};
  EdgeComp<EdgeMachHasTag> has_tag{&world.Register<EdgeMachHasTag>()};
  EdgeComp<EdgeMachChildOf> child_of{&world.Register<EdgeMachChildOf>()};
  EdgeComp<EdgeMachConnectedTo> conn_to{&world.Register<EdgeMachConnectedTo>()};
  EdgeComp<EdgeMachPipe> pipe{&world.Register<EdgeMachPipe>()};
  EdgeComp<EdgeStateRequire> require{&world.Register<EdgeStateRequire>()};
  EdgeComp<EdgeStateAdd> add{&world.Register<EdgeStateAdd>()};
  EdgeComp<EdgeStateRemove> remove{&world.Register<EdgeStateRemove>()};
  EdgeComp<EdgeStateAfter> after{&world.Register<EdgeStateAfter>()};

  VertexIndex verts;
  EdgeTable edges;
  BatchPairs batch_pairs;  // writers only
  std::unordered_map<EdgeKey, std::vector<Entity>, EdgeKeyHash> pipes;

  // Undirected neighbours by vertex entity id, one entry per edge end in
  // the edge index's order, for path searches without string lookups:
  // the neighbours of id i are ids[begin[i]] to ids[begin[i + 1]]. The
  // first search after a change of the edges builds them (under
  // `adjacency_mu`, as searches share the store's lock); every change of
  // the edges drops them, under the store's exclusive lock.
  struct Adjacency {
    std::vector<uint32_t> begin;
    std::vector<uint32_t> ids;
  };
  mutable std::mutex adjacency_mu;
  mutable std::unique_ptr<Adjacency> adjacency;

  const Adjacency& Neighbours() const {
    std::lock_guard lock(adjacency_mu);
    if (!adjacency) adjacency = BuildAdjacency();
    return *adjacency;
  }

  std::unique_ptr<Adjacency> BuildAdjacency() const {
    auto out = std::make_unique<Adjacency>();
    size_t ids = world.IdLimit();
    out->begin.assign(ids + 1, 0);
    for (const auto& [key, e] : edges.Entries()) {
      ++out->begin[key.source + 1];
      ++out->begin[key.target + 1];
    }
    for (size_t i = 1; i <= ids; ++i) out->begin[i] += out->begin[i - 1];
    out->ids.resize(out->begin[ids]);
    std::vector<uint32_t> next(out->begin.begin(), out->begin.end() - 1);
    for (const auto& [key, e] : edges.Entries()) {
      out->ids[next[key.source]++] = key.target;
      out->ids[next[key.target]++] = key.source;
    }
    return out;
  }

  const Entity* FindVertex(std::string_view id) const {
    const VertexIndex::Entry* entry = verts.Find(id);
    return entry ? &entry->entity : nullptr;
  }

  // The pair of two stored vertices; none when one is missing.
  std::optional<EdgeKey> KeyOf(std::string_view source, std::string_view target) const {
    const Entity* s = FindVertex(source);
    const Entity* t = FindVertex(target);
    if (!s || !t) return std::nullopt;
    return EdgeKey{s->id, t->id};
  }

  const std::string& Name(uint32_t id) const { return verts.NameOf(id); }

  // Gives a vertex entity its record.
  void AddRecord(Entity e, const types::Vertex& vertex) {
    VertexRecord record = RecordOf(vertex);
    vm.AddNew(e, record);
    if (record.kind == VertexRecord::kWhole) whole.AddNew(e, vertex);
  }

  // The record of a vertex entity with its id.
  types::Vertex VertexOf(Entity e, const VertexRecord& record) const {
    if (record.kind == VertexRecord::kWhole) return *whole.Get(e);
    std::string_view id = Name(e.id);
    types::Vertex v;
    v.MachId = id.substr(0, record.mach_size);
    std::string_view name = id.substr(std::min<size_t>(id.size(), record.mach_size + 1));
    if (record.kind == VertexRecord::kState) v.StateName = name;
    if (record.kind == VertexRecord::kTag) v.TagName = name;
    return v;
  }

  bool AddVertexUnlocked(const types::Vertex& vertex) {
    std::string id = vertex.Hash();
    return EnsureVertex(vertex, id, VertexIndex::Hash(id)).second;
  }

  // The entity id of the vertex of `id` (whose hash is `hash`): the stored
  // one, or a new vertex (true).
  std::pair<uint32_t, bool> EnsureVertex(const types::Vertex& vertex, std::string_view id,
                                         uint64_t hash) {
    auto [entry, added] = verts.FindOrAdd(id, hash, [&] {
      Entity e = world.Create();
      AddRecord(e, vertex);
      return e;
    });
    return {entry->entity.id, added};
  }

  // Enters a new vertex entity in the index.
  void Named(std::string_view id, Entity e) {
    verts.FindOrAdd(id, VertexIndex::Hash(id), [&] { return e; });
  }

  base::Result<types::Vertex> VertexUnlocked(std::string_view id) const {
    const Entity* e = FindVertex(id);
    if (!e) return base::Errorf("%w: %s", ErrVertexNotFound, base::Quote(id));
    return VertexOf(*e, *vm.Get(*e));
  }

  std::vector<types::Vertex> VerticesUnlocked() const {
    std::vector<types::Vertex> out;
    out.reserve(vm.Size());
    vm.Each([&](Entity e, const VertexRecord& r) { out.push_back(VertexOf(e, r)); });
    return out;
  }

  Entity EnsureEdge(const EdgeKey& key) {
    auto [entry, added] = edges.FindOrAdd(key, [&] { return world.Create(); });
    if (added) adjacency.reset();
    return entry->entity;
  }

  void RemovePipes(const EdgeKey& key) {
    auto it = pipes.find(key);
    if (it == pipes.end()) return;
    for (Entity p : it->second) world.Destroy(p);
    pipes.erase(it);
  }

  // Removes the edge entity with its pipes and index entries.
  void EraseEdge(EdgeTable::Entry entry) {
    world.Destroy(entry.entity);
    edges.Erase(entry.key);
    RemovePipes(entry.key);
    adjacency.reset();
  }

  template <typename Pred>
  void RemoveEdgesIf(Pred pred) {
    // From the end: a removal moves the last entry, already visited, into
    // the gap.
    for (size_t i = edges.Size(); i-- > 0;) {
      EdgeTable::Entry entry = edges.Entries()[i];
      if (pred(entry.key)) EraseEdge(entry);
    }
  }

  base::Result<void> AddEdgeUnlocked(std::string_view source, std::string_view target,
                                     const EdgeData* data) {
    const Entity* s = FindVertex(source);
    if (!s) return base::Errorf("%w: %s", ErrVertexNotFound, base::Quote(source));
    const Entity* t = FindVertex(target);
    if (!t) return base::Errorf("%w: %s", ErrVertexNotFound, base::Quote(target));
    EdgeKey key{s->id, t->id};
    Entity e = EnsureEdge(key);
    MergeEdgeData(e, key, data);
    return {};
  }

  void AddPipeUnlocked(const EdgeKey& key, const types::MachPipeTo& pipe_to) {
    std::vector<Entity>& list = pipes[key];
    for (Entity p : list) {
      if (pipe.get(p)->pipe == pipe_to) return;
    }
    Entity p = em.NewEntity(EdgeBase{key.source, key.target});
    pipe.set(p, EdgeMachPipe{pipe_to});
    list.push_back(p);
  }

  // MergeEdgeData for an edge entity made by this batch, which has no kind
  // yet: each kind the data names once (a relation may be listed twice) is
  // given without a test for a present one.
  void MergeNewEdgeData(Entity e, const EdgeKey& key, const EdgeData* data) {
    if (!data) return;
    if (data->MachHas) has.m->AddNew(e, EdgeMachHas{*data->MachHas});
    if (data->MachConnectedTo) conn_to.m->AddNew(e, {});
    if (data->MachChildOf) child_of.m->AddNew(e, {});
    if (data->MachHasTag) has_tag.m->AddNew(e, {});
    for (const types::MachPipeTo& p : data->MachPipesTo) AddPipeUnlocked(key, p);
    unsigned relations = 0;
    for (const types::StateRelation& rel : data->StateRelation) {
      if (rel.RelType < types::kRelAfter || rel.RelType > types::kRelRemove) continue;
      unsigned bit = 1u << rel.RelType;
      if (relations & bit) continue;
      relations |= bit;
      switch (rel.RelType) {
        case types::kRelAfter:
          after.m->AddNew(e, {});
          break;
        case types::kRelAdd:
          add.m->AddNew(e, {});
          break;
        case types::kRelRequire:
          require.m->AddNew(e, {});
          break;
        case types::kRelRemove:
          remove.m->AddNew(e, {});
          break;
        default:
          break;
      }
    }
  }

  void MergeEdgeData(Entity e, const EdgeKey& key, const EdgeData* data) {
    if (!data) return;
    if (data->MachHas) has.set(e, EdgeMachHas{*data->MachHas});
    if (data->MachConnectedTo) conn_to.set(e, EdgeMachConnectedTo{});
    if (data->MachChildOf) child_of.set(e, EdgeMachChildOf{});
    if (data->MachHasTag) has_tag.set(e, EdgeMachHasTag{});
    for (const types::MachPipeTo& p : data->MachPipesTo) AddPipeUnlocked(key, p);
    for (const types::StateRelation& rel : data->StateRelation) {
      switch (rel.RelType) {
        case types::kRelAfter:
          after.set(e, EdgeStateAfter{});
          break;
        case types::kRelAdd:
          add.set(e, EdgeStateAdd{});
          break;
        case types::kRelRequire:
          require.set(e, EdgeStateRequire{});
          break;
        case types::kRelRemove:
          remove.set(e, EdgeStateRemove{});
          break;
        default:
          break;
      }
    }
  }

  void ClearEdgeData(Entity e) {
    has.clear(e);
    conn_to.clear(e);
    child_of.clear(e);
    has_tag.clear(e);
    require.clear(e);
    add.clear(e);
    remove.clear(e);
    after.clear(e);
  }

  EdgeData EdgeDataOf(Entity e, const EdgeKey& key) const {
    EdgeData data;
    if (const EdgeMachHas* h = has.get(e)) data.MachHas = h->has;
    data.MachConnectedTo = conn_to.get(e) != nullptr;
    data.MachChildOf = child_of.get(e) != nullptr;
    data.MachHasTag = has_tag.get(e) != nullptr;
    if (auto it = pipes.find(key); it != pipes.end()) {
      data.MachPipesTo.reserve(it->second.size());
      for (Entity p : it->second) data.MachPipesTo.push_back(pipe.get(p)->pipe);
    }
    if (require.get(e)) data.StateRelation.push_back({types::kRelRequire});
    if (add.get(e)) data.StateRelation.push_back({types::kRelAdd});
    if (remove.get(e)) data.StateRelation.push_back({types::kRelRemove});
    if (after.get(e)) data.StateRelation.push_back({types::kRelAfter});
    return data;
  }

  types::Edge MakeEdge(Entity e, const EdgeKey& key) const {
    return types::Edge{Name(key.source), Name(key.target), {EdgeDataOf(e, key)}};
  }

  PlacedSnapshot PlacedUnlocked() const {
    PlacedSnapshot out;
    out.vertices.reserve(vm.Size());
    out.id_ends.reserve(vm.Size());
    std::vector<uint32_t> place_of;  // by vertex entity id
    vm.Each([&](Entity e, const VertexRecord& r) {
      if (place_of.size() <= e.id) place_of.resize(std::max<size_t>(e.id + 1, 2 * place_of.size()));
      place_of[e.id] = static_cast<uint32_t>(out.vertices.size());
      out.vertices.push_back(VertexOf(e, r));
      out.ids += Name(e.id);
      out.id_ends.push_back(out.ids.size());
    });
    out.edges.reserve(edges.Size());
    for (const auto& [key, e] : edges.Entries()) {
      PlacedKinds& edge = out.edges.emplace_back();
      edge.source = place_of[key.source];
      edge.target = place_of[key.target];
      auto mark = [&](types::RelKind kind, bool carried) {
        if (carried) edge.kinds |= static_cast<uint16_t>(1u << static_cast<int>(kind));
      };
      if (const EdgeMachHas* h = has.get(e)) {
        mark(types::RelKind::kHas, true);
        edge.has = h->has;
      }
      mark(types::RelKind::kHasTag, has_tag.get(e) != nullptr);
      mark(types::RelKind::kChildOf, child_of.get(e) != nullptr);
      mark(types::RelKind::kConnectedTo, conn_to.get(e) != nullptr);
      mark(types::RelKind::kRequire, require.get(e) != nullptr);
      mark(types::RelKind::kAdd, add.get(e) != nullptr);
      mark(types::RelKind::kRemove, remove.get(e) != nullptr);
      mark(types::RelKind::kAfter, after.get(e) != nullptr);
    }
    return out;
  }

  std::vector<types::Edge> EdgesUnlocked() const {
    std::vector<types::Edge> out;
    out.reserve(edges.Size());
    for (const auto& [key, e] : edges.Entries()) out.push_back(MakeEdge(e, key));
    return out;
  }

  // The entity id of a source filter: none for any source, kNoVertex for
  // a source that is not stored (nothing matches).
  static constexpr uint32_t kNoVertex = UINT32_MAX;
  std::optional<uint32_t> SourceFilter(std::string_view source) const {
    if (source.empty()) return std::nullopt;
    const Entity* e = FindVertex(source);
    return e ? e->id : kNoVertex;
  }

  template <typename T>
  std::vector<types::Edge> KindEdges(const EdgeComp<T>& comp, std::string_view source) const {
    std::vector<types::Edge> out;
    std::optional<uint32_t> filter = SourceFilter(source);
    comp.m->Each([&](Entity e, const T&) {
      const EdgeKey& key = edges.OfEntity(e.id)->key;
      if (filter && key.source != *filter) return;
      out.push_back(MakeEdge(e, key));
    });
    return out;
  }

  std::vector<types::Edge> PipeEdgesUnlocked(std::string_view source) const {
    std::vector<types::Edge> out;
    std::optional<uint32_t> filter = SourceFilter(source);
    pipe.m->Each([&](Entity e, const EdgeMachPipe& p) {
      const EdgeBase* base = em.Get(e);
      if (filter && base->source != *filter) return;
      EdgeData data;
      data.MachPipesTo.push_back(p.pipe);
      out.push_back(types::Edge{Name(base->source), Name(base->target), {std::move(data)}});
    });
    return out;
  }

  void ResetUnlocked() {
    for (const auto& [key, e] : edges.Entries()) world.Destroy(e);
    for (const auto& [key, list] : pipes) {
      for (Entity p : list) world.Destroy(p);
    }
    edges.Clear();
    pipes.clear();
    for (const VertexIndex::Entry& entry : verts.Entries()) world.Destroy(entry.entity);
    verts.Clear();
    adjacency.reset();
  }
};

Store::Store() : impl_(std::make_unique<Impl>()) {}
Store::~Store() = default;

void Store::AddVertex(const types::Vertex& vertex) {
  std::unique_lock lock(mu_);
  impl_->AddVertexUnlocked(vertex);
}

base::Result<types::Vertex> Store::Vertex(std::string_view id) const {
  std::shared_lock lock(mu_);
  return impl_->VertexUnlocked(id);
}

std::vector<types::Vertex> Store::Vertices() const {
  std::shared_lock lock(mu_);
  return impl_->VerticesUnlocked();
}

StoreSnapshot Store::Snapshot() const {
  std::shared_lock lock(mu_);
  return {impl_->VerticesUnlocked(), impl_->EdgesUnlocked()};
}

PlacedSnapshot Store::Placed() const {
  std::shared_lock lock(mu_);
  return impl_->PlacedUnlocked();
}

size_t Store::VertexCount() const {
  std::shared_lock lock(mu_);
  return impl_->verts.Size();
}

size_t Store::EdgeCount() const {
  std::shared_lock lock(mu_);
  return impl_->edges.Size();
}

void Store::RemoveVertices(const std::unordered_set<std::string>& ids) {
  std::unique_lock lock(mu_);
  std::unordered_set<uint32_t> gone;
  for (const std::string& id : ids) {
    if (const Entity* e = impl_->FindVertex(id)) gone.insert(e->id);
  }
  if (gone.empty()) return;
  impl_->RemoveEdgesIf(
      [&](const EdgeKey& key) { return gone.contains(key.source) || gone.contains(key.target); });
  for (const std::string& id : ids) {
    const Entity* found = impl_->FindVertex(id);
    if (!found) continue;
    impl_->world.Destroy(*found);
    impl_->verts.Erase(id);
  }
}

void Store::Reset() {
  std::unique_lock lock(mu_);
  impl_->ResetUnlocked();
}

void Store::RemoveIncidentEdges(std::string_view id) {
  std::unique_lock lock(mu_);
  const Entity* e = impl_->FindVertex(id);
  if (!e) return;
  uint32_t vertex = e->id;
  impl_->RemoveEdgesIf(
      [&](const EdgeKey& key) { return key.source == vertex || key.target == vertex; });
}

base::Result<void> Store::AddEdge(std::string_view source, std::string_view target,
                                  const types::EdgeData* data) {
  std::unique_lock lock(mu_);
  return impl_->AddEdgeUnlocked(source, target, data);
}

base::Result<void> Store::UpdateEdge(std::string_view source, std::string_view target,
                                     const types::EdgeData* data) {
  std::unique_lock lock(mu_);
  std::optional<EdgeKey> key = impl_->KeyOf(source, target);
  const EdgeTable::Entry* entry = key ? impl_->edges.Find(*key) : nullptr;
  if (!entry) {
    return base::Errorf("%w: %s -> %s", ErrEdgeNotFound, base::Quote(source), base::Quote(target));
  }
  impl_->ClearEdgeData(entry->entity);
  impl_->RemovePipes(*key);
  impl_->MergeEdgeData(entry->entity, *key, data);
  return {};
}

void Store::RemoveEdge(std::string_view source, std::string_view target) {
  std::unique_lock lock(mu_);
  std::optional<EdgeKey> key = impl_->KeyOf(source, target);
  if (!key) return;
  if (const EdgeTable::Entry* entry = impl_->edges.Find(*key)) impl_->EraseEdge(*entry);
}

base::Result<types::Edge> Store::Edge(std::string_view source, std::string_view target) const {
  std::shared_lock lock(mu_);
  std::optional<EdgeKey> key = impl_->KeyOf(source, target);
  const EdgeTable::Entry* entry = key ? impl_->edges.Find(*key) : nullptr;
  if (!entry) {
    return base::Errorf("%w: %s -> %s", ErrEdgeNotFound, base::Quote(source), base::Quote(target));
  }
  return impl_->MakeEdge(entry->entity, *key);
}

std::vector<types::Edge> Store::Edges() const {
  std::shared_lock lock(mu_);
  return impl_->EdgesUnlocked();
}

std::vector<types::Edge> Store::EdgesOfKind(std::string_view kind, std::string_view source) const {
  std::optional<types::RelKind> parsed = types::ParseRelKind(kind);
  if (!parsed) return {};
  std::shared_lock lock(mu_);
  const Impl& s = *impl_;
  switch (*parsed) {
    case types::RelKind::kHas:
      return s.KindEdges(s.has, source);
    case types::RelKind::kHasTag:
      return s.KindEdges(s.has_tag, source);
    case types::RelKind::kChildOf:
      return s.KindEdges(s.child_of, source);
    case types::RelKind::kConnectedTo:
      return s.KindEdges(s.conn_to, source);
    case types::RelKind::kPipe:
      return s.PipeEdgesUnlocked(source);
    case types::RelKind::kRequire:
      return s.KindEdges(s.require, source);
    case types::RelKind::kAdd:
      return s.KindEdges(s.add, source);
    case types::RelKind::kRemove:
      return s.KindEdges(s.remove, source);
    case types::RelKind::kAfter:
      return s.KindEdges(s.after, source);
  }
  return {};
}

EdgeMap Store::AdjacencyMap() const {
  std::shared_lock lock(mu_);
  EdgeMap out;
  out.reserve(impl_->verts.Size());
  for (const VertexIndex::Entry& entry : impl_->verts.Entries()) out[entry.id];
  for (const auto& [key, e] : impl_->edges.Entries()) {
    out[impl_->Name(key.source)].insert_or_assign(impl_->Name(key.target), impl_->MakeEdge(e, key));
  }
  return out;
}

EdgeMap Store::PredecessorMap() const {
  std::shared_lock lock(mu_);
  EdgeMap out;
  out.reserve(impl_->verts.Size());
  for (const VertexIndex::Entry& entry : impl_->verts.Entries()) out[entry.id];
  for (const auto& [key, e] : impl_->edges.Entries()) {
    out[impl_->Name(key.target)].insert_or_assign(impl_->Name(key.source), impl_->MakeEdge(e, key));
  }
  return out;
}

base::Result<std::vector<std::string>> Store::ShortestPath(std::string_view from,
                                                           std::string_view to) const {
  std::shared_lock lock(mu_);
  const Impl& s = *impl_;
  const Entity* start = s.FindVertex(from);
  if (!start) return base::Errorf("%w: %s", ErrVertexNotFound, base::Quote(from));
  const Entity* goal = s.FindVertex(to);
  if (!goal) return base::Errorf("%w: %s", ErrVertexNotFound, base::Quote(to));

  // Breadth-first search over entity ids; kNone marks an unvisited vertex.
  constexpr uint32_t kNone = UINT32_MAX;
  // Vertices made since the lists were built have no edges yet and may lie
  // past them.
  const Impl::Adjacency& neighbours = s.Neighbours();
  const size_t listed = neighbours.begin.size() - 1;
  std::vector<uint32_t> predecessor(std::max<size_t>(listed, std::max(start->id, goal->id) + 1),
                                    kNone);
  std::vector<uint32_t> queue;
  queue.reserve(64);
  predecessor[start->id] = start->id;
  queue.push_back(start->id);
  for (size_t head = 0; head < queue.size(); ++head) {
    uint32_t current = queue[head];
    if (current == goal->id) break;
    if (current >= listed) continue;
    for (uint32_t i = neighbours.begin[current]; i < neighbours.begin[current + 1]; ++i) {
      uint32_t next = neighbours.ids[i];
      if (predecessor[next] != kNone) continue;
      predecessor[next] = current;
      queue.push_back(next);
    }
  }
  if (predecessor[goal->id] == kNone) {
    return base::Errorf("%w: %s -> %s", ErrPathNotFound, base::Quote(from), base::Quote(to));
  }

  // Walk back from the goal.
  std::vector<std::string> path;
  for (uint32_t at = goal->id;; at = predecessor[at]) {
    path.push_back(s.Name(at));
    if (at == start->id) break;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

base::Result<void> Store::AddBatch(std::span<const types::Vertex> vertices,
                                   std::span<const types::Edge> edges) {
  std::unique_lock lock(mu_);
  Impl& s = *impl_;
  // Select the new vertices: the first of equal ids wins.
  std::unordered_map<std::string, uint32_t, base::TextHash, std::equal_to<>> selected;
  std::vector<std::pair<const types::Vertex*, std::string>> order;
  for (const types::Vertex& vertex : vertices) {
    std::string id = vertex.Hash();
    if (s.verts.Find(id) || selected.contains(id)) continue;
    selected.emplace(id, static_cast<uint32_t>(order.size()));
    order.emplace_back(&vertex, std::move(id));
  }
  // Check every edge before writing anything, resolving its ends: a stored
  // vertex by entity id, a selected one by its place in `order`.
  struct End {
    bool stored;
    uint32_t index;
  };
  std::vector<std::pair<End, End>> ends;
  ends.reserve(edges.size());
  auto resolve = [&](const std::string& id) -> std::optional<End> {
    if (const Entity* e = s.FindVertex(id)) return End{true, e->id};
    if (auto it = selected.find(id); it != selected.end()) return End{false, it->second};
    return std::nullopt;
  };
  for (const types::Edge& edge : edges) {
    std::optional<End> source = resolve(edge.Source);
    if (!source) return base::Errorf("%w: %s", ErrVertexNotFound, base::Quote(edge.Source));
    std::optional<End> target = resolve(edge.Target);
    if (!target) return base::Errorf("%w: %s", ErrVertexNotFound, base::Quote(edge.Target));
    ends.emplace_back(*source, *target);
  }
  // Create the vertices in one go, then the edges in input order.
  std::vector<Entity> made;
  if (!order.empty()) {
    s.world.Reserve(order.size());
    s.vm.Reserve(order.size());
    made.reserve(order.size());
    for (const auto& [vertex, id] : order) {
      made.push_back(s.world.Create());
      s.AddRecord(made.back(), *vertex);
    }
    // Rehashing only when the table would grow past its load anyway.
    s.verts.Reserve(s.verts.Size() + made.size());
    for (size_t i = 0; i < made.size(); ++i) s.Named(order[i].second, made[i]);
  }
  auto id_of = [&](const End& end) { return end.stored ? end.index : made[end.index].id; };
  for (size_t i = 0; i < edges.size(); ++i) {
    EdgeKey key{id_of(ends[i].first), id_of(ends[i].second)};
    Entity e = s.EnsureEdge(key);
    s.MergeEdgeData(e, key, edges[i].Data());
  }
  return {};
}

base::Result<void> Store::AddPlacedBatch(std::span<const types::Vertex> vertices,
                                         std::span<const PlacedEdge> edges) {
  for (const PlacedEdge& edge : edges) {
    for (uint32_t place : {edge.source, edge.target}) {
      if (place >= vertices.size()) {
        return base::Errorf("%w: place %d of a batch of %d", ErrVertexNotFound, place,
                            vertices.size());
      }
    }
  }
  // The ids and their hashes before the lock.
  std::vector<std::string> names;
  std::vector<uint64_t> hashes;
  names.reserve(vertices.size());
  hashes.reserve(vertices.size());
  for (const types::Vertex& vertex : vertices) {
    names.push_back(vertex.Hash());
    hashes.push_back(VertexIndex::Hash(names.back()));
  }
  std::unique_lock lock(mu_);
  Impl& s = *impl_;
  // Room for everything the batch may make, then each vertex and edge in
  // one probe of its index; entities made here get their components with
  // no test for present ones.
  s.world.Reserve(vertices.size() + edges.size());
  s.verts.Reserve(s.verts.Size() + vertices.size());
  s.vm.Reserve(vertices.size());
  const size_t stored = s.vm.Size();
  std::vector<uint32_t> ids;   // vertex entity id by place
  std::vector<uint8_t> fresh;  // by place: 1 when this batch made the vertex
  ids.reserve(vertices.size());
  fresh.reserve(vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) {
    auto [entry, added] =
        s.verts.FindOrAdd(std::move(names[i]), hashes[i], [&] { return s.world.Create(); });
    if (added) s.AddRecord(entry->entity, vertices[i]);
    ids.push_back(entry->entity.id);
    fresh.push_back(added || s.vm.AddedAfter(entry->entity, stored));
  }
  // An edge with an end this batch made cannot be stored yet: it is looked
  // up only among the batch's own such edges, and appended.
  s.edges.Reserve(s.edges.Size() + edges.size());
  s.batch_pairs.Begin(edges.size());
  bool linked = false;
  for (const PlacedEdge& edge : edges) {
    EdgeKey key{ids[edge.source], ids[edge.target]};
    if (!fresh[edge.source] && !fresh[edge.target]) {
      auto [entry, added] = s.edges.FindOrAdd(key, [&] { return s.world.Create(); });
      if (!added) {
        s.MergeEdgeData(entry->entity, key, edge.data);
        continue;
      }
      s.MergeNewEdgeData(entry->entity, key, edge.data);
      linked = true;
      continue;
    }
    auto [place, added] =
        s.batch_pairs.FindOrAdd(key.Packed(), static_cast<uint32_t>(s.edges.Size()));
    if (!added) {
      s.MergeEdgeData(s.edges.Entries()[place].entity, key, edge.data);
      continue;
    }
    Entity e = s.world.Create();
    s.edges.Append(key, e);
    s.MergeNewEdgeData(e, key, edge.data);
    linked = true;
  }
  if (linked) s.adjacency.reset();
  return {};
}

std::unique_ptr<Store> Store::Clone() const {
  StoreSnapshot copy = Snapshot();
  auto clone = std::make_unique<Store>();
  MUST(clone->AddBatch(copy.vertices, copy.edges));
  return clone;
}

}  // namespace morvex::graph
