#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/flat_table.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/topology_checks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/internal/typedpool/pool.h"

namespace vela::layoutgraph {
namespace preflight_detail {

// Leaves the entries a list grows by as they are: a walk queue writes each
// entry before it reads it, so growing the queue to its room (WalkQueue)
// writes nothing.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <typename T>
using QueueList = std::vector<T*, UninitializedAllocator<T*>>;

// Membership and discovery order of one run, reused per thread.
// The maps and sets are flat tables: filling them allocates nothing per
// entry, and emptying them keeps their memory for the next run.
struct PreflightScratch {
  // Map mode only: the nodes and edges met, by arena index (the position
  // in the queue, -1 for none) and, for those whose index is past the list
  // or held by another record, in the tables.
  std::vector<int32_t> node_by_index;
  std::vector<int32_t> edge_by_index;
  SlotFunction::SlotMap nodes;
  FlatTable<const Edge*, bool> edges;
  FlatTable<const Cluster*, bool> clusters;
  FlatTable<const Sequence*, bool> sequences;
  FlatTable<const Tree*, bool> trees;
  FlatTable<const EdgeAbduction*, bool> abductions;
  FlatTable<const HerdAssignment*, bool> herds;
  FlatTable<const Hierarchy*, bool> hierarchies;
  QueueList<Node> node_queue;
  QueueList<Edge> edge_queue;
  std::vector<Cluster*> cluster_queue;
  std::vector<Sequence*> sequence_queue;
  std::vector<Tree*> tree_queue;
  std::vector<const EdgeAbduction*> abduction_queue;
  std::vector<const HerdAssignment*> herd_queue;
  std::vector<const Hierarchy*> hierarchy_queue;
  // Per node of the queue, its container chain's length as the walk saw
  // it: known when the container came earlier in the queue with a known
  // length, else 0. The container check takes these instead of reading
  // the nodes again.
  std::vector<int32_t> container_depth;
  DescendantScratch descendants;

  size_t LargestEntries() const {
    return std::max({nodes.size(),
                     edges.size(),
                     clusters.size(),
                     sequences.size(),
                     trees.size(),
                     abductions.size(),
                     herds.size(),
                     hierarchies.size(),
                     node_queue.capacity(),
                     edge_queue.capacity(),
                     cluster_queue.capacity(),
                     sequence_queue.capacity(),
                     tree_queue.capacity(),
                     abduction_queue.capacity(),
                     herd_queue.capacity(),
                     hierarchy_queue.capacity(),
                     container_depth.capacity(),
                     node_by_index.capacity(),
                     edge_by_index.capacity(),
                     descendants.LargestCapacity()});
  }
  // Keeps no graph alive in the pool.
  void Clear() {
    node_by_index.clear();
    edge_by_index.clear();
    nodes.clear();
    edges.clear();
    clusters.clear();
    sequences.clear();
    trees.clear();
    abductions.clear();
    herds.clear();
    hierarchies.clear();
    node_queue.clear();
    edge_queue.clear();
    cluster_queue.clear();
    sequence_queue.clear();
    tree_queue.clear();
    abduction_queue.clear();
    herd_queue.clear();
    hierarchy_queue.clear();
    container_depth.clear();
    descendants.Clear();
  }
};

typedpool::Pool<PreflightScratch>& PreflightPool() {
  static typedpool::Pool<PreflightScratch> pool(
      [] { return std::make_unique<PreflightScratch>(); });
  return pool;
}

enum class Need { kRequired, kOptional };

// The walk's refusals; the combine check names itself in its own.
struct WalkTexts {
  const char* references;
  const char* nodes;
  const char* edges;
  const char* nil;
  const char* route_points;
};
constexpr WalkTexts kPreflightTexts{"OSTREL engine topology references exceed limit %d",
                                    "OSTREL engine unique node count exceeds limit %d",
                                    "OSTREL engine unique edge count exceeds limit %d",
                                    "OSTREL engine topology contains nil %s",
                                    "OSTREL engine route point count exceeds limit %d"};
constexpr WalkTexts kCombineTexts{"OSTREL CombineSubgraphs topology references exceed limit %d",
                                  "OSTREL CombineSubgraphs unique node count exceeds limit %d",
                                  "OSTREL CombineSubgraphs unique edge count exceeds limit %d",
                                  "OSTREL CombineSubgraphs node-owned topology contains nil %s",
                                  "OSTREL CombineSubgraphs route point count exceeds limit %d"};

// The records and lists a walk reads live apart from each other: asking
// for those some items ahead lets their loads overlap. A node's near set
// is asked for in two steps, the set itself first and then its entries.
constexpr size_t kPrefetchDistance = 8;

template <typename T>
void PrefetchAhead(const std::vector<T*>& list, size_t i) {
  if (i + kPrefetchDistance < list.size()) __builtin_prefetch(list[i + kPrefetchDistance]);
}

void PrefetchNodeLists(const Node* n) {
  __builtin_prefetch(n->edges.data());
  if (n->nears) {
    const std::byte* set = reinterpret_cast<const std::byte*>(n->nears.get());
    __builtin_prefetch(set);
    __builtin_prefetch(set + 64);
  }
}

// The second step: the first incident edges and near entries.
void PrefetchNodeEntries(const Node* n) {
  size_t edges = std::min<size_t>(n->edges.size(), 4);
  for (size_t i = 0; i < edges; ++i) __builtin_prefetch(n->edges[i]);
  if (n->nears && !n->nears->empty()) __builtin_prefetch(&*n->nears->begin());
}

// The node or edge queue while the walk fills it: the records sit in the
// scratch vector's storage, kept as long as its capacity, and the count is
// the walk's own, so an append or a slot check reads no vector bounds. The
// vector takes the walk's length when the walk ends.
template <typename T>
class WalkQueue {
 public:
  explicit WalkQueue(QueueList<T>& storage) : storage_(storage) {
    storage_.resize(std::max<size_t>(storage_.capacity(), 16));
    data_ = storage_.data();
    capacity_ = storage_.size();
  }
  WalkQueue(const WalkQueue&) = delete;
  WalkQueue& operator=(const WalkQueue&) = delete;
  ~WalkQueue() { Settle(); }

