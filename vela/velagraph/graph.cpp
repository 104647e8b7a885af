// The board graph's store, boards and their paths.
#include "vela/velagraph/graph.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "vela/lib/label/position.h"
#include "vela/lib/label/position_names.h"
#include "vela/velaast/text.h"
#include "vela/velagraph/copies.h"
#include "vela/velagraph/edge_copy.h"
#include "vela/velagraph/record_list.h"
#include "vela/velagraph/syntax_holds.h"

namespace vela::velagraph {

namespace graph_detail {

// Links that do not fit the objects and edges being copied would bind
// copies to other objects or read past the links: a programming error,
// checked in every build since the mismatch reads memory it does not own.
[[noreturn]] void LinksDoNotFit(const char* what) {
  std::fprintf(stderr, "vela::velagraph::CopyObjects: %s\n", what);
  std::abort();
}

}  // namespace graph_detail

// Every graph, object and edge of one document: records are never freed
// one by one (an object cut out of a board during layout may come back),
// only with the store.
class GraphStore {
 public:
  GraphStore() = default;
  GraphStore(const GraphStore&) = delete;
  GraphStore& operator=(const GraphStore&) = delete;
  // Lent copies marked empty when made are passed by unread, unless one of
  // them may have been given something since.
  ~GraphStore() {
    if (!lent_copies_written.load(std::memory_order_relaxed)) objects.PassEmptyOnFree();
    if (!lent_edges_written.load(std::memory_order_relaxed)) edges.PassEmptyOnFree();
  }

