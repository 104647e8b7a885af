#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/clone.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_walks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/flat_table.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/internal/typedpool/pool.h"

namespace vela::layoutgraph {
namespace clone_detail {

template <typename... Args>
base::Error Fail(std::string_view format, const Args&... args) {
  return base::Error::New(base::Sprintf(format, args...));
}

label::Position NormalisedPosition(label::Position p) {
  return p >= 1 && p <= 36 ? p : label::kUnset;
}

bool IsSide(geo::Orientation o) {
  return o == geo::Orientation::kTop || o == geo::Orientation::kRight ||
         o == geo::Orientation::kBottom || o == geo::Orientation::kLeft;
}

// What one node ID stands for in a clone: the source record registered
// under it, its copy, and whether the node phase registered it (primary).
struct Registered {
  const Node* source = nullptr;
  Node* copy = nullptr;
  bool primary = false;
  uint32_t edges = 0;  // copied edges at the copy, counted before they are listed
};

// The tables are sized from the source's lists, at most from the limits
// the preflight holds the graph to.
size_t Expected(size_t listed, int64_t limit) {
  return std::min(listed, static_cast<size_t>(limit));
}

// How many places of the source's arena the by-place lists cover: as many
// as it has records, up to a bound from what the graph lists, so a small
// graph in a large arena does not clear a long list. Records past the
// list go to the tables.
size_t Places(size_t records, size_t listed) { return std::min(records, 4 * listed + 1024); }

// A table by non-zero ID. The IDs of one short range, the one the source's
// listed records span, sit in a plain list; the rest in a hash table. The
// zero ID is never found (callers never store it). A pointer into the
// list holds until the next Reset; into the table, until its next insert.
template <typename V>
class IDTable {
 public:
  // Lists the range of the records' IDs when it is at most 4 x their
  // count + 1,024 long.
  template <typename Record>
  void Reset(const std::vector<Record*>& records, size_t expected) {
    dense_.clear();
    int64_t low = 0;
    int64_t high = 0;
    bool any = false;
    for (const Record* r : records) {
      if (r == nullptr || r->id == 0) continue;
      low = any ? std::min(low, r->id) : r->id;
      high = any ? std::max(high, r->id) : r->id;
      any = true;
    }
    uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
    if (any && span < 4 * static_cast<uint64_t>(records.size()) + 1024) {
      low_ = low;
      dense_.assign(static_cast<size_t>(span) + 1, Slot{});
    } else {
      table_.reserve(expected);
    }
  }
  [[gnu::always_inline]] V* Find(int64_t id) {
    uint64_t k = static_cast<uint64_t>(id) - static_cast<uint64_t>(low_);
    if (k < dense_.size()) {
      Slot& slot = dense_[static_cast<size_t>(k)];
      return slot.present && id != 0 ? &slot.value : nullptr;
    }
    return table_.empty() ? nullptr : table_.Find(id);
  }
  bool Contains(int64_t id) { return Find(id) != nullptr; }
  // The entry under a non-zero ID, made from `value` when there is none;
  // true when it was made.
  std::pair<V*, bool> Insert(int64_t id, const V& value) {
    uint64_t k = static_cast<uint64_t>(id) - static_cast<uint64_t>(low_);
    if (k < dense_.size()) {
      Slot& slot = dense_[static_cast<size_t>(k)];
      if (slot.present) return {&slot.value, false};
      slot = Slot{value, true};
      return {&slot.value, true};
    }
    return table_.Insert(id, value);
  }

  size_t LargestEntries() const { return std::max(dense_.capacity(), table_.size()); }
  void clear() {
    dense_.clear();
    table_.clear();
  }

