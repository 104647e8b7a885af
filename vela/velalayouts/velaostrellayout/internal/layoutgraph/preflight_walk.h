#pragma once
// The preflight's walk: from the graph's lists and root maps it meets every
// node, edge and record they reach, once each, charging each reference
// against the engine's limits; the checks after it read what it met. For
// preflight.cpp and preflight_walk.cpp only.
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

namespace vela::layoutgraph::preflight_walk {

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

// The walk's entries, made in preflight_walk.cpp with the steps they call.
extern template bool Walk<true>::RootScan(const Graph& g);
extern template bool Walk<false>::RootScan(const Graph& g);
extern template bool Walk<false>::CombineRootScan(std::span<const Graph* const> graphs);
extern template bool Walk<true>::Drain();
extern template bool Walk<false>::Drain();

}  // namespace vela::layoutgraph::preflight_walk
