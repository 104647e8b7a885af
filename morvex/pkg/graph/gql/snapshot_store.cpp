#include "morvex/pkg/graph/gql/snapshot_store.h"

#include <algorithm>

#include "base/format/format.h"
#include "morvex/pkg/graph/gql/errors.h"
#include "morvex/pkg/graph/graph.h"

namespace morvex::graph::gql {
namespace snapshot_store_detail {  // this file's helpers; a unity batch keeps them apart

// What a snapshot needs of one machine record, copied under the graph's
// lock so that writers may change the record afterwards.
struct MachineFacts {
  std::string id;
  std::string parent;
  std::string schema_hash;
  uint64_t mtime_sum = 0;
  uint64_t queue_tick = 0;
  uint32_t mach_tick = 0;
  machine::S state_names;
  machine::Time time;
  // The first place of each name in `state_names`, made on first use.
  boost::unordered_flat_map<std::string_view, size_t> position;
  bool indexed = false;
};

using MachineFactsMap = boost::unordered_flat_map<std::string, MachineFacts>;

MachineFactsMap CopyMachines(const Graph& graph) {
  MachineFactsMap facts;
  Graph::LoopLock loop(graph);
  const MachineTable& machines = graph.Machines(loop);
  facts.reserve(machines.size());
  for (const auto& [id, record] : machines) {
    if (!record.Serialized) continue;  // only the vertex's own properties then
    MachineFacts f;
    f.id = record.Serialized->id;
    f.parent = record.Parent;
    f.schema_hash = record.SchemaHash;
    f.mtime_sum = record.MTimeSum;
    f.queue_tick = record.Serialized->queue_tick;
    f.mach_tick = record.Serialized->machine_tick;
    f.state_names = record.Serialized->state_names;
    f.time = record.Serialized->time;
    facts.emplace(id, std::move(f));
  }
  return facts;
}

// Unsigned ticks keep their bit pattern.
Value Tick(uint64_t tick) { return Value::Int(static_cast<int64_t>(tick)); }

constexpr std::string_view kMachine = "Machine";
constexpr std::string_view kState = "State";
constexpr std::string_view kTag = "Tag";

// A machine's state tick by name: the tick at the first place its record
// lists the name, 0 when the record does not list it or its time is
// shorter. The record's index of its names is made when a node first asks.
int64_t StateTick(MachineFacts& facts, std::string_view name) {
  if (!facts.indexed) {
    facts.position.reserve(facts.state_names.size());
    for (size_t position = 0; position < facts.state_names.size(); ++position) {
      facts.position.try_emplace(facts.state_names[position], position);  // the first place stays
    }
    facts.indexed = true;
  }
  auto found = facts.position.find(name);
  if (found == facts.position.end() || found->second >= facts.time.size()) return 0;
  return static_cast<int64_t>(facts.time[found->second]);
}

// Fills a node in place: its properties live inside it, added in key order.
void FillNode(Node& node, const types::Vertex& vertex, const MachineFacts* facts, int64_t tick) {
  if (!vertex.StateName.empty()) {
    node.label = kState;
    node.props.Reserve(4);
    if (facts != nullptr) {
      node.props.Append("active", Value::Bool((static_cast<uint64_t>(tick) & 1) == 1));
    }
    node.props.Append("mach", Value::Str(facts != nullptr ? facts->id : vertex.MachId));
    node.props.Append("name", Value::Str(vertex.StateName));
    if (facts != nullptr) node.props.Append("tick", Value::Int(tick));
  } else if (!vertex.TagName.empty()) {
    node.label = kTag;
    node.props.Reserve(3);
    node.props.Append("mach", Value::Str(facts != nullptr ? facts->id : vertex.MachId));
    node.props.Append("name", Value::Str(vertex.TagName));
    node.props.Append("value", Value::Str(types::TagValue(vertex.TagName)));
  } else {
    node.label = kMachine;
    node.props.Reserve(facts != nullptr ? 6 : 1);
    node.props.Append("id", Value::Str(facts != nullptr ? facts->id : vertex.MachId));
    if (facts != nullptr) {
      node.props.Append("mach_tick", Value::Int(facts->mach_tick));
      node.props.Append("mtime_sum", Tick(facts->mtime_sum));
      node.props.Append("parent", Value::Str(facts->parent));
      node.props.Append("queue_tick", Tick(facts->queue_tick));
      node.props.Append("schema_hash", Value::Str(facts->schema_hash));
    }
  }
}

// The edges by the places of their sources, then of their targets: a
// counting sort by source, then each source's few edges by target. The
// store holds one edge per ordered pair, so the order is total.
std::vector<uint32_t> EdgeOrder(const PlacedSnapshot& snapshot) {
  const std::vector<PlacedKinds>& edges = snapshot.edges;
  std::vector<uint32_t> begin(snapshot.vertices.size() + 1, 0);
  for (const PlacedKinds& edge : edges) ++begin[edge.source + 1];
  for (size_t v = 1; v < begin.size(); ++v) begin[v] += begin[v - 1];
  std::vector<uint32_t> order(edges.size());
  std::vector<uint32_t> next(begin.begin(), begin.end() - 1);
  for (size_t e = 0; e < edges.size(); ++e) {
    order[next[edges[e].source]++] = static_cast<uint32_t>(e);
  }
  for (size_t v = 0; v + 1 < begin.size(); ++v) {
    std::sort(order.begin() + begin[v], order.begin() + begin[v + 1],
              [&](uint32_t a, uint32_t b) { return edges[a].target < edges[b].target; });
  }
  return order;
}

// The relationships of one edge, in a fixed order: HAS, HAS_TAG, CHILD_OF,
// CONNECTED_TO, then the state relations as require, add, remove, after.
void AddEdgeKinds(SnapshotStore& store, const PlacedKinds& edge) {
  auto add = [&](std::string_view typ) -> Rel& {
    Rel& rel = store.rels.emplace_back();
    rel.idx = static_cast<int64_t>(store.rels.size() - 1);
    rel.from = edge.source;
    rel.to = edge.target;
    rel.typ = typ;
    rel.from_id = store.nodes[edge.source].id;
    rel.to_id = store.nodes[edge.target].id;
    return rel;
  };
  using types::RelKind;
  if (edge.Carries(RelKind::kHas)) {
    add("HAS").props = &store.rel_props[(edge.has.Auto ? 2 : 0) + (edge.has.Multi ? 1 : 0)];
  }
  if (edge.Carries(RelKind::kHasTag)) add("HAS_TAG");
  if (edge.Carries(RelKind::kChildOf)) add("CHILD_OF");
  if (edge.Carries(RelKind::kConnectedTo)) add("CONNECTED_TO");
  if (edge.Carries(RelKind::kRequire)) add("REQUIRE");
  if (edge.Carries(RelKind::kAdd)) add("ADD");
  if (edge.Carries(RelKind::kRemove)) add("REMOVE");
  if (edge.Carries(RelKind::kAfter)) add("AFTER");
}

}  // namespace snapshot_store_detail

base::Result<std::unique_ptr<SnapshotStore>> NewStore(const Graph* graph) {
  using namespace snapshot_store_detail;
  if (graph == nullptr) return base::Errorf("%w: nil graph", ErrQueryGraph);

  // Copy the graph: the store's lock, then the graph's, never both.
  PlacedSnapshot snapshot = graph->Placed();
  MachineFactsMap machines = CopyMachines(*graph);

  // The ids: the store keeps their text, and the index views it.
  auto store = std::make_unique<SnapshotStore>();
  const size_t count = snapshot.vertices.size();
  store->ids = std::move(snapshot.ids);
  std::vector<std::string_view> ids(count);
  for (size_t place = 0, begin = 0; place < count; ++place) {
    ids[place] = std::string_view(store->ids).substr(begin, snapshot.id_ends[place] - begin);
    begin = snapshot.id_ends[place];
  }
  store->by_id.reserve(count);
  for (size_t place = 0; place < count; ++place) {
    store->by_id[ids[place]] = static_cast<int64_t>(place);
  }

  // The nodes, in vertex order. A machine's vertices mostly come together,
  // so its record is looked up once for a run of them.
  store->nodes.resize(count);
  std::string_view last_mach;
  MachineFacts* facts = nullptr;
  std::string_view last_label;
  std::vector<int64_t>* labelled = nullptr;  // by_label of last_label; the map keeps its place
  for (size_t place = 0; place < count; ++place) {
    const types::Vertex& vertex = snapshot.vertices[place];
    if (place == 0 || !SameName(vertex.MachId, last_mach)) {
      auto it = machines.find(vertex.MachId);
      facts = it != machines.end() ? &it->second : nullptr;
      last_mach = vertex.MachId;
    }
    Node& node = store->nodes[place];
    node.id = ids[place];
    bool ticked = facts != nullptr && !vertex.StateName.empty();
    FillNode(node, vertex, facts, ticked ? StateTick(*facts, vertex.StateName) : 0);
    if (labelled == nullptr || !SameName(node.label, last_label)) {
      labelled = &store->by_label[std::string(node.label)];
      last_label = node.label;
    }
    labelled->push_back(static_cast<int64_t>(place));
  }

  // The relationships, with the four property sets a HAS can have.
  store->rel_props.resize(4);
  for (size_t flags = 0; flags < 4; ++flags) {
    store->rel_props[flags].Append("auto", Value::Bool((flags & 2) != 0));
    store->rel_props[flags].Append("multi", Value::Bool((flags & 1) != 0));
  }
  store->rels.reserve(snapshot.edges.size() + snapshot.edges.size() / 4);
  for (uint32_t e : EdgeOrder(snapshot)) AddEdgeKinds(*store, snapshot.edges[e]);
  store->IndexRels();
  return store;
}

void SnapshotStore::IndexRels() {
  auto group = [&](std::vector<int64_t>& list, std::vector<size_t>& begin, auto end_of) {
    begin.assign(nodes.size() + 1, 0);
    for (const Rel& rel : rels) ++begin[static_cast<size_t>(end_of(rel)) + 1];
    for (size_t v = 1; v < begin.size(); ++v) begin[v] += begin[v - 1];
    list.resize(rels.size());
    std::vector<size_t> next(begin.begin(), begin.end() - 1);
    for (const Rel& rel : rels) list[next[static_cast<size_t>(end_of(rel))]++] = rel.idx;
  };
  group(out_, out_begin_, [](const Rel& rel) { return rel.from; });
  group(in_, in_begin_, [](const Rel& rel) { return rel.to; });
}

std::vector<const Rel*> SnapshotStore::Neighbors(int64_t node, ast::Dir dir) const {
  std::vector<const Rel*> found;
  if (dir != ast::DirIn) {
    for (int64_t idx : Out(node)) found.push_back(&rels[idx]);
  }
  if (dir != ast::DirOut) {
    for (int64_t idx : In(node)) {
      // A self-loop is already listed among the outgoing ones.
      if (dir == ast::DirBoth && rels[idx].from == node) continue;
      found.push_back(&rels[idx]);
    }
  }
  return found;
}

const std::vector<int64_t>& SnapshotStore::WithLabel(std::string_view label) const {
  static const std::vector<int64_t> kNone;
  auto it = by_label.find(std::string(label));
  return it == by_label.end() ? kNone : it->second;
}

}  // namespace morvex::graph::gql