 private:
  struct Slot {
    V value{};
    bool present = false;
  };
  int64_t low_ = 0;
  std::vector<Slot> dense_;  // IDs low_ .. low_ + size - 1
  FlatTable<int64_t, V> table_;
};

// The registered nodes in registration order, found by ID and, faster, by
// their place among the source arena's nodes. A place names the first
// entry registered from it; a record of another arena at that place, or
// one past the list, is found by ID. Both ways find the same entry: a
// record is registered under its own ID.
class NodeRegister {
 public:
  void Reset(const std::vector<Node*>& listed, size_t places, size_t expected) {
    entries_.reserve(expected);
    by_id_.Reset(listed, expected);
    by_place_.assign(std::min<size_t>(places, Node::kNoArenaIndex), kNone);
  }
  // The entry under the record's ID.
  [[gnu::always_inline]] Registered* Find(const Node* s) {
    if (Registered* placed = FindPlaced(s)) return placed;
    return FindID(s->id);
  }
  Registered* FindID(int64_t id) {
    const uint32_t* i = by_id_.Find(id);
    return i == nullptr ? nullptr : &entries_[*i];
  }
  // The entry under the record's ID when the record's place holds it.
  [[gnu::always_inline]] Registered* FindPlaced(const Node* s) {
    if (s->arena_index < by_place_.size()) {
      uint32_t i = by_place_[s->arena_index];
      if (i != kNone && entries_[i].source == s) return &entries_[i];
    }
    return nullptr;
  }
  // Registers the record under its non-zero ID, with no copy yet, unless
  // the ID is taken: the entry under the ID, and whether it was made.
  // Entries may move: no entry pointer is held across an Insert.
  std::pair<Registered*, bool> Insert(const Node* s, bool primary) {
    uint32_t i = static_cast<uint32_t>(entries_.size());
    auto [slot, made] = by_id_.Insert(s->id, i);
    if (!made) return {&entries_[*slot], false};
    entries_.push_back(Registered{s, nullptr, primary});
    if (s->arena_index < by_place_.size() && by_place_[s->arena_index] == kNone) {
      by_place_[s->arena_index] = i;
    }
    return {&entries_[i], true};
  }
  size_t size() const { return entries_.size(); }
  Registered& operator[](size_t i) { return entries_[i]; }

  size_t LargestEntries() const {
    return std::max({entries_.capacity(), by_id_.LargestEntries(), by_place_.capacity()});
  }
  void Clear() {
    entries_.clear();
    by_id_.clear();
    by_place_.clear();
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  std::vector<Registered> entries_;
  IDTable<uint32_t> by_id_;
  std::vector<uint32_t> by_place_;
};

// The copies of the source's edge records, by their place among the source
// arena's edges when the place is free, else in a table.
class EdgeCopies {
 public:
  void Reset(size_t places, size_t expected) {
    table_.reserve(expected);
    by_place_.assign(places, Entry{});
  }
  [[gnu::always_inline]] Edge* Find(const Edge* e) const {
    if (e == nullptr) return nullptr;
    if (e->arena_index < by_place_.size() && by_place_[e->arena_index].source == e) {
      return by_place_[e->arena_index].copy;
    }
    if (table_.empty()) return nullptr;
    Edge* const* copied = table_.Find(e);
    return copied == nullptr ? nullptr : *copied;
  }
  // For a record not copied yet.
  void Add(const Edge* e, Edge* copy) {
    if (e->arena_index < by_place_.size() && by_place_[e->arena_index].source == nullptr) {
      by_place_[e->arena_index] = Entry{e, copy};
      return;
    }
    table_.Insert(e, copy);
  }

  size_t LargestEntries() const { return std::max(table_.size(), by_place_.capacity()); }
  void Clear() {
    table_.clear();
    by_place_.clear();
  }

 private:
  struct Entry {
    const Edge* source = nullptr;
    Edge* copy = nullptr;
  };
  FlatTable<const Edge*, Edge*> table_;
  std::vector<Entry> by_place_;
};

// The tables and lists of one clone, kept per thread between clones: a
// seed worker clones again and again, and its tables are then made once.
struct CloneScratch {
  NodeRegister registered;  // node ID -> registered record and copy
  std::vector<const Node*> primary;
  std::vector<const Node*> auxiliary;
  EdgeCopies edge_copy;
  IDTable<Edge*> edge_by_id;  // non-zero IDs only

