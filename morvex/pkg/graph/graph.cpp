/*
 * Keeps two views of the machines in step: a table of records guarded by the loop lock, and a
 * vertex and edge store that locks itself. Adding a machine writes its vertices and edges to the
 * store as one batch, then files the record, then lets the tag step move tag vertices and the
 * source link, and last tells the history observer. Removing one takes the record out of the table
 * first, since its schema and tags name the vertices to drop. Loading and clearing replace both
 * views together. Plain vertex, edge and path lookups go straight to the store without the loop
 * lock.
 */
#include "morvex/pkg/graph/graph.h"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cassert>
#include <cstddef>
#include <unordered_set>

#include "base/format/format.h"
#include "morvex/pkg/graph/internal/map_walk.h"
#include "morvex/pkg/helpers/tags.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/tools/debugger/server/types.h"

namespace morvex::graph {
namespace graph_detail {

constexpr std::string_view kSrcIdTag = "src-id";

std::string SrcId(const std::vector<std::string>& tags) {
  return helpers::TagValue(tags, kSrcIdTag);
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace graph_detail

using namespace graph_detail;

// The error is tested before the machine, so no error answers executed even with a null machine; a
// real error with a null machine answers canceled and is reported nowhere. Otherwise both the
// sentinel and the cause are wrapped, so the reported error carries the two of them.
machine::Result AddErrGraph(machine::Event* event, machine::Api* mach, const base::Error& err,
                            const machine::A* args) {
  if (!err) return machine::Result::kExecuted;
  if (!mach) return machine::Result::kCanceled;
  base::Error wrapped = base::Errorf("%w: %w", ErrGraphFailure, err);
  return mach->EvAddErrState(event, tools::debugger::server::ServerStates().ErrGraph, wrapped,
                             args ? *args : machine::A{});
}

Graph::Graph(std::shared_ptr<machine::Api> parent)
    : parent_(std::move(parent)), store_(std::make_unique<Store>()) {}
Graph::~Graph() = default;

std::shared_ptr<Graph> Graph::New(std::shared_ptr<machine::Api> parent) {
  // The constructor is private, which rules out make_shared here.
  return std::shared_ptr<Graph>(new Graph(std::move(parent)));
}

// The outcome is dropped on purpose: a graph without a parent has nowhere to report, and its feeds
// go on regardless.
void Graph::Report(const base::Error& err) const { (void)AddErrGraph(nullptr, parent_.get(), err); }

base::Result<types::Vertex> Graph::Vertex(std::string_view id) const { return store_->Vertex(id); }

base::Result<types::Edge> Graph::Edge(std::string_view source, std::string_view target) const {
  return store_->Edge(source, target);
}

EdgeMap Graph::AdjacencyMap() const { return store_->AdjacencyMap(); }
EdgeMap Graph::PredecessorMap() const { return store_->PredecessorMap(); }
std::vector<types::Edge> Graph::Edges() const { return store_->Edges(); }

std::vector<types::Edge> Graph::EdgesOfKind(types::RelKind kind) const {
  // The empty source asks the store for edges from any vertex.
  return store_->EdgesOfKind(types::RelKindName(kind), "");
}

std::vector<types::Edge> Graph::EdgesFrom(std::string_view source, types::RelKind kind) const {
  // An empty source would mean "any" to the store; no edge leaves "".
  if (source.empty()) return {};
  return store_->EdgesOfKind(types::RelKindName(kind), source);
}

StoreSnapshot Graph::Snapshot() const { return store_->Snapshot(); }
PlacedSnapshot Graph::Placed() const { return store_->Placed(); }

base::Result<std::vector<std::string>> Graph::ShortestPath(std::string_view source,
                                                           std::string_view target) const {
  return store_->ShortestPath(source, target);
}

size_t Graph::VertexCount() const { return store_->VertexCount(); }
size_t Graph::EdgeCount() const { return store_->EdgeCount(); }

void Graph::SetHist(const LoopLock& loop, HistoryObserver* hist) {
  // Holds also compares the graph, so a lock taken on another graph fails here. The check
  // disappears in builds with NDEBUG, where passing the right lock rests on the caller alone.
  assert(loop.Holds(*this));
  // Only the pointer is kept, without ownership. Machines already in the table are not sent to
  // Track.
  hist_ = hist;
}

base::Result<void> Graph::AddMachine(const LoopLock& loop, types::Machine mach) {
  assert(loop.Holds(*this));
  if (!mach.Serialized) return {};
  // A copy, because the record it comes from is moved into the table further down while the id is
  // still needed as the key.
  const std::string id = mach.Serialized->id;

  // One batch: the machine, its parent link, its states with "HAS" edges
  // and their require, add and remove relations (after is not drawn). The
  // edges name their ends by place in the batch; the kinds are shared.
  static const types::EdgeData kChildOf{.MachChildOf = true};
  // Indexed by two bits, auto worth 2 and multi worth 1: a state that is only auto takes entry 2,
  // one that is both takes entry 3. The order of the entries must match that sum. Static storage
  // keeps the addresses carried by the edges valid after the call returns.
  static const types::EdgeData kHas[4] = {
      {.MachHas = types::MachineHas{}},
      {.MachHas = types::MachineHas{.Multi = true}},
      {.MachHas = types::MachineHas{.Auto = true}},
      {.MachHas = types::MachineHas{.Auto = true, .Multi = true}},
  };
  static const types::EdgeData kRequire{.StateRelation = {{types::kRelRequire}}};
  static const types::EdgeData kAdd{.StateRelation = {{types::kRelAdd}}};
  static const types::EdgeData kRemove{.StateRelation = {{types::kRelRemove}}};
  struct Relation {
    const std::optional<machine::S> machine::State::*targets;
    const types::EdgeData* data;
  };
  // Both walks below go through this table in the same order, which is what lets the second one
  // match targets to relations by position alone.
  static constexpr Relation kRelations[] = {{&machine::State::require, &kRequire},
                                            {&machine::State::add, &kAdd},
                                            {&machine::State::remove, &kRemove}};

  std::vector<types::Vertex> vertices;
  std::vector<PlacedEdge> edges;
  // Room for the machine, a parent and two vertices per state; a guess that saves regrowth, not a
  // limit, as relations may name more states.
  vertices.reserve(2 + mach.Schema.size() * 2);
  edges.reserve(1 + mach.Schema.size() * 3);
  // The machine must be first: its place 0 is written as a plain number in the parent edge and in
  // every HAS edge. A parent, when there is one, takes place 1 and pushes the first state to place
  // 2.
  vertices.push_back({.MachId = id});
  if (!mach.Parent.empty()) {
    vertices.push_back({.MachId = mach.Parent});
    edges.push_back({0, 1, &kChildOf});
  }
  // The records usually come cold from their maker: the schema's nodes are
  // read with their loads overlapping, and each state's lists (whose texts
  // the walk below reads) are asked for as its node is reached.
  std::vector<const machine::Schema::value_type*> schema =
      internal::ElementsInKeyOrder(mach.Schema, [](const machine::Schema::value_type& element) {
        for (const Relation& relation : kRelations) {
          const std::optional<machine::S>& list = element.second.*relation.targets;
          if (list && !list->empty()) __builtin_prefetch(list->data());
        }
      });
  // The schema's states by name, for the relations' targets (each name once).
  boost::unordered_flat_map<std::string_view, uint32_t> by_name;
  // The keys are views into the schema's own strings, so this index and the pointers in the schema
  // list are good only until the record is moved into the table.
  by_name.reserve(schema.size());
  for (size_t i = 0; i < schema.size(); ++i) {
    by_name.emplace(schema[i]->first, static_cast<uint32_t>(i));
  }
  auto schema_index = [&](std::string_view name) -> std::optional<size_t> {
    auto it = by_name.find(name);
    if (it == by_name.end()) return std::nullopt;
    return it->second;
  };
  // The vertices: each state, then the targets of its relations that the
  // schema lacks. Each target is noted in walk order: a state of the
  // schema by its index, another by its place.
  struct Target {
    // Tells how to read the index: a position in the schema list, or directly a place in the
    // vertex batch.
    bool in_schema;
    size_t index;
  };
  std::vector<uint32_t> state_places;
  std::vector<Target> targets;
  state_places.reserve(schema.size());
  // Places can't be worked out from schema positions, since extra targets sit between the states.
  // With no parent, if A requires X and B, X is not in the schema and B follows A, the vertices
  // are machine 0, A 1, X 2, B 3, and the state places are 1 and 3.
  for (size_t i = 0; i < schema.size(); ++i) {
    state_places.push_back(static_cast<uint32_t>(vertices.size()));
    vertices.push_back({.StateName = schema[i]->first, .MachId = id});
    for (const Relation& relation : kRelations) {
      const std::optional<machine::S>& list = schema[i]->second.*relation.targets;
      if (!list) continue;
      for (const std::string& target : *list) {
        if (std::optional<size_t> index = schema_index(target)) {
          // The place of a state later in the walk isn't known yet, so its schema index is kept
          // and turned into a place in the edge pass.
          targets.push_back({true, *index});
          continue;
        }
        // The size before the push is the place the new vertex is about to get, so this line must
        // come first. A name the schema lacks is placed again each time it is listed.
        targets.push_back({false, vertices.size()});
        vertices.push_back({.StateName = target, .MachId = id});
      }
    }
  }
  // The edges, in the same walk.
  size_t next_target = 0;
  for (size_t i = 0; i < schema.size(); ++i) {
    const machine::State& state = schema[i]->second;
    edges.push_back({0, state_places[i], &kHas[(state.auto_ ? 2 : 0) + (state.multi ? 1 : 0)]});
    for (const Relation& relation : kRelations) {
      const std::optional<machine::S>& list = state.*relation.targets;
      if (!list) continue;
      for (size_t n = 0; n < list->size(); ++n) {
        // Takes one noted target per listed name. The loops and their skips must mirror the vertex
        // pass exactly; a difference in either would shift every later edge to the wrong end. In
        // the example of A, X and B, the edges from A run from place 1 to 2 and from 1 to 3.
        const Target& target = targets[next_target++];
        uint32_t place =
            target.in_schema ? state_places[target.index] : static_cast<uint32_t>(target.index);
        edges.push_back({state_places[i], place, relation.data});
      }
    }
  }
  // Comes before any change to the table, so a failed batch returns with the previous record still
  // in place.
  TRY(store_->AddPlacedBatch(vertices, edges));

  // The record takes the previous record's tags, so that applying the new
  // list moves the tag vertices and the RPC link from the old to the new.
  std::vector<std::string> tags = std::move(mach.Serialized->tags);
  // One descent of the table finds the previous record and the place of
  // a new one.
  auto at = machines_.lower_bound(id);
  bool known = at != machines_.end() && at->first == id;
  mach.Serialized->tags =
      known && at->second.Serialized ? at->second.Serialized->tags : std::vector<std::string>{};
  if (known) {
    at->second = std::move(mach);
  } else {
    at = machines_.emplace_hint(at, id, std::move(mach));
  }
  types::Machine& record = at->second;
  // Works on the record inside the table, not on the moved argument, and runs before Track so that
  // the observer sees the new tags.
  SetClientTags(loop, record, tags);
  if (hist_) hist_->Track(record);
  return {};
}

// The new list must not be the record's own tag vector: that vector is moved out before the new
// list is read, so it would arrive empty and count as every tag removed.
void Graph::SetClientTags(const LoopLock& loop, types::Machine& record,
                          const std::vector<std::string>& tags) {
  assert(loop.Holds(*this));
  if (!record.Serialized) return;
  const std::string& id = record.Serialized->id;
  // Both sources are read before the tags are replaced, as the old one can't be recovered
  // afterwards.
  std::string old_source = SrcId(record.Serialized->tags);
  std::string new_source = SrcId(tags);
  std::vector<std::string> old_tags = std::move(record.Serialized->tags);
  record.Serialized->tags = tags;

  // An empty tag would have the machine's own id as its vertex id; such
  // tags stay in the record and get no vertex.
  std::unordered_set<std::string> gone;
  // Only the differences reach the store. On machine m1, going from tags a and b to b and c drops
  // vertex m1#a, adds m1#c and leaves m1#b as it was.
  for (const std::string& tag : old_tags) {
    if (!tag.empty() && !Contains(tags, tag)) gone.insert(id + "#" + tag);
  }
  if (!gone.empty()) store_->RemoveVertices(gone);
  for (const std::string& tag : tags) {
    if (tag.empty() || Contains(old_tags, tag)) continue;
    types::Vertex vertex{.TagName = tag, .MachId = id};
    // Removal builds tag ids by hand as machine id, "#" and tag, so the hash of a tag vertex has
    // to give the same text.
    std::string tag_id = vertex.Hash();
    store_->AddVertex(vertex);
    types::EdgeData has_tag{.MachHasTag = true};
    (void)store_->AddEdge(id, tag_id, &has_tag);
  }
  // An unchanged source skips both steps and keeps its link. A changed one loses the old edge
  // before the new one is made, and an emptied one only loses it.
  if (!old_source.empty() && old_source != new_source) store_->RemoveEdge(id, old_source);
  if (!new_source.empty() && new_source != old_source) {
    (void)LinkMachines(id, new_source, types::EdgeData{.MachConnectedTo = true});
  }
}

base::Result<void> Graph::LinkMachines(std::string_view source, std::string_view target,
                                       const types::EdgeData& data) {
  // Adding both ends first lets a link name a machine that has no record in the table yet.
  store_->AddVertex({.MachId = std::string(source)});
  store_->AddVertex({.MachId = std::string(target)});
  return store_->AddEdge(source, target, &data);
}

void Graph::RemoveMachine(std::string_view id) {
  // Picked up under the lock, which guards the member, and used after the block ends, so the
  // observer's Remove runs without this graph's lock held.
  HistoryObserver* hist = nullptr;
  {
    LoopLock loop(*this);
    auto it = machines_.find(id);
    if (it == machines_.end()) return;
    // Moved out before the erase because the schema and tags are still needed to build the vertex
    // ids. The id passed in is also read after the erase, so it must not be a view of the table's
    // own key.
    types::Machine record = std::move(it->second);
    machines_.erase(it);
    // For machine m1 with state Ready and tag x this collects m1, m1:Ready and m1#x. Empty tags
    // are skipped, as they never got a vertex.
    std::unordered_set<std::string> ids{std::string(id)};
    for (const auto& [name, state] : record.Schema) ids.insert(std::string(id) + ":" + name);
    if (record.Serialized) {
      for (const std::string& tag : record.Serialized->tags) {
        if (!tag.empty()) ids.insert(std::string(id) + "#" + tag);
      }
    }
    store_->RemoveVertices(ids);
    hist = hist_;
  }
  if (hist) hist->Remove(id);
}

void Graph::RemoveTags(std::string_view id) {
  LoopLock loop(*this);
  auto it = machines_.find(id);
  if (it == machines_.end() || !it->second.Serialized) return;
  std::unordered_set<std::string> ids;
  for (const std::string& tag : it->second.Serialized->tags) {
    if (!tag.empty()) ids.insert(std::string(id) + "#" + tag);
  }
  store_->RemoveVertices(ids);
}

std::shared_ptr<Graph> Graph::Clone() const {
  // Held across both copies, so no change made under this lock can fall between the store and the
  // table.
  LoopLock loop(*this);
  std::shared_ptr<Graph> copy(new Graph(parent_));
  copy->store_ = store_->Clone();
  for (const auto& [id, record] : machines_) copy->machines_.emplace(id, record.Clone());
  return copy;
}

std::optional<types::Machine> Graph::Machine(std::string_view id) const {
  LoopLock loop(*this);
  auto it = machines_.find(id);
  if (it == machines_.end()) return std::nullopt;
  // A copy, since a reference into the table would outlive the lock that is released on return.
  return it->second.Clone();
}

size_t Graph::MachineCount() const {
  LoopLock loop(*this);
  return machines_.size();
}

const MachineTable& Graph::Machines(const LoopLock& loop) const {
  assert(loop.Holds(*this));
  // The reference is to the live table, so it may be read only while the caller's lock is held.
  return machines_;
}

types::Machine* Graph::FindMachine(const LoopLock& loop, std::string_view id) {
  assert(loop.Holds(*this));
  auto it = machines_.find(id);
  // Null for an unknown id. The pointer leads to the live record, which a later removal, clear or
  // load can destroy, so it should not be kept past the lock.
  return it == machines_.end() ? nullptr : &it->second;
}

void Graph::Clear(const LoopLock& loop) {
  assert(loop.Holds(*this));
  machines_.clear();
  store_->Reset();
  if (hist_) hist_->ClearAll();
}

base::Result<types::Connection> Graph::Connection(std::string_view source,
                                                  std::string_view target) const {
  // The edge is looked up first, so a missing edge is the error returned even when a vertex is
  // missing too.
  types::Edge edge = TRY(store_->Edge(source, target));
  types::Vertex from = TRY(store_->Vertex(source));
  types::Vertex to = TRY(store_->Vertex(target));
  types::Connection connection{.Source = std::move(from), .Target = std::move(to)};
  // An edge without data, or with empty data, leaves the connection's Edge at its default.
  if (edge.Properties.Data && !edge.Properties.Data->Empty()) {
    connection.Edge = std::move(edge.Properties.Data);
  }
  return connection;
}

base::Result<void> Graph::Load(const LoopLock& loop, MachineTable machines,
                               std::span<const types::Vertex> vertices,
                               std::span<const types::Edge> edges) {
  assert(loop.Holds(*this));
  store_->Reset();
  machines_ = std::move(machines);
  base::Result<void> batch = store_->AddBatch(vertices, edges);
  if (!batch.ok()) return base::Errorf("graph load: %w", batch.error());
  if (hist_) {
    // Cleared before the new machines are tracked, so that nothing from the replaced table stays
    // in the history.
    hist_->ClearAll();
    for (const auto& [id, record] : machines_) hist_->Track(record);
  }
  return {};
}

}  // namespace morvex::graph