  // The parses' arenas whose nodes records here point at without a count
  // (Graph::KeepSyntax): first, so that the holds end after every record
  // here and in the stores this one borrows from.
  graph_detail::SyntaxHolds syntax;
  // The stores whose records copies here borrow from (Graph::BorrowFrom):
  // first, so that they go after every record here.
  std::vector<std::shared_ptr<const Graph>> lenders;
  std::deque<Graph> graphs;
  graph_detail::RecordList<Object> objects;
  graph_detail::RecordList<Edge> edges;
  // A lent copy that owned nothing when made was written in a way that
  // may have given it something (Object::OwnsNothing).
  std::atomic<bool> lent_copies_written{false};
  // As lent_copies_written, of edges (Edge::OwnsNothing).
  std::atomic<bool> lent_edges_written{false};
};

namespace graph_detail {

Graph* NewBoard(GraphStore* store) {
  Graph& g = store->graphs.emplace_back();
  g.store = store;
  Object& root = store->objects.emplace_back();
  root.SetGraph(&g);
  g.root = &root;
  return &g;
}

}  // namespace graph_detail

std::shared_ptr<Graph> NewGraph() {
  auto store = std::make_shared<GraphStore>();
  Graph* g = graph_detail::NewBoard(store.get());
  return std::shared_ptr<Graph>(std::move(store), g);
}

Graph* Graph::NewGraph() { return graph_detail::NewBoard(store); }

void Graph::BorrowFrom(std::shared_ptr<const Graph> lender) {
  if (lender == nullptr || lender->store == store || BorrowsFrom(lender->store)) return;
  store->lenders.push_back(std::move(lender));
}

void Graph::HoldSyntax(velaast::internal::NodeArena* arena) {
  store->syntax.Hold(arena);
  held_syntax_ = arena;
}

namespace graph_detail {

// Copies made in `to`'s store of records of `from` may share their blocks,
// and the syntax those borrow: `to` holds what `from` holds.
void ShareSyntaxHolds(const Graph& to, const GraphStore* from) {
  if (from != nullptr && from != to.store) to.store->syntax.HoldAll(from->syntax);
}

}  // namespace graph_detail

bool Graph::BorrowsFrom(const GraphStore* from) const {
  for (const auto& lender : store->lenders) {
    if (lender->store == from) return true;
  }
  return false;
}

namespace graph_detail {

// The string's text lies in a block of its own rather than inside it.
bool HoldsBlock(const std::string& s) {
  auto at = reinterpret_cast<uintptr_t>(s.data());
  auto self = reinterpret_cast<uintptr_t>(&s);
  return at < self || at >= self + sizeof(s);
}

// The handle counts a block (SharesWith itself: it has one).
template <typename T>
bool HoldsCount(const base::CopyOnWrite<T>& handle) {
  return !handle.Borrowed() && handle.SharesWith(handle);
}

}  // namespace graph_detail

// Every member as `other`'s; the shared blocks borrowed.
Object::Object(const Object& other, BorrowShares, bool defer_children, Graph* graph)
    : rare_(other.rare_),
      graph_(graph),
      parent_(other.parent_),
      box_(other.box_),
      children_array_(other.children_array_),
      attributes_(base::CopyOnWrite<Attributes>::Borrow(other.attributes_)),
      id_(other.id_),
      map_(DeclaringMap::Borrow(other.map_)),
      references_(base::CopyOnWrite<References>::Borrow(other.references_)),
      reference_scopes_(other.reference_scopes_),
      children_(!defer_children                ? other.children_
                : other.children_.IsDeferred() ? other.children_
                                               : ChildMap::Deferred(&other)),
      z_index(other.z_index),
      label_position_code_(other.label_position_code_),
      icon_position_code_(other.icon_position_code_),
      id_val_is_id_(other.id_val_is_id_),
      id_val_(base::CopyOnWrite<std::string>::Borrow(other.id_val_)) {
  lent_.lent = true;
}

bool Object::CopyHoldsNothing(bool defer_children) const {
  // A string that fits inside itself is copied inside the copy.
  static const size_t kInlineChars = std::string().capacity();
  return box_ == nullptr && children_array_.empty() && id_.size() <= kInlineChars &&
         reference_scopes_.size() <= ObjectReferenceScopes::kInline &&
         (defer_children || children_.IsDeferred() || !children_.HoldsTable()) &&
         !rare_.has_value();
}

bool Object::HoldsNothing() const {
  using graph_detail::HoldsCount;
  return box_ == nullptr && children_array_.capacity() == 0 && !HoldsCount(attributes_) &&
         !graph_detail::HoldsBlock(id_) && (map_ == nullptr || map_.IsBorrowed()) &&
         !HoldsCount(references_) &&
         reference_scopes_.capacity() <= ObjectReferenceScopes::kInline &&
         !children_.HoldsTable() && !rare_.has_value() && !HoldsCount(id_val_);
}

namespace graph_detail {

// Boards of one store are laid out at once: the flag is only ever set, and
// read once they are all done.
void SetWritten(std::atomic<bool>& written) {
  if (!written.load(std::memory_order_relaxed)) written.store(true, std::memory_order_relaxed);
}

}  // namespace graph_detail

void Object::BorrowSharesOf(const Object& keeper) {
  assert(&*attributes_ == &*keeper.attributes_ && &*references_ == &*keeper.references_ &&
         &*id_val_ == &*keeper.id_val_ && map_.get() == keeper.map_.get());
  attributes_ = base::CopyOnWrite<Attributes>::Borrow(keeper.attributes_);
  references_ = base::CopyOnWrite<References>::Borrow(keeper.references_);
  id_val_ = base::CopyOnWrite<std::string>::Borrow(keeper.id_val_);
  map_.BorrowFrom(keeper.map_);
  if (!lent_.owns_nothing && HoldsNothing() && graph_->store->objects.MarkEmpty(this))
    lent_.owns_nothing = true;
}

void Object::LentCopyWritten() const {
  lent_.owns_nothing = false;
  graph_detail::SetWritten(graph_->store->lent_copies_written);
}

// The constructor above lists every member of Object. A member added to
// Object that makes it larger stops the build here until the list takes it
// too; one that fits padding between members does not (it would go
// default-built into every borrowed copy): list it above as well.
static_assert(sizeof(Object) == 176, "Object's borrowing copy must copy every member");

namespace graph_detail {

// The first place of each object in `array`, found in a table for large
// arrays and by a look along small ones; array.size() for one not in it.
class PlaceFinder {
 public:
  explicit PlaceFinder(const std::vector<Object*>& array) : array_(array) {
    if (array.size() <= kLookAlong) return;
    place_of_.reserve(array.size());
    for (size_t i = array.size(); i-- > 0;) place_of_[array[i]] = i;
  }
  size_t PlaceOf(const Object* o) const {
    if (array_.size() <= kLookAlong)
      return static_cast<size_t>(std::find(array_.begin(), array_.end(), o) - array_.begin());
    auto found = place_of_.find(o);
    return found == place_of_.end() ? array_.size() : found->second;
  }