  size_t LargestEntries() const {
    return std::max({registered.LargestEntries(), primary.capacity(), auxiliary.capacity(),
                     edge_copy.LargestEntries(), edge_by_id.LargestEntries()});
  }
  // Keeps no graph alive in the pool.
  void Clear() {
    registered.Clear();
    primary.clear();
    auxiliary.clear();
    edge_copy.Clear();
    edge_by_id.clear();
  }
};

typedpool::Pool<CloneScratch>& ClonePool() {
  static typedpool::Pool<CloneScratch> pool([] { return std::make_unique<CloneScratch>(); });
  return pool;
}

class Cloner {
 public:
  Cloner(const Graph& source, Graph& target, limits::WorkGuard& guard, CloneScratch& scratch)
      : src_(source),
        dst_(target),
        arena_(target.arena()),
        guard_(guard),
        by_id_(scratch.registered),
        primary_(scratch.primary),
        auxiliary_(scratch.auxiliary),
        edge_copy_(scratch.edge_copy),
        edge_by_id_(scratch.edge_by_id) {
    const Arena& places = source.arena();
    by_id_.Reset(source.nodes, Places(places.NodeCount(), source.nodes.size()),
                 Expected(source.nodes.size(), kMaxNodes));
    edge_copy_.Reset(Places(places.EdgeCount(), source.edges.size()),
                     Expected(source.edges.size(), kMaxEdges));
    edge_by_id_.Reset(source.edges, Expected(source.edges.size(), kMaxEdges));
  }

  base::Result<void> Run() {
    TRY(CopyNodes());
    TRY(CopyEdges());
    TRY(CopyContainers());
    TRY(CopyClusters());
    TRY(CopySequences());
    TRY(CopyHubs());
    TRY(CopyAbductions());
    TRY(CopyTrees());
    TRY(CopyNears());
    TRY(CopyHierarchies());
    TRY(CopyDirections());
    TRY(FillNodeList());
    dst_.cell_size = src_.cell_size;
    dst_.is_root_hierarchy = src_.is_root_hierarchy;
    dst_.RestoreRoutingCosts(src_.RoutingCosts());  // read under the source's lock
    return base::Ok();
  }

 private:
  // Records.
  Label* CopyLabel(const Label* l) {
    if (l == nullptr) return nullptr;
    Label* copy = arena_.NewLabel();
    copy->text = arena_.CopyText(l->text);
    copy->width = l->width;
    copy->height = l->height;
    copy->position = NormalisedPosition(l->position);
    return copy;
  }

  geo::PointRef CopyPoint(const geo::PointRef& p) {
    return p ? arena_.NewPoint(p->x, p->y) : nullptr;
  }

  Node* CopyNodeRecord(const Node& s) {
    Node* n = arena_.NewNode(s.id, s.box.width, s.box.height);
    n->vela_id = arena_.CopyText(s.vela_id);
    n->SetTopLeft(CopyPoint(s.box.top_left));
    n->fixed_top_left = CopyPoint(s.fixed_top_left);
    n->graph = &dst_;
    n->CopyRareFields(s);
    // A new node is a Square on its own box already.
    if (s.shape.kind() != n->shape.kind()) n->SetShape(s.ShapeType());
    if (s.IsTable()) n->SetNumColumns(s.NumColumns());
    n->force_hierarchy = s.force_hierarchy;
    n->label = CopyLabel(s.label);
    if (s.icon) {
      n->InitIcon();
      n->icon->position = NormalisedPosition(s.icon->position);
    }
    n->is_3d = s.is_3d;
    n->is_multiple = s.is_multiple;
    n->is_invisible = s.is_invisible;
    return n;
  }

  base::Result<void> AddPrimary(const Node* s) {
    if (s == nullptr) return Fail("cannot clone a nil node");
    if (s->id == 0) return Fail("cannot clone reserved node ID 0");
    // Registered first; a refusal after it ends the clone.
    auto [entry, made] = by_id_.Insert(s, true);
    if (!made) return Fail("cannot clone duplicate node ID %d", s->id);
    TRY(guard_.Step());
    entry->copy = CopyNodeRecord(*s);
    primary_.push_back(s);
    return base::Ok();
  }

  // The copy registered under a node's ID; the record itself was
  // registered under it, so this is the record's own copy.
  Node* CopyOf(const Node* s) { return by_id_.Find(s)->copy; }

  struct Auxiliary {
    Node* copy;
    bool fresh;
  };
  base::Result<Auxiliary> AddAuxiliary(const Node* s, std::string_view role) {
    if (s == nullptr) return Fail("cannot clone %s: nil node", role);
    if (s->id == 0) return Fail("cannot clone %s: reserved node ID 0", role);
    if (const Registered* placed = by_id_.FindPlaced(s)) return Auxiliary{placed->copy, false};
    auto [entry, made] = by_id_.Insert(s, false);
    if (!made) {
      if (entry->source != s) {
        return Fail("cannot clone %s: distinct node record reuses ID %d", role, s->id);
      }
      return Auxiliary{entry->copy, false};
    }
    entry->copy = CopyNodeRecord(*s);
    return Auxiliary{entry->copy, true};
  }

