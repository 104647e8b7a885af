// Construction, identity and nesting of engine nodes.
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"

#include <algorithm>
#include <string>

#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/nodes.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"

namespace vela::layoutgraph {
namespace node_detail {

// The node's own box as a reference that does not own it: the node lives in
// an arena and outlives its shape.
geo::BoxRef BoxAlias(geo::Box& box) { return geo::BoxRef(std::shared_ptr<geo::Box>(), &box); }

// A vessel whose graph is null does not count: Level and OwningContainer then treat the member as
// if it were not in that group.
bool ActiveVessel(const Node* vessel) { return vessel != nullptr && vessel->graph != nullptr; }

}  // namespace node_detail

// The shape refers to this node's own box without owning it, so the node must stay at its address
// for as long as the shape is used. With null lists the edge list uses the heap.
Node::Node(int64_t node_id, double width, double height, ListStorage* lists)
    : edges(ListAllocator<Edge*>(lists)),
      id(node_id),
      box{nullptr, width, height},
      shape(nodeshape::NewSquare(node_detail::BoxAlias(box))) {}

// The index is copied deeply; if two sets shared one, a change to either would put the other's
// index out of step with its entries.
NearSet::NearSet(const NearSet& other)
    : entries_(other.entries_),
      index_(other.index_ ? std::make_unique<OrderedSet<Node*>>(*other.index_) : nullptr) {}

NearSet& NearSet::operator=(const NearSet& other) {
  if (this == &other) return *this;
  entries_ = other.entries_;
  index_ = other.index_ ? std::make_unique<OrderedSet<Node*>>(*other.index_) : nullptr;
  return *this;
}

NearSet& NearSet::operator=(NearSet&& other) noexcept {
  entries_ = std::move(other.entries_);
  index_ = std::move(other.index_);
  // Moving a vector may leave elements behind when the allocators differ. The index has gone, so
  // the entries must go too.
  other.entries_.clear();
  return *this;
}

NearSet::~NearSet() = default;

std::unique_ptr<NearSet> NearSet::New(ListStorage* storage) {
  if (storage == nullptr) return std::make_unique<NearSet>();
  return std::unique_ptr<NearSet>(::new (storage->Allocate(sizeof(NearSet))) NearSet(storage));
}

// A destroying delete, because the storage the set came from must be read from the set before its
// destructor runs. After that it decides whether the memory goes back to the heap or to that
// storage.
void NearSet::operator delete(NearSet* set, std::destroying_delete_t) {
  ListStorage* home = set->home_;
  set->~NearSet();
  if (home == nullptr) {
    ::operator delete(set);
  } else {
    home->Release(set, sizeof(NearSet));
  }
}

// entries_ keeps the order of insertion and the index only answers membership, so a duplicate
// still needs a linear search to return its position.
std::pair<NearSet::iterator, bool> NearSet::insert(Node* n) {
  if (index_) {
    if (!index_->insert(n).second) return {std::find(begin(), end(), n), false};
  } else {
    iterator at = std::find(begin(), end(), n);
    if (at != end()) return {at, false};
  }
  entries_.push_back(n);
  // Built once the set outgrows kUnindexed, from entries that already include n. Later erasures do
  // not drop it; clear does.
  if (!index_ && entries_.size() > kUnindexed) {
    index_ = std::make_unique<OrderedSet<Node*>>(entries_.begin(), entries_.end());
  }
  return {end() - 1, true};
}

size_t NearSet::erase(Node* n) {
  // The index goes first: if it does not hold the node, the linear search is saved.
  if (index_ && index_->erase(n) == 0) return 0;
  auto at = std::find(entries_.begin(), entries_.end(), n);
  if (at == entries_.end()) return 0;
  entries_.erase(at);
  return 1;
}

bool NearSet::contains(Node* n) const {
  if (index_) return index_->contains(n);
  return std::find(begin(), end(), n) != end();
}

void NearSet::clear() {
  entries_.clear();
  index_.reset();
}

// An unknown kind name changes nothing, so shape and shape_type stay in agreement.
void Node::SetShape(std::string_view kind_name) {
  std::optional<nodeshape::Shape> made = nodeshape::New(kind_name, node_detail::BoxAlias(box));
  if (!made) return;
  shape = *made;
  shape_type = made->kind();
}

void Node::RaiseUnplaced() { invariant::Raise("geometry of an unplaced node"); }

// Nearness is kept symmetric, and adding a pair again has no effect. Each set is allocated from
// the memory of its own node's edge list.
void Node::AddNear(Node* other) {
  if (other == nullptr || other == this) return;
  if (!nears) nears = NearSet::New(edges.get_allocator().memory());
  if (!other->nears) other->nears = NearSet::New(other->edges.get_allocator().memory());
  nears->insert(other);
  other->nears->insert(this);
}

// The node must be an end of the edge; for any other node this returns edge.from. A self-loop
// returns the node itself.
Node* Node::Adjacent(const Edge& edge) const { return edge.from == this ? edge.to : edge.from; }

const LoopOffsets::Map& LoopOffsets::Empty() {
  static const Map empty;
  return empty;
}

double Node::LoopOffset(geo::Orientation side) const {
  auto it = loop_offsets.find(side);
  return it == loop_offsets.end() ? 0 : it->second;
}

std::string Node::DebugID() const {
  if (vela_id) return std::string(*vela_id);
  if (is_cluster_vessel && graph != nullptr) {
    auto it = graph->clusters->find(const_cast<Node*>(this));
    if (it != graph->clusters->end() && it->second != nullptr) {
      return "Cluster vessel of: " + it->second->DebugID();
    }
  }
  if (graph != nullptr && !graph->sequences->empty()) {
    auto it = graph->sequences->find(const_cast<Node*>(this));
    if (it != graph->sequences->end() && it->second != nullptr) {
      return "Sequence vessel of: " + it->second->DebugID();
    }
  }
  return std::to_string(id);
}

std::string DebugID(const Node* node) { return node == nullptr ? "nil" : node->DebugID(); }

// Counts the node itself and its containers, while the step from a group member to its active
// vessel is free. A node in a cluster whose vessel lies in one top-level container has level 2:
// one for the vessel and one for the container.
int64_t Node::Level() const {
  int64_t level = 0;
  int64_t steps = 0;
  for (const Node* n = this; n != nullptr;) {
    if (++steps > kMaxAncestrySteps) invariant::Raise("node nesting does not end");
    if (n->cluster != nullptr && node_detail::ActiveVessel(n->cluster->vessel)) {
      n = n->cluster->vessel;
    } else if (n->sequence != nullptr && node_detail::ActiveVessel(n->sequence->vessel)) {
      n = n->sequence->vessel;
    } else {
      ++level;
      n = n->container;
    }
  }
  return level;
}

int64_t Level(const Node* node) { return node == nullptr ? 0 : node->Level(); }

// The node's own container wins here, and a vessel counts even when its graph is null.
// OwningContainer differs on both points.
Node* Node::AncestryParent() const {
  if (container != nullptr) return container;
  if (cluster != nullptr && cluster->vessel != nullptr) return cluster->vessel;
  if (sequence != nullptr && sequence->vessel != nullptr) return sequence->vessel;
  return nullptr;
}

// For a member of an active group the vessel's container is the answer, even when it is null; the
// member's own container field is then ignored.
Node* Node::OwningContainer() const {
  if (cluster != nullptr && node_detail::ActiveVessel(cluster->vessel)) {
    return cluster->vessel->container;
  }
  if (sequence != nullptr && node_detail::ActiveVessel(sequence->vessel)) {
    return sequence->vessel->container;
  }
  return container;
}

Node* EffectiveContainer(const Node* node) {
  return node == nullptr ? nullptr : node->OwningContainer();
}

bool IsContainer(const Node* node) { return node != nullptr && node->is_container; }

// A null ancestor gives false, because the walk stops at null before comparing it.
bool IsAncestryAncestorOrSelf(const Node* ancestor, const Node* node) {
  int64_t steps = 0;
  for (const Node* n = node; n != nullptr; n = n->AncestryParent()) {
    if (n == ancestor) return true;
    if (++steps > kMaxAncestrySteps) invariant::Raise("cycle in node ancestry");
  }
  return false;
}

// The offset between the actual and the fixed position: a corner at (130, 80) fixed at (30, 20)
// gives (100, 60). The result is null when either point is absent.
geo::PointRef Node::FixedOrigin() const {
  if (!box.top_left || !fixed_top_left) return nullptr;
  return geo::NewPoint(box.top_left->x - fixed_top_left->x, box.top_left->y - fixed_top_left->y);
}

// Null nodes sort as if their id were 0. The sort is not stable, so nodes with equal ids may end
// up in any order.
void SortNodesByID(std::span<Node*> nodes) {
  if (nodes.size() < 2) return;
  std::sort(nodes.begin(), nodes.end(), [](const Node* a, const Node* b) {
    return (a == nullptr ? 0 : a->id) < (b == nullptr ? 0 : b->id);
  });
}

std::string Nodes::DebugID() const {
  std::string out = "[";
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ", ";
    // The qualified free function is needed: the member of the same name would hide it, and it
    // prints null entries as nil.
    out += layoutgraph::DebugID((*this)[i]);
  }
  return out + "]";
}

}  // namespace vela::layoutgraph