  size_t size() const { return size_; }
  T* operator[](size_t i) const { return data_[i]; }
  // Whether the slot names this record's place.
  bool Holds(int32_t slot, const T* record) const {
    return static_cast<uint32_t>(slot) < size_ && data_[static_cast<size_t>(slot)] == record;
  }
  [[gnu::always_inline]] void push_back(T* record) {
    if (size_ == capacity_) [[unlikely]] {
      Grow();
    }
    data_[size_++] = record;
  }
  // Gives the vector the walk's length.
  void Settle() { storage_.resize(size_); }

 private:
  [[gnu::noinline]] void Grow() {
    storage_.resize(2 * capacity_);
    data_ = storage_.data();
    capacity_ = storage_.size();
  }

  QueueList<T>& storage_;
  T** data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The walk's steps answer true to go on and false once the walk failed,
// keeping the failure for the caller: a visit then costs a few compares
// and adds, and the error (a shared handle) is made and moved only on the
// way out. The mode is a parameter of the type, so a visit tests no flag.
template <bool kSlots>
class Walk {
 public:
  Walk(PreflightScratch& s, limits::WorkGuard& guard, const WalkTexts& texts = kPreflightTexts)
      : s_(s), guard_(guard), texts_(texts), node_queue_(s.node_queue), edge_queue_(s.edge_queue) {}

  bool RootScan(const Graph& g);
  bool CombineRootScan(std::span<const Graph* const> graphs);
  bool Drain();
  // Gives the scratch's node and edge queues their length: the node list
  // the checks after the walk read.
  void Settle() {
    node_queue_.Settle();
    edge_queue_.Settle();
  }
  // The failure of a step that answered false.
  base::Error TakeError() { return std::move(error_); }

  // Whether the containment forest is the container links read the other
  // way: every child listed under a key names that key as its container,
  // no node met is a cluster vessel and the graph has no sequences. The
  // descendant walk then meets exactly the container chains the parent
  // check follows, so a cycle or a level past the limit would have failed
  // that check first; what the walk would charge is one step per child of
  // the top level and of every container, ContainerChildSteps().
  bool ForestFollowsContainers(const Graph& g) const {
    return children_follow_containers_ && !met_vessel_ && g.containers && g.sequences &&
           g.sequences->empty();
  }
  int64_t ContainerChildSteps() const { return container_child_steps_; }

  // The slot function over the node list; once the walk has ended.
  SlotFunction Slots() const {
    return SlotFunction(s_.node_queue, kSlots ? nullptr : &s_.nodes,
                        kSlots ? nullptr : &s_.node_by_index);
  }