  base::Result<Node*> Resolve(const Node* s, std::string_view role) {
    if (Registered* quick = QuickEntry(s)) return quick->copy;
    Registered* known = TRY(ResolveEntry(s, role));
    return known == nullptr ? nullptr : known->copy;
  }
  // What ResolveEntry gives for a registered node when its step cannot
  // fail, charged the same; else null, with nothing charged (the caller
  // then takes ResolveEntry).
  [[gnu::always_inline]] Registered* QuickEntry(const Node* s) {
    if (s == nullptr || guard_.FastSteps() <= 0) return nullptr;
    Registered* known = by_id_.Find(s);
    if (known != nullptr) guard_.AddFastSteps(1);
    return known;
  }
  // The same, as the entry the node is registered under (none for no node).
  base::Result<Registered*> ResolveEntry(const Node* s, std::string_view role) {
    if (s == nullptr) return static_cast<Registered*>(nullptr);
    TRY(guard_.Step());
    Registered* known = by_id_.Find(s);
    if (known == nullptr) {
      return Fail("cannot clone %s: node %d is not included in the graph", role, s->id);
    }
    return known;
  }

  bool IsRegisteredRecord(const Node* s) {
    const Registered* known = by_id_.Find(s);
    return known != nullptr && known->source == s;
  }
  bool IsPrimary(int64_t id) {
    const Registered* known = by_id_.FindID(id);
    return known != nullptr && known->primary;
  }

  base::Result<Edge*> CopyEdge(const Edge& e) {
    // Both ends registered and two steps that cannot fail: what the two
    // resolutions below give, charged the same.
    Registered* from_entry = nullptr;
    Registered* to_entry = nullptr;
    if (e.from != nullptr && e.to != nullptr && guard_.FastSteps() >= 2) {
      from_entry = by_id_.Find(e.from);
      to_entry = by_id_.Find(e.to);
    }
    if (from_entry != nullptr && to_entry != nullptr) [[likely]] {
      guard_.AddFastSteps(2);
    } else {
      from_entry = TRY(ResolveEntry(e.from, "edge source"));
      to_entry = TRY(ResolveEntry(e.to, "edge target"));
    }
    if (from_entry == nullptr || to_entry == nullptr) {
      return Fail("cannot clone edge %d with a nil endpoint", e.id);
    }
    Node* from = from_entry->copy;
    Node* to = to_entry->copy;
    // Counted for the incident lists CopyEdges makes once all are copied.
    ++from_entry->edges;
    if (to != from) ++to_entry->edges;
    Edge* c = arena_.NewEdge();
    c->from = from;
    c->to = to;
    c->id = e.id;
    c->vela_id = arena_.CopyText(e.vela_id);
    c->reversed_for_layout = e.reversed_for_layout;
    c->keep_explicit = e.keep_explicit;
    c->source_arrowhead = e.source_arrowhead;  // a pointer, unless the name is its own
    c->target_arrowhead = e.target_arrowhead;
    c->source_arrowhead_label = CopyLabel(e.source_arrowhead_label);
    c->target_arrowhead_label = CopyLabel(e.target_arrowhead_label);
    c->label = CopyLabel(e.label);
    c->min_width = e.min_width;
    c->min_height = e.min_height;
    c->label_percentage = e.label_percentage;
    c->from_table_column_index = e.from_table_column_index;
    c->to_table_column_index = e.to_table_column_index;
    c->is_invisible = e.is_invisible;
    c->style = e.style;                  // shared until either side changes it
    c->points.reserve(e.points.size());  // capacity equal to length
    // A step a point; charged at once when none of them can fail.
    const int64_t points = static_cast<int64_t>(e.points.size());
    const bool fast = points <= guard_.FastSteps();
    if (fast) guard_.AddFastSteps(points);
    for (const geo::PointRef& p : e.points) {
      if (!fast) TRY(guard_.Step());
      c->points.push_back(CopyPoint(p));
    }
    return c;
  }