 private:
  static constexpr size_t kLookAlong = 16;
  const std::vector<Object*>& array_;
  boost::unordered_flat_map<const Object*, size_t> place_of_;
};

bool ChildrenByPlace(const Object& o) {
  if (o.children().empty()) return true;
  PlaceFinder finder(o.children_array());
  for (const auto& [id, child] : o.children()) {
    if (finder.PlaceOf(child) == o.children_array().size()) return false;
  }
  return true;
}

}  // namespace graph_detail

void Object::TakeChildren() const {
  const Object& record = *children_.DeferredSource();
  assert(!record.children_.IsDeferred());  // copies of a deferred map name its record
  const std::vector<Object*>& places = record.children_array_;
  if (places.size() != children_array_.size())
    graph_detail::LinksDoNotFit("a deferred map over a changed children array");
  graph_detail::PlaceFinder finder(places);
  ChildMap map(record.children_);
  for (auto& [id, child] : map) {
    size_t at = finder.PlaceOf(child);
    if (at == places.size()) graph_detail::LinksDoNotFit("a deferred map's child is in no place");
    child = children_array_[at];
  }
  if (map.HoldsTable()) MayOwn();
  children_ = std::move(map);
}

Object* Graph::MakeObject() {
  Object& o = store->objects.emplace_back();
  o.SetGraph(this);
  return &o;
}

uint8_t PositionCode(std::string_view position) {
  if (position.empty()) return 1;  // the name of no position
  label::Position p = label::FromString(position);
  return p == label::kUnset ? kOtherPositionCode : static_cast<uint8_t>(p + 1);
}

const std::optional<std::string>& PositionOfCode(uint8_t code,
                                                 const std::optional<std::string>* other) {
  using Texts = std::array<std::optional<std::string>, label::kPositionNames.size() + 1>;
  static const Texts texts = [] {
    Texts t;  // t[kNoPositionCode] stays absent
    for (size_t i = 0; i < label::kPositionNames.size(); ++i)
      t[i + 1] = std::string(label::kPositionNames[i]);
    return t;
  }();
  // The record holds its text for such a code; a moved-from record holds none.
  if (code == kOtherPositionCode) return other != nullptr ? *other : texts[kNoPositionCode];
  return texts[code];
}

namespace graph_detail {

// Sets a record's position `code`, its text in `other` (made when absent)
// when it is no position name.
template <typename Holder>
void SetPositionCode(uint8_t& code, Holder& holder, std::optional<std::string>& (*other)(Holder&),
                     std::optional<std::string_view> position) {
  uint8_t next = position.has_value() ? PositionCode(*position) : kNoPositionCode;
  if (next == kOtherPositionCode) {
    std::string text(*position);  // `position` may view the text it replaces
    other(holder) = std::move(text);
  } else if (code == kOtherPositionCode) {
    other(holder).reset();
  }
  code = next;
}

// Sets a record's position `code` to a name's; the text `other` held for
// the code before (null: none) is dropped, its block kept.
void SetPositionName(uint8_t& code, std::optional<std::string>* other,
                     label::Position position) noexcept {
  if (code == kOtherPositionCode && other != nullptr) other->reset();
  code = PositionCode(position);
}

std::optional<std::string>& ObjectLabelText(base::HeapOptional<ObjectRareFields>& rare) {
  if (!rare.has_value()) rare.emplace();
  return rare->label_position;
}
std::optional<std::string>& ObjectIconText(base::HeapOptional<ObjectRareFields>& rare) {
  if (!rare.has_value()) rare.emplace();
  return rare->icon_position;
}
std::optional<std::string>& EdgeText(base::HeapOptional<EdgeRareFields>& rare) {
  if (!rare.has_value()) rare.emplace();
  return rare->other_position;
}

}  // namespace graph_detail

void Object::SetLabelPosition(std::optional<std::string_view> position) {
  MayOwn();
  graph_detail::SetPositionCode(label_position_code_, rare_, &graph_detail::ObjectLabelText,
                                position);
}

void Object::SetIconPosition(std::optional<std::string_view> position) {
  MayOwn();
  graph_detail::SetPositionCode(icon_position_code_, rare_, &graph_detail::ObjectIconText,
                                position);
}

void Object::SetLabelPosition(label::Position position) noexcept {
  graph_detail::SetPositionName(label_position_code_,
                                rare_.has_value() ? &rare_->label_position : nullptr, position);
}

void Object::SetIconPosition(label::Position position) noexcept {
  graph_detail::SetPositionName(icon_position_code_,
                                rare_.has_value() ? &rare_->icon_position : nullptr, position);
}

void Edge::SetLabelPosition(std::optional<std::string_view> position) {
  MayOwn();
  graph_detail::SetPositionCode(label_position_code_, rare_, &graph_detail::EdgeText, position);
}

void Edge::SetLabelPosition(label::Position position) noexcept {
  graph_detail::SetPositionName(label_position_code_,
                                rare_.has_value() ? &rare_->other_position : nullptr, position);
}

const ObjectRareFields& Object::NoRareFields() {
  static const ObjectRareFields none;
  return none;
}

Edge* Graph::MakeEdge() { return &store->edges.emplace_back(); }

// The constructor below lists every member of Edge by hand (a copy joins
// other ends, and borrows or counts what it shares). A member added to
// Edge that makes it larger stops the build here until the list takes it
// too; one that fits the four bytes of padding after label_position_code_
// does not (it would go default-built into every copy): list it as well.
static_assert(sizeof(Edge) == 120, "Edge's copying constructor must copy every member");

namespace graph_detail {

template <typename T>
base::CopyOnWrite<T> ShareOf(const base::CopyOnWrite<T>& from, bool borrow) {
  return borrow ? base::CopyOnWrite<T>::Borrow(from) : from;
}

}  // namespace graph_detail

Edge::Edge(const Edge& edge, Object* src, Object* dst, bool borrow, CopyOf)
    : src_(src),
      dst_(dst),
      index(edge.index),
      z_index(edge.z_index),
      src_table_column_index(edge.src_table_column_index),
      dst_table_column_index(edge.dst_table_column_index),
      src_arrow(edge.src_arrow),
      dst_arrow(edge.dst_arrow),
      is_curve(edge.is_curve),
      label_position_code_(edge.label_position_code_),
      owns_nothing_(),  // marked by EdgeCopier
      rare_(edge.rare_),
      label_percentage(edge.label_percentage),
      route_(edge.route_.has_value() && !edge.route_->empty() ? edge.route_
                                                              : base::HeapOptional<geo::Route>()),
      references_(graph_detail::ShareOf(edge.references_, borrow)),
      reference_scopes_(edge.reference_scopes_),
      attributes_(graph_detail::ShareOf(edge.attributes_, borrow)) {}

const geo::Route& Edge::NoRoute() {
  static const geo::Route none;
  return none;
}

Attributes& Edge::EnsureArrowhead(base::HeapOptional<Attributes>& arrowhead) {
  if (!arrowhead.has_value()) arrowhead.emplace();
  return *arrowhead;
}

bool Edge::CopyHoldsNothing() const {
  return route().empty() && !rare_.has_value() &&
         reference_scopes_.size() <= ReferenceScopes::kInline;
}

bool Edge::HoldsNothing() const {
  using graph_detail::HoldsCount;
  return !route_.has_value() && !rare_.has_value() && !HoldsCount(references_) &&
         reference_scopes_.capacity() <= ReferenceScopes::kInline && !HoldsCount(attributes_);
}

// A marked copy's source is a record of its own store (CopyEdge's ends
// are; SetSrc clears the mark before changing it).
void Edge::LentCopyWritten() const {
  owns_nothing_.set = false;
  graph_detail::SetWritten(src_->graph()->store->lent_edges_written);
}

void Edge::BorrowSharesOf(const Edge& keeper) {
  assert(&*attributes_ == &*keeper.attributes_ && &*references_ == &*keeper.references_);
  attributes_ = base::CopyOnWrite<Attributes>::Borrow(keeper.attributes_);
  references_ = base::CopyOnWrite<EdgeReferences>::Borrow(keeper.references_);
  // Its source finds its store when written (LentCopyWritten).
  if (!owns_nothing_.set && src_ != nullptr && HoldsNothing() &&
      src_->graph()->store->edges.MarkEmpty(this)) {
    owns_nothing_.set = true;
  }
}

struct EdgeCopier {
  // A copy of `edge` in graph's store joining `src` and `dst`; what it
  // shares with `edge` borrowed when `borrow`, and then marked when it
  // holds nothing of its own (Edge::OwnsNothing).
  static Edge* Copy(Graph& graph, const Edge& edge, Object* src, Object* dst, bool borrow) {
    Edge& copy = graph.store->edges.emplace_back(edge, src, dst, borrow, Edge::CopyOf());
    if (borrow && src != nullptr && edge.CopyHoldsNothing()) {
      assert(copy.HoldsNothing() && src->graph()->store == graph.store);
      copy.owns_nothing_.set = true;
      graph.store->edges.MarkLastEmpty();
    }
    return &copy;
  }
};

Edge* CopyEdge(Graph& graph, const Edge& edge, Object* src, Object* dst) {
  if (edge.src() != nullptr) graph_detail::ShareSyntaxHolds(graph, edge.src()->graph()->store);
  bool borrow = edge.src() != nullptr && graph.BorrowsFrom(edge.src()->graph()->store);
  return EdgeCopier::Copy(graph, edge, src, dst, borrow);
}

Edge* CopyEdgeOf(Graph& graph, const Graph& from, const Edge& edge, Object* src, Object* dst) {
  assert(edge.src() == nullptr || edge.src()->graph()->store == from.store);
  graph_detail::ShareSyntaxHolds(graph, from.store);
  bool borrow = edge.src() != nullptr && graph.BorrowsFrom(from.store);
  return EdgeCopier::Copy(graph, edge, src, dst, borrow);
}

Edge* KeepEdge(Graph& keeper, Edge& edge, Object* src, Object* dst) {
  Edge* copy = CopyEdge(keeper, edge, src, dst);
  const Graph* board = edge.src() != nullptr ? edge.src()->graph() : nullptr;
  if (board != nullptr && board->store != keeper.store && board->BorrowsFrom(keeper.store))
    edge.BorrowSharesOf(*copy);
  return copy;
}

CopyLinks::CopyLinks(const Object* from_root, std::span<Object* const> objects,
                     std::span<Edge* const> edges) {
  bool found = Find(from_root, objects, edges, false, own_);
  assert(found);
  (void)found;
}

std::optional<CopyLinks> CopyLinks::OfSubtree(const Object* from_root,
                                              std::span<Object* const> objects,
                                              std::span<Edge* const> edges, CopyLinksPool* pool) {
  CopyLinks links;
  std::vector<uint32_t>& words = pool != nullptr ? pool->found_ : links.own_;
  if (!links.Find(from_root, objects, edges, true, words)) return std::nullopt;
  if (pool != nullptr && !words.empty()) links.pooled_ = pool->words_.Add(words).data();
  return links;
}

bool CopyLinks::Find(const Object* from_root, std::span<Object* const> objects,
                     std::span<Edge* const> edges, bool subtree, std::vector<uint32_t>& words) {
  assert(objects.size() < kRoot);
  object_count_ = objects.size();
  edge_count_ = edges.size();
  words.assign(objects.size(), 0);
  boost::unordered_flat_map<const Object*, uint32_t> position;
  position.reserve(objects.size());
  for (uint32_t i = 0; i < objects.size(); ++i) position.emplace(objects[i], i);
  // A link to `o`; in a subtree only to one of `objects`, or to the root
  // where `root_too`.
  auto add = [&](const Object* o, bool root_too) {
    if (o == nullptr) {
      if (subtree) return false;
      words.push_back(kNone);
    } else if (o == from_root) {
      if (subtree && !root_too) return false;
      words.push_back(kRoot);
    } else {
      auto it = position.find(o);
      if (it == position.end()) {
        if (subtree) return false;
        assert(false && "a link to no object being copied");
      }
      words.push_back(it->second);
    }
    return true;
  };
  for (size_t at = 0; at < objects.size(); ++at) {
    const Object* o = objects[at];
    if (!add(o->parent(), at == 0)) return false;
    for (const Object* child : o->children_array()) {
      if (!add(child, false)) return false;
    }
    for (const auto& [id, child] : o->children()) {
      if (!add(child, false)) return false;
    }
    bool by_place = graph_detail::ChildrenByPlace(*o);
    words[at] =
        (by_place ? kChildrenByPlace : 0) | (o->CopyHoldsNothing(by_place) ? kCopyHoldsNothing : 0);
    for (size_t i = 0; i < o->ReferenceCount(); ++i) {
      if (!add(o->ReferenceScope(i), true)) return false;
    }
  }
  for (const Edge* e : edges) {
    if (!add(e->src(), false) || !add(e->dst(), false)) return false;
    for (size_t i = 0; i < e->ReferenceCount(); ++i) {
      if (!add(e->ReferenceScope(i), false)) return false;
    }
  }
  link_count_ = words.size() - objects.size();
  return true;
}

void CopyObjects(Graph& graph, const Object* from_root, std::span<Object* const> objects,
                 std::span<Edge* const> edges, std::vector<Object*>& copies) {
  CopyObjects(graph, CopyLinks(from_root, objects, edges), objects, edges, copies);
}

void CopyObjects(Graph& graph, const CopyLinks& links, std::span<Object* const> objects,
                 std::span<Edge* const> edges, std::vector<Object*>& copies) {
  if (objects.size() != links.object_count_ || edges.size() != links.edge_count_)
    graph_detail::LinksDoNotFit("links found over other objects or edges");
  size_t first = copies.size();
  // Sources of a store this one borrows from are copied without counting
  // what the copies share with them.
  const GraphStore* lender = objects.empty() ? nullptr : objects.front()->graph()->store;
  graph_detail::ShareSyntaxHolds(graph, lender);  // the edges join objects of the same store
  if (lender != nullptr && !graph.BorrowsFrom(lender)) lender = nullptr;
  // A copy of a lender's record whose children by id are all in its array
  // leaves its map deferred: its children take their places in its own
  // array, and the map is made from them only when asked for.
  for (size_t i = 0; i < objects.size(); ++i) {
    const Object* o = objects[i];
    Object* c = nullptr;
    if (o->graph()->store == lender) {
      uint32_t flags = links.Words()[i];
      c = &graph.store->objects.emplace_back(*o, Object::BorrowShares(),
                                             (flags & CopyLinks::kChildrenByPlace) != 0, &graph);
      // What the links were found over holds as it did: the lender's
      // records are never written.
      if ((flags & CopyLinks::kCopyHoldsNothing) != 0) {
        assert(c->HoldsNothing());
        c->lent_.owns_nothing = true;
        graph.store->objects.MarkLastEmpty();
      }
    } else {
      c = &graph.store->objects.emplace_back(*o);
    }
    copies.push_back(c);
  }
  const uint32_t* next = links.Words() + links.object_count_;
  const uint32_t* const end = next + links.link_count_;
  auto to = [&]() -> Object* {
    if (next == end) graph_detail::LinksDoNotFit("more links than were found");
    uint32_t target = *next++;
    if (target == CopyLinks::kNone) return nullptr;
    if (target == CopyLinks::kRoot) return graph.root;
    return copies[first + target];
  };
  for (size_t i = 0; i < objects.size(); ++i) {
    Object* c = copies[first + i];
    c->SetGraph(&graph);
    c->SetParent(to());
    for (Object*& child : c->children_array_) child = to();
    if (c->children_.IsDeferred() && objects[i]->graph()->store == lender) {
      // Its children by id are bound when made: their links are passed.
      size_t count = c->ChildCount();
      if (count > static_cast<size_t>(end - next))
        graph_detail::LinksDoNotFit("more links than were found");
      next += count;
    } else {
      // A deferred map copied from a record that no lender holds is made
      // here, over the children just bound, and does not outlive it.
      c->OwnChildren();
      for (auto& [id, child] : c->children_) child = to();
    }
    for (size_t i = 0; i < c->ReferenceCount(); ++i) c->SetReferenceScope(i, to());
    if (c->parent() == graph.root) {
      graph.root->MutableChildren()[velaast::ToLower(c->id())] = c;
      graph.root->MutableChildrenArray().push_back(c);
    }
    graph.objects.push_back(c);
  }
  size_t edges_before = graph.edges.size();
  bool lent_ends = true;  // every edge copied joins two lent copies
  for (const Edge* e : edges) {
    Object* src = to();
    Object* dst = to();
    Edge* c = EdgeCopier::Copy(
        graph, *e, src, dst,
        lender != nullptr && e->src() != nullptr && e->src()->graph()->store == lender);
    for (size_t i = 0; i < c->ReferenceCount(); ++i) c->SetReferenceScope(i, to());
    graph.edges.push_back(c);
    lent_ends =
        lent_ends && src != nullptr && dst != nullptr && src->IsLentCopy() && dst->IsLentCopy();
  }
  if (next != end) graph_detail::LinksDoNotFit("fewer links than were found");
  if (lent_ends && graph.edges.size() > edges_before) graph.CountedLentCopyEdges(edges_before);
}

void KeepObjects(Graph& keeper, const CopyLinks& links, std::span<Object* const> objects,
                 std::span<Edge* const> edges, std::vector<Object*>& copies) {
  size_t first = copies.size();
  size_t edges_before = keeper.edges.size();
  CopyObjects(keeper, links, objects, edges, copies);
  if (objects.empty()) return;
  const Graph* board = objects.front()->graph();
  const GraphStore* store = board->store;
  if (store == keeper.store || !board->BorrowsFrom(keeper.store)) return;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->graph()->store == store) objects[i]->BorrowSharesOf(*copies[first + i]);
  }
  for (size_t i = 0; i < edges.size(); ++i) {
    Edge* e = edges[i];
    if (e->src() != nullptr && e->src()->graph()->store == store)
      e->BorrowSharesOf(*keeper.edges[edges_before + i]);
  }
}