 private:
  // The refusals stay out of line, so the visits they guard inline small.
  [[gnu::cold, gnu::noinline]] bool Fail(base::Error error) {
    error_ = std::move(error);
    return false;
  }
  [[gnu::cold, gnu::noinline]] bool Failed(base::Result<void> result) {
    error_ = result.error();
    return false;
  }
  [[gnu::cold, gnu::noinline]] bool ContainsNil(std::string_view label) {
    return Fail(base::Error::New(base::Sprintf(texts_.nil, label)));
  }
  [[gnu::cold, gnu::noinline]] bool ReferencesExceeded() {
    return Fail(base::Error::New(base::Sprintf(texts_.references, kMaxReferences)));
  }
  [[gnu::always_inline]] bool Step() {
    fast_steps_ = -1;
    base::Result<void> stepped = guard_.Step();
    if (stepped.ok()) [[likely]] {
      return true;
    }
    return Failed(std::move(stepped));
  }
  [[gnu::always_inline]] bool ChargeReference() {
    if (references_ >= kMaxReferences) [[unlikely]] {
      return ReferencesExceeded();
    }
    ++references_;
    return Step();
  }
  template <typename List>
  [[gnu::always_inline]] bool ChargeList(const List& list) {
    int64_t spare = static_cast<int64_t>(list.capacity() - list.size());
    if (spare > kMaxReferences - references_) [[unlikely]] {
      return ReferencesExceeded();
    }
    references_ += spare;
    base::Result<void> polled = guard_.Check();
    if (polled.ok()) [[likely]] {
      return true;
    }
    return Failed(std::move(polled));
  }
  // Room for that many reference charges that can neither fail nor poll:
  // within the reference budget and the guard's fast steps. A run of
  // visits charged at once after it costs what one charge each would.
  int64_t ChargeRoom() { return std::min(kMaxReferences - references_, FastSteps()); }
  void ChargeFast(int64_t n) {
    references_ += n;
    AddFastSteps(n);
  }
  // The guard's fast steps, kept by the walk between its own charges: only
  // Step moves the guard past what AddFastSteps counts down.
  [[gnu::always_inline]] int64_t FastSteps() {
    if (fast_steps_ < 0) fast_steps_ = guard_.FastSteps();
    return fast_steps_;
  }
  // For n <= FastSteps().
  [[gnu::always_inline]] void AddFastSteps(int64_t n) {
    fast_steps_ -= n;
    guard_.AddFastSteps(n);
  }
  // The membership part of a visit, uncharged: true when the node or edge
  // was met before or is now added.
  [[gnu::always_inline]] bool MeetNode(Node* n) {
    if constexpr (kSlots) {
      if (node_queue_.Holds(n->preflight_slot, n)) return true;
      return AddSlotNode(n);
    }
    return MeetMapNode(n);
  }
  // Map mode. A free place in the index list means a new record: had it
  // been met, it would hold that place.
  [[gnu::always_inline]] bool MeetMapNode(Node* n) {
    if (n->arena_index < s_.node_by_index.size()) {
      int32_t& slot = s_.node_by_index[n->arena_index];
      if (slot < 0) {
        if (static_cast<int64_t>(node_queue_.size()) >= kMaxNodes) [[unlikely]] {
          return NodesExceeded();
        }
        slot = static_cast<int32_t>(node_queue_.size());
        node_queue_.push_back(n);
        return true;
      }
      if (node_queue_.Holds(slot, n)) return true;
    }
    if (s_.nodes.Contains(n)) return true;
    return AddMapNode(n);
  }
  [[gnu::always_inline]] bool MeetEdge(Edge* e) {
    if constexpr (kSlots) {
      if (edge_queue_.Holds(e->preflight_slot, e)) return true;
      return AddEdge(e);
    }
    if (e->arena_index < s_.edge_by_index.size()) {
      int32_t& slot = s_.edge_by_index[e->arena_index];
      if (slot < 0) {
        if (static_cast<int64_t>(edge_queue_.size()) >= kMaxEdges) [[unlikely]] {
          return EdgesExceeded();
        }
        slot = static_cast<int32_t>(edge_queue_.size());
        edge_queue_.push_back(e);
        return true;
      }
      if (edge_queue_.Holds(slot, e)) return true;
    }
    if (s_.edges.Contains(e)) return true;
    return AddEdge(e);
  }
  [[gnu::always_inline]] bool VisitNode(Node* n, Need need, std::string_view label) {
    if (n == nullptr) [[unlikely]] {
      return need == Need::kOptional || ContainsNil(label);
    }
    if (!ChargeReference()) [[unlikely]] {
      return false;
    }
    return MeetNode(n);
  }
  [[gnu::always_inline]] bool VisitEdge(Edge* e, Need need, std::string_view label) {
    if (e == nullptr) [[unlikely]] {
      return need == Need::kOptional || ContainsNil(label);
    }
    if (!ChargeReference()) [[unlikely]] {
      return false;
    }
    return MeetEdge(e);
  }
  // One VisitNode (or VisitEdge) per entry, in order, with the same checks
  // and charges; the charges of each run the budgets cannot stop are made
  // together after it.
  template <typename List>
  [[gnu::always_inline]] bool VisitNodes(const List& list, Need need, std::string_view label) {
    auto it = list.begin();
    const auto end = list.end();
    while (it != end) {
      int64_t room = ChargeRoom();
      if (room <= 0) [[unlikely]] {
        if (!VisitNode(*it, need, label)) return false;
        ++it;
        continue;
      }
      int64_t charged = 0;
      for (; it != end && charged < room; ++it) {
        Node* n = *it;
        if (n == nullptr) [[unlikely]] {
          if (need == Need::kRequired) return ContainsNil(label);
          continue;
        }
        ++charged;
        if (!MeetNode(n)) return false;
      }
      ChargeFast(charged);
    }
    return true;
  }
  // A node or edge met for the first time.
  [[gnu::always_inline]] bool AddSlotNode(Node* n) {
    WalkQueue<Node>& queue = node_queue_;
    if (static_cast<int64_t>(queue.size()) >= kMaxNodes) [[unlikely]] {
      return NodesExceeded();
    }
    n->preflight_slot = static_cast<int32_t>(queue.size());
    queue.push_back(n);
    return true;
  }
  bool AddMapNode(Node* n);
  [[gnu::always_inline]] bool AddEdge(Edge* e) {
    WalkQueue<Edge>& queue = edge_queue_;
    if (static_cast<int64_t>(queue.size()) >= kMaxEdges) [[unlikely]] {
      return EdgesExceeded();
    }
    if constexpr (kSlots) {
      e->preflight_slot = static_cast<int32_t>(queue.size());
    } else {
      s_.edges.Insert(e, true);
    }
    queue.push_back(e);
    return true;
  }
  [[gnu::cold, gnu::noinline]] bool NodesExceeded() {
    return Fail(base::Error::New(base::Sprintf(texts_.nodes, kMaxNodes)));
  }
  [[gnu::cold, gnu::noinline]] bool EdgesExceeded() {
    return Fail(base::Error::New(base::Sprintf(texts_.edges, kMaxEdges)));
  }
  template <typename T, typename Set, typename Queue>
  [[gnu::always_inline]] bool VisitRecord(T* record, Set& set, Queue& queue) {
    if (record == nullptr) return true;
    return AddRecord(record, set, queue);
  }
  template <typename T, typename Set, typename Queue>
  bool AddRecord(T* record, Set& set, Queue& queue) {
    if (!ChargeReference()) return false;
    if (set.Insert(record, true).second) queue.push_back(record);
    return true;
  }
  [[gnu::always_inline]] bool ProcessNode(Node* n);
  // The queue position of a node the walk has met.
  [[gnu::always_inline]] int32_t SlotOfMet(const Node* n) const {
    if constexpr (kSlots) return n->preflight_slot;
    if (n->arena_index < s_.node_by_index.size()) {
      int32_t slot = s_.node_by_index[n->arena_index];
      if (node_queue_.Holds(slot, n)) return slot;
    }
    return *s_.nodes.Find(n);
  }
  // Notes the container chain's length of the node at the queue's
  // position `slot`, when its container's is known.
  [[gnu::always_inline]] void NoteContainerDepth(const Node* n, size_t slot) {
    int32_t depth = 0;
    if (n->container == nullptr) {
      depth = 1;
    } else {
      int32_t container = SlotOfMet(n->container);
      if (static_cast<size_t>(container) < slot) {
        int32_t known = s_.container_depth[static_cast<size_t>(container)];
        if (known > 0 && known < kMaxNestingDepth) depth = known + 1;
      }
    }
    s_.container_depth.push_back(depth);
  }
  [[gnu::always_inline]] bool ProcessEdge(Edge* e);
  bool ProcessNodeExtras(Node* n);
  bool ProcessCluster(Cluster* c);
  bool ProcessSequence(Sequence* q);
  bool ProcessTree(Tree* t);
  bool ProcessAbduction(const EdgeAbduction* a);
  bool ProcessHerd(const HerdAssignment* h);
  bool ProcessHierarchy(const Hierarchy* h);
  bool VisitAbductions(const std::vector<EdgeAbduction>& list);
  bool ScanStructureMaps(const Graph& g);