  // Phases.
  base::Result<void> CopyNodes() {
    for (const Node* n : src_.nodes) TRY(AddPrimary(n));
    if (src_.clusters->empty() && src_.sequences->empty()) return base::Ok();
    // Records seen so far: the listed nodes (all registered by now) and the
    // vessels and members met below.
    FlatTable<const Node*, bool> seen(Expected(src_.nodes.size(), kMaxNodes));
    for (const Node* n : src_.nodes) seen.Insert(n, true);
    bool seen_none = false;  // the table holds no null key
    auto first_sight = [&](const Node* n) {
      if (n != nullptr) return seen.Insert(n, true).second;
      return !std::exchange(seen_none, true);
    };
    auto members = [&](const Nodes& vessels, auto group_of) -> base::Result<void> {
      for (const Node* vessel : vessels) {
        first_sight(vessel);
        const auto* group = group_of(vessel);
        if (group == nullptr) continue;
        for (const Node* m : group->nodes) {
          if (first_sight(m)) TRY(AddPrimary(m));
        }
      }
      return base::Ok();
    };
    TRY(members(src_.ClusterOrder(),
                [&](const Node* v) { return src_.clusters->at(const_cast<Node*>(v)); }));
    return members(src_.SequenceOrder(),
                   [&](const Node* v) { return src_.sequences->at(const_cast<Node*>(v)); });
  }

  base::Result<void> CopyEdges() {
    dst_.edges.reserve(src_.edges.size());
    const size_t first = dst_.edges.size();
    for (const Edge* e : src_.edges) {
      TRY(guard_.Step());
      if (e == nullptr) return Fail("cannot clone a nil edge");
      if (edge_copy_.Find(e) != nullptr) {
        return Fail("cannot clone duplicate edge record %d", e->id);
      }
      // The ID's entry is made before the copy and filled after it; a
      // failed copy ends the clone.
      Edge** by_id = nullptr;
      if (e->id != 0) {
        auto [entry, made] = edge_by_id_.Insert(e->id, nullptr);
        if (!made) return Fail("cannot clone duplicate edge ID %d", e->id);
        by_id = entry;
      }
      Edge* c = TRY(CopyEdge(*e));
      edge_copy_.Add(e, c);
      if (by_id != nullptr) *by_id = c;
      dst_.edges.push_back(c);
    }
    // Each list is made once, with the capacity that listing its edges one
    // by one leaves (the dump shows it), and then filled in the same order.
    // Every node registered so far is a listed one or a group member.
    for (size_t i = 0; i < by_id_.size(); ++i) {
      const Registered& r = by_id_[i];
      if (r.edges != 0) r.copy->edges.reserve(std::bit_ceil(r.edges));
    }
    for (size_t i = first; i < dst_.edges.size(); ++i) {
      Edge* c = dst_.edges[i];
      c->from->edges.push_back(c);
      if (c->to != c->from) c->to->edges.push_back(c);
    }
    return base::Ok();
  }

  base::Result<void> CopyContainers() {
    dst_.containers = std::make_shared<ContainerMap>();
    if (src_.containers->empty()) return base::Ok();
    dst_.containers->reserve(src_.containers->size());
    Nodes order = TRY(ContainerRDFSOrderContext(src_, nullptr, &guard_));
    order.push_back(nullptr);
    if (order.size() != src_.containers->size()) {
      return Fail("cannot clone containers: map length %d does not match hierarchy length %d",
                  src_.containers->size(), order.size());
    }
    for (const Node* container : order) {
      Node* copied = TRY(Resolve(container, "container"));
      Nodes children;
      auto it = src_.containers->find(const_cast<Node*>(container));
      if (it != src_.containers->end()) {
        children.reserve(it->second.size());
        for (const Node* child : it->second) {
          if (child == nullptr) return Fail("cannot clone a nil container child");
          // The exact record is registered, so resolving it is a step.
          const Registered* known = by_id_.Find(child);
          if (known == nullptr || known->source != child) {
            return Fail("cannot clone container child: exact node record is not available");
          }
          if (guard_.FastSteps() > 0) {
            guard_.AddFastSteps(1);
          } else {
            TRY(guard_.Step());
          }
          Node* c = known->copy;
          c->container = copied;
          children.push_back(c);
        }
      }
      (*dst_.containers)[copied] = std::move(children);
      if (copied != nullptr) copied->is_container = true;
    }
    return base::Ok();
  }