const Graph* Graph::RootBoard() const {
  const Graph* g = this;
  while (g->parent != nullptr) g = g->parent;
  return g;
}

std::vector<std::string> Graph::IDA() const {
  const Graph* parent_board = parent;
  if (parent_board != nullptr) {
    const auto& frames = parent_board->tween_frames;
    if (std::find(frames.begin(), frames.end(), this) != frames.end()) return parent_board->IDA();
  }
  std::vector<std::string> names;
  for (const Graph* g = this; g != nullptr; g = g->parent) {
    if (!g->name.empty()) names.push_back(g->name);
  }
  std::vector<std::string> out{"root"};
  if (names.empty()) return out;
  if (parent_board != nullptr) {
    auto holds = [&](const std::vector<Graph*>& list) {
      return std::find(list.begin(), list.end(), this) != list.end();
    };
    // The kind of the list that holds this board, once: a board's own kind
    // only, not those of the boards above it.
    if (holds(parent_board->layers)) {
      out.push_back("layers");
    } else if (holds(parent_board->scenarios)) {
      out.push_back("scenarios");
    } else if (holds(parent_board->steps)) {
      out.push_back("steps");
    }
  }
  out.insert(out.end(), names.rbegin(), names.rend());
  return out;
}

Graph* Graph::GetBoard(std::string_view board_name) const {
  for (const auto* list : {&layers, &scenarios, &steps}) {
    for (Graph* g : *list) {
      if (g->name == board_name) return g;
    }
  }
  return nullptr;
}

std::string Graph::PrintString() const {
  std::string out = "Objects: [";
  for (const Object* o : objects) {
    out += o->AbsID();
    out += ", ";
  }
  out += "]";
  return out;
}

}  // namespace vela::velagraph