  PreflightScratch& s_;
  limits::WorkGuard& guard_;
  const WalkTexts& texts_;
  WalkQueue<Node> node_queue_;
  WalkQueue<Edge> edge_queue_;
  int64_t references_ = 0;
  int64_t route_points_ = 0;
  int64_t fast_steps_ = -1;  // the guard's FastSteps(), or -1: not known
  base::Error error_;
  bool children_follow_containers_ = true;
  bool met_vessel_ = false;  // a node met is a cluster vessel
  int64_t container_child_steps_ = 0;
};

template <bool kSlots>
bool Walk<kSlots>::AddMapNode(Node* n) {
  if (static_cast<int64_t>(node_queue_.size()) >= kMaxNodes) return NodesExceeded();
  s_.nodes.Insert(n, static_cast<int32_t>(node_queue_.size()));
  node_queue_.push_back(n);
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::RootScan(const Graph& g) {
  // Nodes and edges.
  // Each entry is checked, then charged as one reference, then met; the
  // charges of a run the budgets cannot stop are made after it.
  if (!ChargeList(g.nodes)) return false;
  for (size_t i = 0; i < g.nodes.size();) {
    int64_t room = ChargeRoom();
    size_t run_end = room <= 0 ? i + 1 : std::min(g.nodes.size(), i + static_cast<size_t>(room));
    size_t run_begin = i;
    for (; i < run_end; ++i) {
      PrefetchAhead(g.nodes, i);
      Node* n = g.nodes[i];
      if (n == nullptr) [[unlikely]] {
        return Fail(base::Error::New(base::Sprintf("graph node at index %d is nil", i)));
      }
      if (room <= 0) {
        if (!VisitNode(n, Need::kRequired, "graph node")) return false;
      } else if (!MeetNode(n)) {
        return false;
      }
    }
    if (room > 0) ChargeFast(static_cast<int64_t>(run_end - run_begin));
  }
  if (!ChargeList(g.edges)) return false;
  for (size_t i = 0; i < g.edges.size();) {
    int64_t room = ChargeRoom();
    size_t run_end = room <= 0 ? i + 1 : std::min(g.edges.size(), i + static_cast<size_t>(room));
    size_t run_begin = i;
    for (; i < run_end; ++i) {
      PrefetchAhead(g.edges, i);
      Edge* e = g.edges[i];
      if (e == nullptr) [[unlikely]] {
        return Fail(base::Error::New(base::Sprintf("graph edge at index %d is nil", i)));
      }
      if (e->from == nullptr || e->to == nullptr) [[unlikely]] {
        return Fail(base::Error::New(
            base::Sprintf("graph edge %d has unplaced or missing endpoints", e->id)));
      }
      if (room <= 0) {
        if (!VisitEdge(e, Need::kRequired, "graph edge")) return false;
      } else if (!MeetEdge(e)) {
        return false;
      }
    }
    if (room > 0) ChargeFast(static_cast<int64_t>(run_end - run_begin));
  }
  // Structure maps.
  if (g.containers) {
    auto ahead = g.containers->begin();
    for (size_t k = 0; k < kPrefetchDistance && ahead != g.containers->end(); ++k) ++ahead;
    for (const auto& [key, children] : *g.containers) {
      if (ahead != g.containers->end()) {
        __builtin_prefetch(ahead->second.data());
        ++ahead;
      }
      if (!VisitNode(key, Need::kOptional, "container key")) return false;
      if (!ChargeList(children)) return false;
      if (!VisitNodes(children, Need::kRequired, "container child")) return false;
      // What the descendant walk would gather and charge for this key.
      if (key == nullptr || key->is_container) {
        container_child_steps_ += static_cast<int64_t>(children.size());
      }
      for (const Node* child : children) {
        if (child->container != key) children_follow_containers_ = false;
      }
    }
  }
  return ScanStructureMaps(g);
}

// The root scan's other maps, most of them empty in most graphs.
template <bool kSlots>
bool Walk<kSlots>::ScanStructureMaps(const Graph& g) {
  if (g.clusters) {
    for (const auto& [key, cluster] : *g.clusters) {
      if (!VisitNode(key, Need::kRequired, "cluster vessel key")) return false;
      if (cluster == nullptr) return ContainsNil("cluster record");
      if (!VisitRecord(cluster, s_.clusters, s_.cluster_queue)) return false;
    }
  }
  if (g.sequences) {
    for (const auto& [key, sequence] : *g.sequences) {
      if (!VisitNode(key, Need::kRequired, "sequence vessel key")) return false;
      if (sequence == nullptr) return ContainsNil("sequence record");
      if (!VisitRecord(sequence, s_.sequences, s_.sequence_queue)) return false;
    }
  }
  if (g.trees) {
    for (const auto& [key, roots] : *g.trees) {
      if (!VisitNode(key, Need::kOptional, "tree root key")) return false;
      if (!ChargeList(roots)) return false;
      for (Tree* root : roots) {
        if (root == nullptr) return ContainsNil("tree root");
        if (!VisitRecord(root, s_.trees, s_.tree_queue)) return false;
      }
    }
  }
  if (g.node_to_tree) {
    for (const auto& [key, tree] : *g.node_to_tree) {
      if (!VisitNode(key, Need::kRequired, "node-to-tree key")) return false;
      if (tree == nullptr) return ContainsNil("node-to-tree value");
      if (!VisitRecord(tree, s_.trees, s_.tree_queue)) return false;
    }
  }
  if (g.hubs) {
    for (const auto& [key, spokes] : *g.hubs) {
      if (!VisitNode(key, Need::kRequired, "hub key")) return false;
      if (!ChargeList(spokes)) return false;
      for (Node* spoke : spokes) {
        if (!VisitNode(spoke, Need::kRequired, "hub spoke")) return false;
      }
    }
  }
  if (g.directions) {
    for (const auto& [key, direction] : *g.directions) {
      if (!VisitNode(key, Need::kOptional, "direction key")) return false;
    }
  }
  if (g.common_uncle_siblings) {
    for (const auto& [key, siblings] : *g.common_uncle_siblings) {
      if (!VisitNode(key, Need::kRequired, "common-sibling key")) return false;
      if (!ChargeList(siblings)) return false;
      for (Node* sibling : siblings) {
        if (!VisitNode(sibling, Need::kRequired, "common sibling")) return false;
      }
    }
  }
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::CombineRootScan(std::span<const Graph* const> graphs) {
  for (const Graph* g : graphs) {
    if (g == nullptr) return Fail(base::Error::New("OSTREL CombineSubgraphs received a nil graph"));
    for (size_t i = 0; i < g->nodes.size(); ++i) {
      if (g->nodes[i] == nullptr) {
        return Fail(base::Error::New(
            base::Sprintf("OSTREL CombineSubgraphs graph node at index %d is nil", i)));
      }
      if (!VisitNode(g->nodes[i], Need::kRequired, "graph node")) return false;
    }
    for (size_t i = 0; i < g->edges.size(); ++i) {
      if (g->edges[i] == nullptr) {
        return Fail(base::Error::New(
            base::Sprintf("OSTREL CombineSubgraphs graph edge at index %d is nil", i)));
      }
      if (!VisitEdge(g->edges[i], Need::kRequired, "graph edge")) return false;
    }
  }
  return true;
}

template <bool kSlots>
inline bool Walk<kSlots>::ProcessNode(Node* n) {
  // When neither budget can stop this node's visits, they are made
  // without charging and charged together after them, with the same checks
  // in the same order (the list's poll included).
  const size_t edges = n->edges.size();
  const size_t nears = n->nears ? n->nears->size() : 0;
  const int64_t spare = static_cast<int64_t>(n->edges.capacity() - edges);
  const int64_t steps = (n->container != nullptr ? 1 : 0) + static_cast<int64_t>(edges + nears);
  if (steps + spare <= kMaxReferences - references_ && steps <= FastSteps()) [[likely]] {
    if (n->container != nullptr && !MeetNode(n->container)) return false;
    if (!ChargeList(n->edges)) return false;
    for (Edge* e : n->edges) {
      if (e == nullptr) [[unlikely]] {
        return ContainsNil("node edge");
      }
      if (!MeetEdge(e)) return false;
    }
    if (nears != 0) {
      for (Node* m : *n->nears) {
        if (m == nullptr) [[unlikely]] {
          return ContainsNil("near node");
        }
        if (!MeetNode(m)) return false;
      }
    }
    ChargeFast(steps);
  } else {
    if (!VisitNode(n->container, Need::kOptional, "node container")) return false;
    if (!ChargeList(n->edges)) return false;
    for (Edge* e : n->edges) {
      if (!VisitEdge(e, Need::kRequired, "node edge")) return false;
    }
    if (n->nears) {
      for (Node* m : *n->nears) {
        if (!VisitNode(m, Need::kRequired, "near node")) return false;
      }
    }
  }
  // The rest is set on few nodes.
  if (n->cluster != nullptr || n->HasRareLinks()) [[unlikely]] {
    return ProcessNodeExtras(n);
  }
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::ProcessNodeExtras(Node* n) {
  if (n->long_distance_neighbor_requirements) {
    for (const auto& [m, req] : *n->long_distance_neighbor_requirements) {
      if (!VisitNode(m, Need::kRequired, "long-distance neighbor requirement key")) return false;
    }
  }
  if (!VisitRecord(n->cluster, s_.clusters, s_.cluster_queue)) return false;
  Sequence* sequence = n->sequence;
  if (!VisitRecord(sequence, s_.sequences, s_.sequence_queue)) return false;
  const HerdAssignment* herd = n->herd_assignment.get();
  if (!VisitRecord(herd, s_.herds, s_.herd_queue)) return false;
  const Hierarchy* hierarchy = n->hierarchy;
  return VisitRecord(hierarchy, s_.hierarchies, s_.hierarchy_queue);
}

template <bool kSlots>
inline bool Walk<kSlots>::ProcessEdge(Edge* e) {
  // Both ends and every point, charged together when no charge can fail.
  const size_t count = e->points.size();
  const bool fast = e->from != nullptr && e->to != nullptr && kMaxReferences - references_ >= 2 &&
                    static_cast<int64_t>(count) + 2 <= FastSteps();
  if (fast) [[likely]] {
    if (!MeetNode(e->from) || !MeetNode(e->to)) return false;
  } else {
    if (!VisitNode(e->from, Need::kRequired, "edge source")) return false;
    if (!VisitNode(e->to, Need::kRequired, "edge target")) return false;
  }
  // Counted by length, as the board graph's check counts them: a graph at
  // the limit passes both or neither, whatever room its lists keep.
  int64_t length = static_cast<int64_t>(count);
  if (length > kMaxRoutePoints - route_points_) [[unlikely]] {
    return Fail(base::Error::New(base::Sprintf(texts_.route_points, kMaxRoutePoints)));
  }
  route_points_ += length;
  for (const geo::PointRef& p : e->points) {
    if (!p) [[unlikely]] {
      return ContainsNil("edge route point");
    }
    if (!fast && !Step()) return false;
  }
  if (fast) {
    references_ += 2;
    AddFastSteps(length + 2);
  }
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::VisitAbductions(const std::vector<EdgeAbduction>& list) {
  if (!ChargeList(list)) return false;
  for (const EdgeAbduction& a : list) {
    if (!VisitRecord(&a, s_.abductions, s_.abduction_queue)) return false;
  }
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::ProcessCluster(Cluster* c) {
  if (!VisitNode(c->vessel, Need::kRequired, "cluster vessel")) return false;
  if (!VisitNode(c->container, Need::kOptional, "cluster container")) return false;
  if (!ChargeList(c->nodes)) return false;
  for (Node* n : c->nodes) {
    if (!VisitNode(n, Need::kRequired, "cluster node")) return false;
  }
  return VisitAbductions(c->edge_abductions);
}

template <bool kSlots>
bool Walk<kSlots>::ProcessSequence(Sequence* q) {
  if (!VisitNode(q->vessel, Need::kRequired, "sequence vessel")) return false;
  if (!VisitNode(q->container, Need::kOptional, "sequence container")) return false;
  if (!ChargeList(q->nodes)) return false;
  for (Node* n : q->nodes) {
    if (!VisitNode(n, Need::kRequired, "sequence node")) return false;
  }
  return VisitAbductions(q->edge_abductions);
}

template <bool kSlots>
bool Walk<kSlots>::ProcessTree(Tree* t) {
  if (!VisitNode(t->node, Need::kRequired, "tree node")) return false;
  if (!VisitRecord(t->parent, s_.trees, s_.tree_queue)) return false;
  if (!VisitEdge(t->sentinel_edge, Need::kOptional, "tree sentinel edge")) return false;
  if (!ChargeList(t->children)) return false;
  for (Tree* child : t->children) {
    if (child == nullptr) return ContainsNil("tree child");
    if (!VisitRecord(child, s_.trees, s_.tree_queue)) return false;
  }
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::ProcessAbduction(const EdgeAbduction* a) {
  return VisitEdge(a->edge, Need::kRequired, "abducted edge") &&
         VisitNode(a->originally_from, Need::kOptional, "abduction original source") &&
         VisitNode(a->originally_to, Need::kOptional, "abduction original target") &&
         VisitNode(a->current_from, Need::kOptional, "abduction current source") &&
         VisitNode(a->current_to, Need::kOptional, "abduction current target");
}

template <bool kSlots>
bool Walk<kSlots>::ProcessHerd(const HerdAssignment* h) {
  if (h->opposite_side_paired) {
    for (Node* n : *h->opposite_side_paired) {
      if (!VisitNode(n, Need::kRequired, "opposite-side herd node")) return false;
    }
  }
  if (h->same_side_paired) {
    for (Node* n : *h->same_side_paired) {
      if (!VisitNode(n, Need::kRequired, "same-side herd node")) return false;
    }
  }
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::ProcessHierarchy(const Hierarchy* h) {
  if (h->level) {
    for (const auto& [n, level] : *h->level) {
      if (!VisitNode(n, Need::kRequired, "hierarchy level node")) return false;
    }
  }
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::Drain() {
  size_t node_at = 0, edge_at = 0, cluster_at = 0, sequence_at = 0, tree_at = 0;
  size_t abduction_at = 0, herd_at = 0, hierarchy_at = 0;
  // Nodes first; after every other item the walk returns to nodes.
  while (true) {
    if (node_at < node_queue_.size()) {
      if (node_at + 2 * kPrefetchDistance < node_queue_.size()) {
        PrefetchNodeLists(node_queue_[node_at + 2 * kPrefetchDistance]);
      }
      if (node_at + kPrefetchDistance < node_queue_.size()) {
        PrefetchNodeEntries(node_queue_[node_at + kPrefetchDistance]);
      }
      Node* n = node_queue_[node_at];
      if (!ProcessNode(n)) return false;
      met_vessel_ |= n->is_cluster_vessel;
      NoteContainerDepth(n, node_at++);
    } else if (edge_at < edge_queue_.size()) {
      if (edge_at + 2 * kPrefetchDistance < edge_queue_.size()) {
        __builtin_prefetch(edge_queue_[edge_at + 2 * kPrefetchDistance]);
      }
      if (edge_at + kPrefetchDistance < edge_queue_.size()) {
        __builtin_prefetch(edge_queue_[edge_at + kPrefetchDistance]->points.data());
      }
      if (!ProcessEdge(edge_queue_[edge_at++])) return false;
    } else if (cluster_at < s_.cluster_queue.size()) {
      if (!ProcessCluster(s_.cluster_queue[cluster_at++])) return false;
    } else if (sequence_at < s_.sequence_queue.size()) {
      if (!ProcessSequence(s_.sequence_queue[sequence_at++])) return false;
    } else if (tree_at < s_.tree_queue.size()) {
      if (!ProcessTree(s_.tree_queue[tree_at++])) return false;
    } else if (abduction_at < s_.abduction_queue.size()) {
      if (!ProcessAbduction(s_.abduction_queue[abduction_at++])) return false;
    } else if (herd_at < s_.herd_queue.size()) {
      if (!ProcessHerd(s_.herd_queue[herd_at++])) return false;
    } else if (hierarchy_at < s_.hierarchy_queue.size()) {
      if (!ProcessHierarchy(s_.hierarchy_queue[hierarchy_at++])) return false;
    } else {
      return true;
    }
  }
}

// The container, effective container and ancestry chains of every node the
// walk met. When it met no cluster and no sequence, no node has one: the
// three relations are the same one, so the second and third checks would
// walk the same chains to the same end and charge what the first charged.
base::Result<void> ValidateParentChains(limits::WorkGuard& guard, const SlotFunction& slot,
                                        const PreflightScratch& scratch) {
  const std::span<Node* const> nodes = scratch.node_queue;
  int64_t before = guard.Used();
  TRY(ValidateNodeParentRelation(&guard, slot, nodes, "container parent",
                                 ParentRelation::kContainer, scratch.container_depth));
  if (scratch.cluster_queue.empty() && scratch.sequence_queue.empty()) {
    int64_t steps = guard.Used() - before;
    return steps == 0 ? base::Ok() : guard.Add(2 * steps);
  }
  TRY(ValidateNodeParentRelation(&guard, slot, nodes, "effective container parent",
                                 ParentRelation::kEffectiveContainer));
  return ValidateNodeParentRelation(&guard, slot, nodes, "ancestry parent",
                                    ParentRelation::kAncestry);
}

// Map mode's lists by arena index, all free: as long as the graph's arena
// has records, up to a bound from the lists the graph holds, so a small
// graph in a large arena does not clear a long list. Records past them go
// to the tables.
void SizeIndexLists(const Graph& graph, PreflightScratch& scratch) {
  auto bound = [](size_t records, size_t listed) { return std::min(records, 4 * listed + 1024); };
  const Arena& arena = graph.arena();
  scratch.node_by_index.assign(
      std::min<size_t>(bound(arena.NodeCount(), graph.nodes.size()), Node::kNoArenaIndex), -1);
  scratch.edge_by_index.assign(bound(arena.EdgeCount(), graph.edges.size()), -1);
}

// The walk, then the parent chains, the containment forest and the tree
// forest.
template <bool kSlots>
base::Result<void> CheckGraph(const Graph& graph, limits::WorkGuard& guard,
                              PreflightScratch& scratch) {
  Walk<kSlots> walk(scratch, guard);
  if (!walk.RootScan(graph) || !walk.Drain()) return walk.TakeError();
  walk.Settle();
  const SlotFunction slot = walk.Slots();
  TRY(ValidateParentChains(guard, slot, scratch));
  if (walk.ForestFollowsContainers(graph)) {
    TRY(guard.Add(walk.ContainerChildSteps()));
  } else {
    TRY(ValidateDescendants(graph, scratch.node_queue, slot, &guard, scratch.descendants));
  }
  TRY(ValidateTreeForest(graph, scratch.tree_queue, &guard));
  return guard.Check();
}

}  // namespace preflight_detail

base::Result<void> ValidateEngineGraphWith(const base::Context* ctx, std::string_view location,
                                           const Graph* graph, bool use_slots) {
  using namespace preflight_detail;
  if (graph == nullptr) return base::Error::New("OSTREL engine requires a graph");
  limits::WorkGuard guard = TRY(limits::WorkGuard::New(ctx, location, kPreflightWorkLimit));
  guard.SetLimit(kPreflightWorkLimit);
  typedpool::Lease<PreflightScratch> scratch(PreflightPool());
  // Room for what the lists name, so the queues do not grow by copying.
  const size_t nodes = std::min(graph->nodes.size(), static_cast<size_t>(kMaxNodes));
  scratch->node_queue.reserve(nodes);
  scratch->container_depth.reserve(nodes);
  scratch->edge_queue.reserve(std::min(graph->edges.size(), static_cast<size_t>(kMaxEdges)));
  if (!use_slots) SizeIndexLists(*graph, *scratch);
  if (use_slots) return CheckGraph<true>(*graph, guard, *scratch);
  return CheckGraph<false>(*graph, guard, *scratch);
}

base::Result<void> ValidateSubgraphCombination(const base::Context* ctx,
                                               std::span<const Graph* const> graphs) {
  using namespace preflight_detail;
  limits::WorkGuard guard =
      TRY(limits::WorkGuard::New(ctx, "CombineSubgraphs", kPreflightWorkLimit));
  guard.SetLimit(kPreflightWorkLimit);
  PreflightScratch scratch;  // made for the run
  Walk<false> walk(scratch, guard, kCombineTexts);
  if (!walk.CombineRootScan(graphs) || !walk.Drain()) return walk.TakeError();
  walk.Settle();
  TRY(ValidateParentChains(guard, walk.Slots(), scratch));
  return guard.Check();
}

base::Result<void> ValidateEngineGraph(const base::Context* ctx, std::string_view location,
                                       const Graph* graph) {
  using namespace preflight_detail;
  return ValidateEngineGraphWith(ctx, location, graph, graph == nullptr || !graph->shared_input);
}

base::Result<void> Validate(const base::Context* ctx, std::string_view location,
                            const Graph* graph) {
  using namespace preflight_detail;
  return ValidateEngineGraph(ctx, location, graph);
}

}  // namespace vela::layoutgraph