  // The vessel copy of a cluster or sequence, checked as the record must be.
  template <typename Group>
  base::Result<Node*> GroupVessel(const Node* vessel, const Group* group, std::string_view kind,
                                  std::string_view role) {
    TRY(guard_.Step());
    if (group == nullptr) return Fail("cannot clone nil %s for vessel %d", kind, vessel->id);
    if (group->vessel != vessel) {
      return Fail("cannot clone %s under vessel %d because its record vessel differs", kind,
                  vessel->id);
    }
    if (group->container != nullptr && group->container->id == vessel->id) {
      return Fail("cannot clone %s %d because it cannot contain itself", kind, vessel->id);
    }
    Auxiliary aux = TRY(AddAuxiliary(vessel, role));
    if (aux.fresh) aux.copy->graph = nullptr;
    return aux.copy;
  }

  base::Result<void> CopyClusters() {
    dst_.clusters = std::make_shared<ClusterMap>();
    dst_.clusters->reserve(src_.clusters->size());
    for (const Node* vessel : src_.ClusterOrder()) {
      const Cluster* s = src_.clusters->at(const_cast<Node*>(vessel));
      Node* v = TRY(GroupVessel(vessel, s, "cluster", "cluster vessel"));
      v->is_cluster_vessel = true;
      Cluster* c = arena_.NewCluster();
      c->vessel = v;
      c->container = TRY(Resolve(s->container, "cluster container"));
      c->nodes.reserve(s->nodes.size());
      for (const Node* m : s->nodes) c->nodes.push_back(TRY(Resolve(m, "cluster member")));
      c->arrangement = s->arrangement;
      c->desired_arrangement = s->desired_arrangement;
      c->padding = s->padding;
      c->fixed_size = s->fixed_size;
      c->graph = &dst_;
      (*dst_.clusters)[v] = c;
      cluster_copy_.emplace(s, c);
      for (Node* m : c->nodes) {
        TRY(guard_.Step());
        if (m != nullptr) m->cluster = c;
      }
    }
    return base::Ok();
  }

  base::Result<void> CopySequences() {
    dst_.sequences = std::make_shared<SequenceMap>();
    dst_.sequences->reserve(src_.sequences->size());
    for (const Node* vessel : src_.SequenceOrder()) {
      const Sequence* s = src_.sequences->at(const_cast<Node*>(vessel));
      Node* v = TRY(GroupVessel(vessel, s, "sequence", "sequence vessel"));
      if (s->nodes.size() < 2) {
        return Fail("cannot clone sequence %d with %d steps; want at least 2", vessel->id,
                    s->nodes.size());
      }
      Sequence* q = arena_.NewSequence();
      q->vessel = v;
      q->graph = &dst_;
      q->container = TRY(Resolve(s->container, "sequence container"));
      q->nodes.reserve(s->nodes.size());
      for (const Node* m : s->nodes) q->nodes.push_back(TRY(Resolve(m, "sequence member")));
      (*dst_.sequences)[v] = q;
      sequence_copy_.emplace(s, q);
      for (Node* m : q->nodes) {
        TRY(guard_.Step());
        if (m != nullptr) m->SetSequence(q);
      }
    }
    return base::Ok();
  }

  base::Result<void> CopyHubs() {
    dst_.hubs = std::make_shared<HubMap>();
    dst_.hubs->reserve(src_.hubs->size());
    for (const Node* hub : src_.HubOrder()) {
      Node* h = TRY(Resolve(hub, "hub"));
      const Nodes& spokes = src_.hubs->at(const_cast<Node*>(hub));
      Nodes copied;
      copied.reserve(spokes.size());
      for (const Node* spoke : spokes) {
        if (spoke == nullptr || !IsRegisteredRecord(spoke)) {
          return Fail("cannot clone hub spoke: exact node record is not included in the graph");
        }
        copied.push_back(TRY(Resolve(spoke, "hub spoke")));
      }
      (*dst_.hubs)[h] = std::move(copied);
    }
    return base::Ok();
  }

  base::Result<std::vector<EdgeAbduction>> CopyAbductionList(
      const std::vector<EdgeAbduction>& list) {
    std::vector<EdgeAbduction> out;
    out.reserve(list.size());
    for (const EdgeAbduction& a : list) {
      TRY(guard_.Step());
      Edge* edge = edge_copy_.Find(a.edge);
      if (edge == nullptr && a.edge != nullptr) {
        if (Edge** copied = edge_by_id_.Find(a.edge->id)) edge = *copied;
      }
      if (edge == nullptr) {
        return Fail("cannot clone edge abduction for edge %d before the edge is copied",
                    a.edge == nullptr ? 0 : a.edge->id);
      }
      EdgeAbduction copy{edge};
      copy.originally_from = TRY(Resolve(a.originally_from, "abduction original source"));
      copy.originally_to = TRY(Resolve(a.originally_to, "abduction original target"));
      copy.current_from = TRY(Resolve(a.current_from, "abduction current source"));
      copy.current_to = TRY(Resolve(a.current_to, "abduction current target"));
      out.push_back(copy);
    }
    return out;
  }

  base::Result<void> CopyAbductions() {
    for (const Node* vessel : src_.ClusterOrder()) {
      const Cluster* s = src_.clusters->at(const_cast<Node*>(vessel));
      cluster_copy_.at(s)->edge_abductions = TRY(CopyAbductionList(s->edge_abductions));
    }
    for (const Node* vessel : src_.SequenceOrder()) {
      const Sequence* s = src_.sequences->at(const_cast<Node*>(vessel));
      sequence_copy_.at(s)->edge_abductions = TRY(CopyAbductionList(s->edge_abductions));
    }
    return base::Ok();
  }

  // One tree and its subtree, depth first, children in order.
  base::Result<Tree*> CopyTree(const Tree* root) {
    struct Frame {
      const Tree* source;
      Tree* parent;
    };
    std::vector<Frame> stack{{root, nullptr}};
    Tree* copied_root = nullptr;
    while (!stack.empty()) {
      Frame frame = stack.back();
      stack.pop_back();
      const Tree* t = frame.source;
      TRY(guard_.Step());
      if (t->sentinel_edge == nullptr) return Fail("cannot clone a tree with a nil sentinel edge");
      if (t->node == nullptr) return Fail("cannot clone a tree with a nil node");
      if (!tree_node_ids_.insert(t->node->id).second) {
        return Fail("cannot clone tree node %d with more than one tree owner", t->node->id);
      }
      if (IsRegisteredRecord(t->node) && !IsPrimary(t->node->id)) {
        return Fail("cannot clone tree node %d because it repeats a non-top-level node record",
                    t->node->id);
      }
      Auxiliary aux = TRY(AddAuxiliary(t->node, "tree node"));
      if (aux.fresh) auxiliary_.push_back(t->node);
      Edge* sentinel = TRY(CopySentinel(*t->sentinel_edge));
      Tree* c = arena_.NewTree();
      c->node = aux.copy;
      c->parent = frame.parent;
      c->sentinel_edge = sentinel;
      c->orientation = t->orientation;
      (*dst_.node_to_tree)[aux.copy] = c;
      if (frame.parent != nullptr) {
        frame.parent->children.push_back(c);
      } else {
        copied_root = c;
      }
      for (auto it = t->children.rbegin(); it != t->children.rend(); ++it) {
        if (*it != nullptr) stack.push_back({*it, c});
      }
    }
    return copied_root;
  }

  base::Result<Edge*> CopySentinel(const Edge& e) {
    if (Edge* copied = edge_copy_.Find(&e)) return copied;
    if (edge_by_id_.Contains(e.id)) {
      return Fail("cannot clone tree sentinel edge: distinct edge record reuses ID %d", e.id);
    }
    Edge* c = TRY(CopyEdge(e));
    edge_copy_.Add(&e, c);
    if (e.id != 0) edge_by_id_.Insert(e.id, c);
    return c;
  }

  base::Result<void> CopyTrees() {
    dst_.trees = std::make_shared<TreeMap>();
    dst_.trees->reserve(src_.trees->size());
    dst_.node_to_tree = std::make_shared<NodeToTreeMap>();
    for (const Node* sentinel : src_.TreeOrder()) {
      Node* s = TRY(Resolve(sentinel, "tree root sentinel"));
      std::vector<Tree*> roots;
      for (const Tree* root : src_.trees->at(const_cast<Node*>(sentinel))) {
        if (root != nullptr) roots.push_back(TRY(CopyTree(root)));
      }
      if (!roots.empty()) (*dst_.trees)[s] = std::move(roots);
    }
    return base::Ok();
  }

  base::Result<void> CopyNears() {
    std::vector<Node*> nears;
    for (const std::vector<const Node*>* list : {&primary_, &auxiliary_}) {
      for (const Node* s : *list) {
        if (!s->nears || s->nears->empty()) continue;
        nears.assign(s->nears->begin(), s->nears->end());
        SortNodesByID(nears);
        Node* self = CopyOf(s);
        for (const Node* m : nears) {
          TRY(guard_.Step());
          Node* other = TRY(Resolve(m, "near relation"));
          if (self != nullptr && other != nullptr && self != other) self->AddNear(other);
        }
      }
    }
    return base::Ok();
  }

  base::Result<void> CopyHierarchies() {
    std::unordered_map<const Hierarchy*, Hierarchy*> copied;
    for (const Node* n : src_.nodes) {
      TRY(guard_.Step());
      if (n->hierarchy == nullptr || copied.contains(n->hierarchy)) continue;
      Hierarchy* h = arena_.NewHierarchy();
      copied.emplace(n->hierarchy, h);
      if (n->hierarchy->level) {
        OrderedMap<Node*, int64_t>& levels = h->Levels();
        levels.reserve(n->hierarchy->level->size());
        for (const auto& [member, level] : *n->hierarchy->level) {
          Node* m = TRY(Resolve(member, "hierarchy member"));
          if (m == nullptr) continue;
          levels[m] = level;
          m->SetHierarchy(h);
        }
      }
      CopyOf(n)->SetHierarchy(h);
    }
    return base::Ok();
  }

  base::Result<void> CopyDirections() {
    dst_.directions = std::make_shared<DirectionMap>();
    dst_.directions->reserve(src_.directions->size());
    for (const auto& [container, direction] : *src_.directions) {
      Node* c = TRY(Resolve(container, "direction container"));
      (*dst_.directions)[c] = IsSide(direction) ? direction : geo::Orientation::kNone;
    }
    return base::Ok();
  }

  base::Result<void> FillNodeList() {
    dst_.nodes.reserve(primary_.size());
    // The primary nodes are the first entries, in the same order.
    for (size_t i = 0; i < primary_.size(); ++i) {
      TRY(guard_.Step());
      Node* c = by_id_[i].copy;
      bool in_vessel = (c->cluster != nullptr && c->cluster->vessel != nullptr &&
                        c->cluster->vessel->graph != nullptr) ||
                       (c->sequence != nullptr && c->sequence->vessel != nullptr &&
                        c->sequence->vessel->graph != nullptr);
      if (!in_vessel) dst_.nodes.push_back(c);
    }
    return base::Ok();
  }

  const Graph& src_;
  Graph& dst_;
  Arena& arena_;
  limits::WorkGuard& guard_;
  NodeRegister& by_id_;
  std::vector<const Node*>& primary_;
  std::vector<const Node*>& auxiliary_;
  EdgeCopies& edge_copy_;
  IDTable<Edge*>& edge_by_id_;
  std::unordered_map<const Cluster*, Cluster*> cluster_copy_;
  std::unordered_map<const Sequence*, Sequence*> sequence_copy_;
  std::unordered_set<int64_t> tree_node_ids_;
};

}  // namespace clone_detail

base::Result<void> CloneInto(const base::Context* ctx, const Graph* source, Graph& target) {
  if (ctx == nullptr) return base::Error::New("OSTREL CloneGraph requires a context");
  if (source == nullptr) return base::Error::New("cannot clone a nil graph");
  TRY(ValidateEngineGraphWith(ctx, "CloneGraph", source, !source->shared_input));
  limits::WorkGuard guard = TRY(limits::WorkGuard::New(ctx, "CloneGraph", kCloneWorkLimit));
  typedpool::Lease<clone_detail::CloneScratch> scratch(clone_detail::ClonePool());
  clone_detail::Cloner cloner(*source, target, guard, *scratch);
  TRY(cloner.Run());
  return guard.Check();
}

base::Result<std::unique_ptr<Graph>> Clone(const base::Context* ctx, const Graph* source) {
  auto target = std::make_unique<Graph>(std::make_shared<Arena>());
  TRY(CloneInto(ctx, source, *target));
  return target;
}

}  // namespace vela::layoutgraph
